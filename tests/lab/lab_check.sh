#!/usr/bin/env bash
# Checks a running lab (brought up by the ctest fixture "kvlab") from the
# agent's namespace with standard tools: ARP, ping through the router, every
# service's answer, reverse names, SNMP walks of the switch, DHCP and CDP
# frames and what the talking hosts send on the agent's interface, and
# promiscuous-mode detection.
# Every expected value comes from lab/topology.conf.
#   lab_check.sh [PATH/TO/kvlab]
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
KVLAB=${1:-$here/../../lab/kvlab}
tmp=$(mktemp -d /tmp/kvlab-check.XXXXXX)
capture_pid=""
cleanup() {
  [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
# net-snmp's tools keep state in a persistent directory: keep it out of /var.
export SNMP_PERSISTENT_DIR=$tmp/snmp

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $*"; }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
# expect NAME EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}
# expect_in NAME NEEDLE HAYSTACK
expect_in() {
  if [[ $3 == *"$2"* ]]; then pass "$1"; else fail "$1: [$2] not in [${3:0:400}]"; fi
}

# shellcheck source=../../lab/topology.sh
. "$(dirname "$KVLAB")/topology.sh"
kv_load || exit 1
h() { kv_host "$@"; }
agent() { "$KVLAB" exec "$@"; }
in_host() { local host=$1; shift; "$KVLAB" run "$host" "$@"; }
has_service() { [[ " $(h "$1" services) " == *" $2 "* ]]; }

read -r -a local_hosts <<< "$(kv local_hosts)"
read -r -a remote_hosts <<< "$(kv remote_hosts)"
all_hosts=("${local_hosts[@]}" "${remote_hosts[@]}")
AG=$(kv agent)
AGENT_IF=$(h "$AG" if)
AGENT_MAC=$(h "$AG" mac)
DOMAIN=$(kv domain)

in_lab_range() {  # 198.18.0.0/15
  [[ $1 =~ ^198\.(18|19)\.[0-9]+\.[0-9]+(/[0-9]+)?$ ]]
}

# start_capture FILE TCPDUMP-ARGS...: tcpdump in the agent's namespace in the
# background, returning once it listens (bounded).
start_capture() {
  local file=$1; shift
  agent timeout 20 tcpdump -i "$AGENT_IF" -nn -l "$@" > "$file" 2> "$file.err" &
  capture_pid=$!
  local deadline=$((SECONDS + 5))
  until grep -q "listening on" "$file.err" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

wait_capture() {
  wait "$capture_pid"
  capture_pid=""
}

check_status() {
  if ! "$KVLAB" status > "$tmp/status" 2>&1; then
    cat "$tmp/status"
    echo "FAIL the lab is not up (the ctest fixture runs kvlab up)"
    exit 1
  fi
  pass "kvlab status says the lab is up"
}

# The silent host first. Earlier tests of the fixture may have swept the
# segment (it then answered), but nothing may come from it on its own.
check_silent() {
  local silent port mac frames
  silent=$(kv silent)
  port=p$(h "$silent" port)
  mac=$(h "$silent" mac)
  local out=$tmp/silent.txt status=0
  in_host "$(kv switch)" timeout 3 tcpdump -i "$port" -Q in -nn -e -c 1 "ether src $mac" > "$out" 2> "$out.err" ||
    status=$?
  # Nothing captured counts only when tcpdump did look: it listened and was
  # ended by the time limit (124), not by an error of its own.
  if ! grep -q "listening on $port" "$out.err" || [ "$status" -ne 124 -a "$status" -ne 0 ]; then
    fail "tcpdump could not watch $port (status $status): $(head -c 300 "$out.err")"
    return
  fi
  frames=$(grep -ci "$mac" "$out")
  expect "silent host sends nothing on its own (3 s on its switch port)" 0 "$frames"
}

check_topology() {
  local host ns routes addr v6 main_links mac
  for host in "${all_hosts[@]}"; do
    ns=$(h "$host" ns)
    [[ $ns == "$(kv prefix)"* ]] || fail "namespace $ns lacks the lab prefix"
    in_lab_range "$(h "$host" ip)" || fail "$host address outside 198.18.0.0/15"
    routes=$(ip -n "$ns" -4 route show)
    if grep -q '^default' <<< "$routes"; then fail "$ns has a default route"; fi
    while read -r addr _; do
      in_lab_range "$addr" || fail "$ns routes to $addr"
    done <<< "$routes"
    v6=$(ip -n "$ns" -6 -o addr show | wc -l)
    [ "$v6" -eq 0 ] || fail "$ns has IPv6 addresses"
  done
  pass "every namespace: lab prefix, lab addresses, no default route, no IPv6"
  main_links=$(ip -o link show)
  for host in "${all_hosts[@]}"; do
    mac=$(h "$host" mac)
    if grep -qi "$mac" <<< "$main_links"; then fail "$host's interface is in the main namespace"; fi
  done
  pass "no lab interface in the main namespace"
  expect "agent reaches the remote segment through the router" \
    "$(h "$(kv router)" ip)" \
    "$(agent ip -4 route get "$(h "${remote_hosts[0]}" ip)" | awk '{ for (i = 1; i < NF; i++) if ($i == "via") print $(i + 1) }')"
}

check_arp() {
  local host reply
  for host in "${local_hosts[@]}"; do
    [ "$host" = "$AG" ] && continue
    reply=$(agent timeout 5 arping -c 1 -w 2 -I "$AGENT_IF" "$(h "$host" ip)" | grep -io 'reply from [0-9.]* \[[0-9a-f:]*\]')
    expect "ARP reply from $host" "reply from $(h "$host" ip) [$(h "$host" mac)]" "${reply,,}"
  done
}

check_ping() {
  local host
  for host in "${remote_hosts[@]}"; do
    if agent timeout 5 ping -c 1 -W 2 "$(h "$host" ip)" > /dev/null; then
      pass "ping through the router to $host"
    else
      fail "no ping reply from $host ($(h "$host" ip))"
    fi
  done
}

tcp_read() {  # tcp_read IP PORT: what the service sends unprompted
  agent timeout 5 socat -T 1 -u "TCP:$1:$2,connect-timeout=2" - 2>/dev/null
}

check_ssh() {
  expect "$1 ssh banner" "$(h "$1" ssh_banner)" "$(tcp_read "$2" "$(kv service.ssh.port)" | head -n 1 | tr -d '\r')"
}

check_ftp() {
  expect "$1 ftp banner" "$(h "$1" ftp_banner)" "$(tcp_read "$2" "$(kv service.ftp.port)" | head -n 1 | tr -d '\r')"
}

# fetch HOST LABEL URL: the page with its headers in PAGE, status and
# Server header checked.
fetch() {
  PAGE=$(agent timeout 5 curl -sk -i --max-time 4 "$3" | tr -d '\r')
  expect_in "$1 $2 status" "HTTP/1.1 200 OK" "$PAGE"
  expect_in "$1 $2 server" "Server: $(h "$1" http_server)" "$PAGE"
}

check_http() {
  fetch "$1" http "http://$2:$(kv service.http.port)/"
  expect_in "$1 http title" "<title>$(h "$1" http_title)</title>" "$PAGE"
}

check_https() {
  fetch "$1" https "https://$2:$(kv service.https.port)/"
  expect_in "$1 https title" "<title>$(h "$1" http_title)</title>" "$PAGE"
}

# Only TLS 1.0 with legacy signatures: a client at today's defaults is
# refused, one at security level 0 gets the page.
check_https_tls1() {
  local address=$2:$(kv service.https_tls1.port) page
  if agent timeout 5 openssl s_client -connect "$address" </dev/null >/dev/null 2>&1; then
    fail "$1 https_tls1 accepts a client at today's defaults"
  else
    pass "$1 https_tls1 refuses a client at today's defaults"
  fi
  page=$(printf 'GET / HTTP/1.0\r\n\r\n' |
    agent timeout 5 openssl s_client -quiet -connect "$address" -cipher 'ALL:@SECLEVEL=0' 2>/dev/null)
  expect_in "$1 https_tls1 status" "HTTP/1.0 200 ok" "$page"
  expect_in "$1 https_tls1 protocol" "Protocol  : TLSv1" "$page"
}

check_upnp() {
  local page
  page=$(agent timeout 5 curl -s --max-time 4 "http://$2:$(kv service.upnp.port)$(kv service.upnp.path)")
  expect_in "$1 UPnP description: device type" "<deviceType>$(h "$1" upnp_device_type)</deviceType>" "$page"
  expect_in "$1 UPnP description: maker" "<manufacturer>$(h "$1" upnp_manufacturer)</manufacturer>" "$page"
  expect_in "$1 UPnP description: model" "<modelName>$(h "$1" upnp_model_name)</modelName>" "$page"
}

check_sonos() {
  fetch "$1" sonos "http://$2:$(kv service.sonos.port)$(kv service.sonos.path)"
  expect_in "$1 media player model" "<ModelName>$(h "$1" sonos_model_name)</ModelName>" "$PAGE"
  expect_in "$1 media player MAC" "<MACAddress>$(h "$1" mac | tr a-f A-F)</MACAddress>" "$PAGE"
}

check_telnet() {
  local bytes text
  tcp_read "$2" "$(kv service.telnet.port)" > "$tmp/telnet"
  bytes=$(od -An -v -tu1 < "$tmp/telnet" | tr -s ' \n' ' ')
  # IAC (255) then DO (253) or WILL (251) before any text.
  if [[ $bytes =~ ^\ 255\ (251|253)\  ]]; then
    pass "$1 telnet opens with option negotiation"
  else
    fail "$1 telnet does not start with IAC DO/WILL: [${bytes:0:60}]"
  fi
  text=$(tr -d '\377\375\373\030\001\003\037' < "$tmp/telnet")
  expect_in "$1 telnet banner" "$(h "$1" telnet_banner)" "$text"
}

check_rlogin() {
  expect "$1 rlogin banner" "$(printf '\001')$(h "$1" rlogin_banner)" \
    "$(tcp_read "$2" "$(kv service.rlogin.port)" | head -n 1 | tr -d '\r')"
}

snmp_value() {  # snmp_value VERSION COMMUNITY IP OID
  agent timeout 5 snmpget -v "$1" -c "$2" -t 1 -r 1 -On -Oqv "$3" "$4" 2>/dev/null | sed 's/^"//; s/"$//'
}

check_snmp() {
  local community version
  community=$(h "$1" snmp_community)
  for version in 1 2c; do
    expect "$1 snmp v$version sysDescr" "$(h "$1" snmp_sysdescr)" "$(snmp_value "$version" "$community" "$2" 1.3.6.1.2.1.1.1.0)"
    expect "$1 snmp v$version sysName" "$(h "$1" snmp_sysname)" "$(snmp_value "$version" "$community" "$2" 1.3.6.1.2.1.1.5.0)"
  done
  expect "$1 snmp ignores a wrong community" "" "$(snmp_value 1 "wrong-$community" "$2" 1.3.6.1.2.1.1.5.0)"
}

# NetBIOS node status: the wildcard query of RFC 1002; the first name of
# the answer's table starts at byte 57.
check_netbios() {
  local query='\x4b\x56\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x20CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\x00\x00\x21\x00\x01'
  local answer name
  answer=$(agent timeout 5 bash -c "printf '$query' | socat -T 1 - UDP:$2:$(kv service.netbios.port)" | od -An -v -tx1 | tr -s ' \n' ' ')
  read -r -a bytes <<< "$answer"
  expect "$1 netbios answer keeps the transaction id" "4b 56" "${bytes[0]:-} ${bytes[1]:-}"
  name=$(for b in "${bytes[@]:57:15}"; do printf "\\x$b"; done | tr -d ' ')
  expect "$1 netbios node status name" "$(h "$1" netbios_name)" "$name"
}

check_dns_service() {
  expect "$1 answers DNS for the agent's name" "$(h "$AG" ip)" \
    "$(agent timeout 5 dig +short +time=1 +tries=2 "@$2" "$(h "$AG" dns).$DOMAIN")"
}

check_services() {
  local host ip service
  for host in "${all_hosts[@]}"; do
    ip=$(h "$host" ip)
    for service in $(h "$host" services); do
      case $service in
        ssh|ftp|http|https|https_tls1|upnp|sonos|telnet|rlogin|snmp|netbios) "check_$service" "$host" "$ip" ;;
        dns) check_dns_service "$host" "$ip" ;;
      esac
    done
  done
}

check_names() {
  local host name
  for host in "${all_hosts[@]}"; do
    name=$(h "$host" dns)
    if [ -n "$name" ]; then
      expect "reverse name of $host (getent)" "$name.$DOMAIN" \
        "$(agent timeout 5 getent hosts "$(h "$host" ip)" | awk '{ print $2 }')"
      expect "reverse name of $host (dig -x)" "$name.$DOMAIN." \
        "$(agent timeout 5 dig +short +time=1 +tries=2 -x "$(h "$host" ip)")"
    else
      expect_in "no reverse name for $host" "status: NXDOMAIN" \
        "$(agent timeout 5 dig +time=1 +tries=2 -x "$(h "$host" ip)")"
    fi
  done
}

walk() {  # walk OID: "index-suffix value" lines of the switch's table
  local sw community
  sw=$(kv switch)
  community=$(h "$sw" snmp_community)
  agent timeout 10 snmpwalk -v 2c -c "$community" -t 1 -r 1 -On -Oq "$(h "$sw" ip)" "$1" 2>/dev/null |
    sed "s/^\.$1\.//"
}

mac_as_index() {
  local IFS=:
  local parts=($1) out="" p
  for p in "${parts[@]}"; do out+=".$((16#$p))"; done
  echo "${out#.}"
}

check_switch_tables() {
  local fdb expected="" host got ifnames routes cdp arp
  fdb=$(walk 1.3.6.1.2.1.17.4.3.1.2 | sort)
  for host in $(kv switch.fdb_hosts); do
    expected+="$(mac_as_index "$(h "$host" mac)") $(h "$host" port)"$'\n'
  done
  expect "switch forwarding table (BRIDGE-MIB dot1dTpFdbPort)" "$(sort <<< "${expected%$'\n'}")" "$fdb"
  got=$(walk 1.3.6.1.2.1.17.4.3.1.2 | grep -c "^$(mac_as_index "$(h "$(kv silent)" mac)") ")
  expect "silent host absent from the forwarding table" 0 "$got"
  expect "switch port of the agent maps to its interface (dot1dBasePortIfIndex)" \
    "$(h "$AG" port) $(( $(kv switch.port_ifindex_base) + $(h "$AG" port) ))" \
    "$(walk 1.3.6.1.2.1.17.1.4.1.2 | grep "^$(h "$AG" port) ")"
  ifnames=$(walk 1.3.6.1.2.1.31.1.1.1.1)
  expect_in "switch interface names (ifName)" "Fa0/$(h "$AG" port)" "$ifnames"
  expect_in "switch interface descriptions (ifDescr)" "$(h "$AG" port_name)" "$(walk 1.3.6.1.2.1.2.2.1.2)"
  expect_in "switch address table (ipAddrTable)" "$(h "$(kv switch)" ip)" "$(walk 1.3.6.1.2.1.4.20.1.1)"
  routes=$(walk 1.3.6.1.2.1.4.21.1.7)
  expect_in "switch route to the remote segment (ipRouteTable)" \
    "${T_REMOTE_NET%/*} $(h "$(kv router)" ip)" "$routes"
  expect_in "switch CIDR routes (ipCidrRouteTable)" "${T_REMOTE_NET%/*}" "$(walk 1.3.6.1.2.1.4.24.4.1.1)"
  cdp=$(walk 1.3.6.1.4.1.9.9.23.1.2.1.1.6)
  for host in $(kv switch.cdp_neighbours); do
    expect_in "switch CDP cache lists $host" "$(h "$host" cdp_device_id)" "$cdp"
    expect_in "switch CDP cache platform of $host" "$(h "$host" cdp_platform)" "$(walk 1.3.6.1.4.1.9.9.23.1.2.1.1.8)"
  done
  arp=$(walk 1.3.6.1.2.1.4.22.1.2)
  expect_in "switch ARP table (ipNetToMediaTable)" \
    "$(h nas ip) $(h nas mac | tr a-f A-F | tr ':' ' ')" "$(tr -d '"' <<< "$arp" | sed 's/ *$//')"
}

check_bridge_macs() {
  # After the ARP checks every local host has sent a frame: the real bridge
  # must know each MAC on the port topology.conf gives it.
  local sw fdb host
  sw=$(kv switch)
  fdb=$(in_host "$sw" bridge fdb show br "$(h "$sw" if)")
  for host in "${local_hosts[@]}"; do
    [ "$host" = "$sw" ] && continue
    expect_in "bridge learned $host on its port" "$(h "$host" mac) dev p$(h "$host" port)" "$fdb"
  done
}

check_dhcp_frame() {
  local client file=$tmp/dhcp.txt
  client=$(kv dhcp_client)
  if ! start_capture "$file" -v -c 1 "udp dst port $(kv service.dhcp.port) and ether src $(h "$client" mac)"; then
    fail "tcpdump did not start in the agent's namespace"; return
  fi
  "$KVLAB" dhcp > /dev/null || fail "kvlab dhcp failed"
  wait_capture
  local text
  text=$(cat "$file")
  expect_in "DHCP request captured" "BOOTP/DHCP, Request from $(h "$client" mac)" "$text"
  expect_in "DHCP host name (option 12)" "Hostname (12), length ${#HOSTNAME_VALUE}: \"$HOSTNAME_VALUE\"" "$text"
  expect_in "DHCP vendor class (option 60)" "Vendor-Class (60), length ${#VENDOR_VALUE}: \"$VENDOR_VALUE\"" "$text"
  local count
  count=$(tr ',' '\n' <<< "$(h "$client" dhcp_param_request_list)" | wc -l)
  expect_in "DHCP parameter request list (option 55)" "Parameter-Request (55), length $count" "$text"
}

check_cdp_frame() {
  local file=$tmp/cdp.txt wait=$(( $(kv cdp.interval) * 2 + 2 ))
  agent timeout "$wait" tcpdump -i "$AGENT_IF" -nn -v -c 1 "ether dst 01:00:0c:cc:cc:cc" > "$file" 2>/dev/null
  local text
  text=$(cat "$file")
  expect_in "CDP version 2 frame captured" "CDPv2, ttl: $(kv cdp.ttl)s" "$text"
  expect_in "CDP device id" "'$(kv cdp.device_id)'" "$text"
  expect_in "CDP management address" "IPv4 (1) $(kv cdp.address)" "$text"
  expect_in "CDP port id" "'$(kv cdp.port_id)'" "$text"
  expect_in "CDP capabilities" "($(printf '0x%08x' "$(kv cdp.capabilities)"))" "$text"
  expect_in "CDP software version" "$(kv cdp.version)" "$text"
  expect_in "CDP platform" "'$(kv cdp.platform)'" "$text"
  expect_in "CDP native VLAN" "Native VLAN ID (0x0a), value length: 2 bytes: $(kv cdp.native_vlan)" "$text"
}

# What the talking hosts send by themselves reaches the agent's interface:
# their multicast announcements by the bridge, their unicast requests and
# LLDP through the switch's monitor session. Two rounds of talk at most.
check_talkers() {
  local hosts filter="" host ip plain verbose name
  read -r -a hosts <<< "$(kv switch.mirror_hosts)"
  [ ${#hosts[@]} -gt 0 ] || return 0
  for host in "${hosts[@]}"; do filter+="${filter:+ or }ether src $(h "$host" mac)"; done
  agent timeout $(( $(kv talk.interval) * 2 + 3 )) tcpdump -i "$AGENT_IF" -nn -U -w "$tmp/talk.pcap" "$filter" 2>/dev/null
  verbose=$(tcpdump -r "$tmp/talk.pcap" -nn -v 2>/dev/null)
  plain=$(tcpdump -r "$tmp/talk.pcap" -nn -A 2>/dev/null | tr -d '\r')
  for host in "${hosts[@]}"; do
    ip=$(h "$host" ip)
    if has_service "$host" mdns; then
      expect_in "$host mDNS announcement" "$ip.5353 > 224.0.0.251.5353" "$verbose"
      expect_in "$host mDNS instance" "$(h "$host" mdns_instance)" "$plain"
    fi
    if has_service "$host" ssdp; then
      expect_in "$host SSDP NOTIFY" "SERVER: $(h "$host" ssdp_server)" "$plain"
      expect_in "$host SSDP LOCATION" "LOCATION: http://$ip:$(kv service.upnp.port)$(kv service.upnp.path)" "$plain"
    fi
    if has_service "$host" lldp; then
      name=$(h "$host" lldp_system_name)
      expect_in "$host LLDP system name" "System Name TLV (5), length ${#name}: $name" "$verbose"
      expect_in "$host LLDP system description" "$(h "$host" lldp_system_description)" "$verbose"
    fi
    if has_service "$host" lookups; then
      for name in $(h "$host" lookup_names); do
        expect_in "$host asks the lab's name server for $name" "> $(h "$(kv dns_server)" ip).53: " \
          "$(grep -F -e "A? $name." <<< "$verbose" | grep -F -e "$ip.")"
      done
    fi
    if has_service "$host" http_client; then
      expect_in "$host HTTP Host" "Host: $(h "$host" http_client_host)" "$plain"
      expect_in "$host HTTP User-Agent" "User-Agent: $(h "$host" http_client_user_agent)" "$plain"
    fi
    if has_service "$host" tls_client; then
      expect_in "$host TLS server name" "$(h "$host" tls_client_server_name)" \
        "$(tcpdump -r "$tmp/talk.pcap" -nn -A "src host $ip and tcp dst port $(kv service.https.port)" 2>/dev/null)"
    fi
  done
}

check_promiscuous() {
  local fake targets=() host answers
  fake=${T_LOCAL_NET%.*}.$((200 + RANDOM % 50))
  for host in "$(kv promisc)" nas "$(kv silent)"; do targets+=("$(h "$host" ip)"); done
  answers=$(agent timeout 20 /usr/bin/python3 "$here/promisc_probe.py" "$AGENT_IF" "$AGENT_MAC" "$fake" "${targets[@]}")
  expect "promiscuous-mode probe: only $(kv promisc) answers" \
    "$(h "$(kv promisc)" ip) yes"$'\n'"$(h nas ip) no"$'\n'"$(h "$(kv silent)" ip) no" "$answers"
}

T_REMOTE_NET=$(kv remote_net)
T_LOCAL_NET=$(kv local_net); T_LOCAL_NET=${T_LOCAL_NET%/*}
HOSTNAME_VALUE=$(h "$(kv dhcp_client)" dhcp_hostname)
VENDOR_VALUE=$(h "$(kv dhcp_client)" dhcp_vendor_class)

check_status
check_silent
check_topology
check_arp
check_bridge_macs
check_ping
check_services
check_names
check_switch_tables
check_promiscuous
check_cdp_frame
check_talkers
check_dhcp_frame

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
