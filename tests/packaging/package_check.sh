#!/usr/bin/env bash
# The Debian packages, built with CPack from this build: tollard (the
# engine), kelvane-classifyd (the service) and kelvane-window, each with a
# -dbgsym package. Together they hold what "cmake --install" lays out, each
# the files that are its own; the service depends on no Qt and no engine;
# programs are stripped and their symbols are in the -dbgsym package of the
# same build; lintian finds no error and no warning. Installed (dpkg -i, the
# service alone first): the engine's system user owns scanner.conf, a
# changed conffile survives a reinstall, the programs answer --version and
# --help, their manual pages are there, and the service started as its unit
# says answers a classification request over HTTPS. Purged without a trace.
# Needs root (dpkg). The service runs in a network namespace of its own with
# only loopback, so its listener on all addresses faces nothing else.
#   package_check.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: package_check.sh BUILD_DIR}
work=$(mktemp -d /tmp/kv-package-XXXXXX)
packages=(kelvane-window tollard kelvane-classifyd)  # in the order they can be purged
fail() {
  echo "FAIL: $*"
  exit 1
}
user_was_there=$(getent passwd tollard > /dev/null && echo yes || echo no)
cleanup() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W "$package" > /dev/null 2>&1 && dpkg --purge "$package" > /dev/null 2>&1
  done
  # Debian keeps a package's system user on purge; the test takes away the one it made.
  [ "$user_was_there" = no ] && getent passwd tollard > /dev/null && deluser --system --quiet tollard > /dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed &&
    fail "the package $package is installed already; this test would remove it"
done

# 1. The packages and the install layout. Installing builds nothing: the
# three programs first.
cmake --build "$build" --target tollard kelvane-classifyd kelvane-window > "$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log"; fail "building the programs"; }
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^project(Kelvane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$work/package/${package}_${version}_amd64.deb
  [ -f "${deb[$package]}" ] || fail "no package $package in $work/package: $(ls "$work/package")"
  [ -f "$work/package/${package}-dbgsym_${version}_amd64.ddeb" ] || fail "no package ${package}-dbgsym"
  dpkg-deb -c "${deb[$package]}" | awk '$1 !~ /^d/ { print $6 }' | sort > "$work/$package.files"
done
DESTDIR="$work/root" cmake --install "$build" --prefix /usr > /dev/null || fail "cmake --install"
(cd "$work/root" && find . -type f -o -type l | sort) > "$work/installed.txt"
sort "$work"/*.files > "$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the packages together differ from the install layout"
[ -z "$(uniq -d "$work/packaged.txt")" ] || fail "files in two packages: $(uniq -d "$work/packaged.txt")"
echo "ok: $(wc -l < "$work/packaged.txt") files in three packages, the same as cmake --install"

# Each package's own files (a table: package, path).
while read -r package path; do
  grep -qx -- "$path" "$work/$package.files" || fail "$path is not in $package"
done <<'TABLE'
tollard ./usr/bin/tollard
tollard ./etc/kelvane/scanner.conf
tollard ./lib/systemd/system/tollard.service
tollard ./usr/share/kelvane/SwitchQuery/SwitchQueryAPI.rb
tollard ./usr/share/man/man8/tollard.8.gz
tollard ./usr/share/doc/tollard/README.md
tollard ./usr/share/doc/tollard/configuration.md
kelvane-classifyd ./usr/bin/kelvane-classifyd
kelvane-classifyd ./usr/share/kelvane/rules/classes.txt
kelvane-classifyd ./etc/kelvane/classifyd.conf
kelvane-classifyd ./lib/systemd/system/kelvane-classifyd.service
kelvane-classifyd ./usr/share/man/man8/kelvane-classifyd.8.gz
kelvane-classifyd ./usr/share/doc/kelvane-classifyd/README.md
kelvane-window ./usr/bin/kelvane-window
kelvane-window ./usr/share/applications/kelvane-window.desktop
kelvane-window ./usr/share/man/man1/kelvane-window.1.gz
TABLE
for package in "${packages[@]}"; do
  for path in ./usr/share/doc/$package/copyright ./usr/share/doc/$package/changelog.gz; do
    grep -qx -- "$path" "$work/$package.files" || fail "$path is not in $package"
  done
  # Configuration files are conffiles, and only they.
  dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -xO ./conffiles 2>/dev/null | sort > "$work/$package.conffiles"
  { grep '^\./etc/' "$work/$package.files" || true; } | sed 's/^\.//' | diff -u - "$work/$package.conffiles" ||
    fail "$package: the files in /etc are not its conffiles"
done

# Dependencies: the service host needs no Qt and no engine, not even through
# the dependencies of its dependencies.
depends_of() { dpkg-deb -f "${deb[$1]}" Depends; }
while read -r package relation dependency; do
  depends=$(depends_of "$package")
  case $relation in
    needs) [[ $depends == *"$dependency"* ]] || fail "$package does not depend on $dependency: $depends" ;;
    not) [[ $depends == *"$dependency"* ]] && fail "$package depends on $dependency: $depends" ;;
  esac
done <<'TABLE'
tollard needs libpcap0.8
tollard needs nmap
tollard needs adduser
tollard not libqt6
kelvane-classifyd needs ieee-data
kelvane-classifyd needs libpcre2
kelvane-classifyd not libqt6
kelvane-classifyd not tollard
kelvane-classifyd not libpcap
kelvane-window needs libqt6widgets6
TABLE
[[ $(depends_of kelvane-window) == *"tollard (= $version)"* ]] || fail "kelvane-window does not depend on this tollard"
service_depends=$(depends_of kelvane-classifyd | sed 's/([^)]*)//g; s/,/ /g')
# shellcheck disable=SC2086
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $service_depends 2>/dev/null | grep -v '^ ' | sort -u)
[ "$(wc -l <<< "$closure")" -gt 10 ] || fail "apt-cache found no dependencies of kelvane-classifyd's: $service_depends"
grep -E '^(libqt|qt6|libx11|libxcb|libwayland|libgl1|libegl)' <<< "$closure" && fail "kelvane-classifyd pulls in the packages above"
echo "ok: conffiles and dependencies; kelvane-classifyd pulls in no Qt ($(wc -l <<< "$closure") packages in its closure)"

# Stripped programs, their symbols in the -dbgsym package of the same build.
for package in "${packages[@]}"; do
  program=$(grep '^\./usr/bin/' "$work/$package.files")
  mkdir -p "$work/unpacked/$package"
  dpkg-deb -x "${deb[$package]}" "$work/unpacked/$package"
  dpkg-deb -x "$work/package/${package}-dbgsym_${version}_amd64.ddeb" "$work/unpacked/$package"
  file -b "$work/unpacked/$package/$program" | grep -q ', stripped' || fail "$program is not stripped"
  id=$(readelf -n "$work/unpacked/$package/$program" | sed -n 's/.*Build ID: //p')
  symbols=$work/unpacked/$package/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -n "$id" ] && [ -f "$symbols" ] || fail "${package}-dbgsym lacks the symbols of $program (build id ${id:-none})"
  readelf -S "$symbols" 2> /dev/null | grep -q '\.debug_info' || fail "$symbols holds no debug information"
done
echo "ok: programs stripped, their symbols in the -dbgsym packages"

# lintian: no error, no warning (the informational tags are listed).
lintian "${deb[@]}" "$work"/package/*.ddeb > "$work/lintian.txt" 2>&1
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian: errors or warnings above"
echo "ok: lintian, no error or warning"

# 2. Installed: the service alone, then the engine and the window.
dpkg -i "${deb[kelvane-classifyd]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i kelvane-classifyd"; }
dpkg -i "${deb[tollard]}" "${deb[kelvane-window]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i tollard kelvane-window"; }
for program in tollard kelvane-window kelvane-classifyd; do
  [ "$("/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version: $("/usr/bin/$program" --version)"
done
/usr/bin/tollard --help | grep -q -- "-c <filename>" || fail "tollard --help"
/usr/bin/kelvane-classifyd --help | grep -q -- "--cert FILE" || fail "kelvane-classifyd --help"
for page in tollard kelvane-classifyd kelvane-window; do
  man -w "$page" > /dev/null 2>&1 || fail "no manual page $page"
done
uid=$(getent passwd tollard | cut -d: -f3)
[ -n "$uid" ] && [ "$uid" -lt 1000 ] || fail "no system user tollard (uid ${uid:-none})"
[ "$(stat -c '%U %a' /etc/kelvane/scanner.conf)" = "tollard 600" ] ||
  fail "scanner.conf: $(stat -c '%U %a' /etc/kelvane/scanner.conf), not the engine's user's alone"
[ "$(stat -c '%U' /var/lib/tollard)" = tollard ] || fail "/var/lib/tollard does not belong to tollard"
echo "ok: installed; --version, --help and manual pages; scanner.conf belongs to tollard"

# A changed conffile survives the package installed again, with its owner.
echo "classification_engine=site-test" >> /etc/kelvane/scanner.conf
dpkg -i --force-confold "${deb[tollard]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i again"; }
grep -qx "classification_engine=site-test" /etc/kelvane/scanner.conf || fail "reinstalling lost the change of scanner.conf"
[ "$(stat -c '%U %a' /etc/kelvane/scanner.conf)" = "tollard 600" ] || fail "reinstalling changed scanner.conf's owner or mode"
echo "ok: a changed scanner.conf survives a reinstall"

# 3. The service as its unit starts it: the unit's command line with its
# options from classifyd.conf, and the credentials folder (%d) and state
# folder of this test.
unit=/lib/systemd/system/kelvane-classifyd.service
grep -q '^DynamicUser=yes' "$unit" && grep -q '^NoNewPrivileges=yes' "$unit" || fail "the unit lost its sandboxing"
command=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$command" ] || fail "no ExecStart in $unit"
options=$(sed -n 's/^CLASSIFYD_OPTIONS=//p' /etc/kelvane/classifyd.conf | tail -1)
[ -n "$options" ] || fail "no CLASSIFYD_OPTIONS in /etc/kelvane/classifyd.conf"
mkdir -p "$work/credentials" "$work/state"
cp "$top/certs/server.pem" "$work/credentials/classifyd.pem"
cp "$top/certs/server.key" "$work/credentials/classifyd.key"
command=${command//%d/$work/credentials}
command=${command//\/var\/lib\/kelvane-classifyd/$work/state}
command=${command//\$CLASSIFYD_OPTIONS/$options}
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
for package in "${packages[@]}"; do
  dpkg --purge "$package" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge $package"; }
done
for path in /usr/bin/tollard /usr/bin/kelvane-window /usr/bin/kelvane-classifyd /usr/share/kelvane /etc/kelvane \
            /lib/systemd/system/tollard.service /var/lib/tollard /usr/share/doc/tollard; do
  [ -e "$path" ] && fail "$path is left after purge"
done
echo "PASS"
