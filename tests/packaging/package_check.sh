#!/usr/bin/env bash
# The Debian package: built with CPack from this build, its contents match
# what "cmake --install" lays out, it installs (dpkg -i), both programs answer
# --version and --help, the service started as its systemd unit says answers
# a classification request over HTTPS, and it purges without a trace.
# Needs root (dpkg). The service runs in a network namespace of its own with
# only loopback, so its listener on all addresses faces nothing else.
#   package_check.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: package_check.sh BUILD_DIR}
work=$(mktemp -d /tmp/kv-package-XXXXXX)
fail() { echo "FAIL: $*"; exit 1; }
cleanup() {
  dpkg-query -W kelvane >/dev/null 2>&1 && dpkg --purge kelvane >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -q installed &&
  fail "a kelvane package is installed already; this test would remove it"

# 1. The package and the install layout.
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/kelvane_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no package in $work/package"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr > /dev/null || fail "cmake --install"
(cd "$work/root" && find . -type f -o -type l | sort) > "$work/installed.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort > "$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "package contents differ from the install layout"
for path in ./usr/bin/tollard ./usr/bin/kelvane-window ./usr/bin/kelvane-classifyd ./usr/share/kelvane/rules/classes.txt \
            ./usr/share/doc/kelvane/examples/scanner.conf ./lib/systemd/system/kelvane-classifyd.service \
            ./lib/systemd/system/tollard.service; do
  grep -qx -- "$path" "$work/packaged.txt" || fail "$path is not in the package"
done
echo "ok: $(wc -l < "$work/packaged.txt") files, the same as cmake --install"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libpcap0.8 libqt6widgets6 ieee-data nmap; do
  [[ $depends == *"$dependency"* ]] || fail "Depends lacks $dependency: $depends"
done

# 2. Installed: the programs and their documentation.
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ "$(/usr/bin/tollard --version)" = "tollard $(dpkg-deb -f "$deb" Version)" ] || fail "tollard --version: $(/usr/bin/tollard --version)"
/usr/bin/tollard --help | grep -q -- "-c <filename>" || fail "tollard --help"
[ "$(/usr/bin/kelvane-window --version)" = "kelvane-window $(dpkg-deb -f "$deb" Version)" ] ||
  fail "kelvane-window --version: $(/usr/bin/kelvane-window --version)"
/usr/bin/kelvane-classifyd --version | grep -q "^kelvane-classifyd " || fail "kelvane-classifyd --version"
/usr/bin/kelvane-classifyd --help | grep -q -- "--cert FILE" || fail "kelvane-classifyd --help"
echo "ok: installed; --version and --help answer"

# 3. The service as its unit starts it: the unit's command line with the
# credentials folder (%d) and state folder of this test.
unit=/lib/systemd/system/kelvane-classifyd.service
grep -q '^DynamicUser=yes' "$unit" && grep -q '^NoNewPrivileges=yes' "$unit" || fail "the unit lost its sandboxing"
command=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$command" ] || fail "no ExecStart in $unit"
mkdir -p "$work/credentials" "$work/state"
cp "$top/certs/server.pem" "$work/credentials/classifyd.pem"
cp "$top/certs/server.key" "$work/credentials/classifyd.key"
command=${command//%d/$work/credentials}
command=${command//\/var\/lib\/kelvane-classifyd/$work/state}
cat > "$work/state/request.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:kv="urn:Kelvane">
  <SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
    <kv:ClassifyDevice>
      <Evidence xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="kv:CharacteristicValue[1]">
        <item>
          <Characteristic>mac_address</Characteristic>
          <Values xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="kv:Map[1]">
            <item><Key>value</Key><Value>00:11:32:01:01:14</Value></item>
          </Values>
        </item>
      </Evidence>
    </kv:ClassifyDevice>
  </SOAP-ENV:Body>
</SOAP-ENV:Envelope>
XML
unshare --net bash -c '
  ip link set lo up
  cd "$1" || exit 1
  $2 > service.log 2>&1 &
  service=$!
  for (( i = 0; i < 100; ++i )); do
    (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break
    sleep 0.1
  done
  curl -sS --max-time 10 --cacert "$3" -H "Content-Type: text/xml; charset=utf-8" -H "SOAPAction: \"urn:KelvaneAction\"" \
    --data-binary @request.xml https://localhost:8443/api/classification > response.xml
  status=$?
  kill -TERM $service; wait $service
  exit $status
' _ "$work/state" "$command" "$top/certs/RootCert.pem" || { cat "$work/state/service.log"; fail "no answer from the installed service"; }
grep -q "ClassifyDeviceResponse" "$work/state/response.xml" || { cat "$work/state/response.xml"; fail "not a classification answer"; }
grep -q "Synology" "$work/state/response.xml" || { cat "$work/state/response.xml"; fail "the answer does not name the vendor"; }
echo "ok: the service started as its unit says answered a classification request"

# 4. Purged without a trace.
dpkg --purge kelvane > /dev/null 2>&1 || fail "dpkg --purge"
for path in /usr/bin/tollard /usr/bin/kelvane-window /usr/bin/kelvane-classifyd /usr/share/kelvane /lib/systemd/system/tollard.service; do
  [ -e "$path" ] && fail "$path is left after purge"
done
echo "PASS"
