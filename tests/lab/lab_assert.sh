# Helpers of the lab's script tests, sourced after lab/topology.sh is loaded.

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
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Links of the main namespace that a lab could leave behind: veths and bridges.
main_links() { { ip -o link show type veth; ip -o link show type bridge; } | awk -F': ' '{ print $2 }' | sort; }

# Every MAC address the lab gives an interface (hosts, switch ports, bridges).
lab_macs() {
  local key
  for key in "${!KV[@]}"; do
    case $key in host.*.mac|host.*.mac2|host.*.port_mac) echo "${KV[$key]}" ;; esac
  done
}

# assert_lab_gone CONTEXT [BASELINE_LINKS]: after teardown nothing of the
# lab may remain: namespaces, interfaces, processes, resolver files, run
# files; with a baseline, the main namespace's veths and bridges are as
# they were before the lab came up.
assert_lab_gone() {
  local context=$1 prefix=${KV[prefix]} run=${KV[run_dir]} mac links stray=""
  expect "$context: no ${prefix}* namespace" "" "$(ip netns list | awk -v p="$prefix" 'index($1, p) == 1')"
  [ $# -lt 2 ] || expect "$context: main namespace veths and bridges as before" "$2" "$(main_links)"
  links=$(ip -o link show)
  for mac in $(lab_macs); do
    if grep -qi "$mac" <<< "$links"; then stray+="$mac "; fi
  done
  expect "$context: no lab MAC on a main-namespace link" "" "$stray"
  expect "$context: no lab process" "" \
    "$(ps -eo pid=,args= | grep -E "$run|lab/bin/(hostsvc|cdpsend|mksnmprec)" | grep -v -E 'grep|lifecycle_check|down_check')"
  expect "$context: no resolver file of a lab namespace" "" "$(ls -d /etc/netns/"$prefix"* 2>/dev/null)"
  if [ -e "$run" ]; then fail "$context: $run still there"; else pass "$context: no run directory"; fi
}
