#!/usr/bin/env bash
# The packages' own files, without building a package and without root:
# every option a program's --help names is in its manual page, and the pages
# render without warnings; the desktop entry is valid; both systemd units
# keep their sandbox (exposure scores of systemd-analyze, and the engine's
# fixed user and capabilities); every file under packaging/etc is a conffile
# of exactly one package; the maintainer scripts parse.
#   files_check.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: files_check.sh BUILD_DIR}
packaging=$top/packaging
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 1. Manual pages: each program's options, as its --help prints them.
declare -A program_of=([tollard.8]=engine/tollard [kelvane-classifyd.8]=server/kelvane-classifyd
  [kelvane-window.1]=gui/kelvane-window)
for page in "${!program_of[@]}"; do
  program=$build/${program_of[$page]}
  [ -x "$program" ] || { fail "$program is not built"; continue; }
  warnings=$(LC_ALL=C.UTF-8 man --warnings -l -E UTF-8 "$packaging/man/$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  # The page's source with roff's "\-" as the plain minus the program prints.
  source=$(sed 's/\\-/-/g' "$packaging/man/$page")
  options=$("$program" --help | grep -oE '(^|[[:space:]])--?[a-z][a-z0-9-]*' | sed 's/^[[:space:]]*//' | sort -u)
  for option in $options --help --version; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<< "$source" || fail "$page does not describe $option"
  done
done

# 2. The desktop entry.
desktop-file-validate "$packaging/kelvane-window.desktop" || fail "kelvane-window.desktop is not valid"
grep -qx 'Exec=kelvane-window' "$packaging/kelvane-window.desktop" || fail "the desktop entry does not start kelvane-window"

# 3. The units: overall exposure (0 safest, 10 most exposed) at most as below.
declare -A most_exposure=([tollard.service]=2.0 [kelvane-classifyd.service]=1.5)
for unit in "${!most_exposure[@]}"; do
  threshold=$(awk -v e="${most_exposure[$unit]}" 'BEGIN { print e * 10 }')
  score=$(cd "$packaging/systemd" && systemd-analyze security --offline=true "$unit" 2>&1 | tail -1)
  (cd "$packaging/systemd" && systemd-analyze security --offline=true --threshold="$threshold" "$unit" > /dev/null 2>&1) ||
    fail "$unit: ${score:-no score}, more than ${most_exposure[$unit]}"
done
engine_unit=$packaging/systemd/tollard.service
grep -qx 'User=tollard' "$engine_unit" || fail "tollard.service does not run as the package's user tollard"
grep -q '^DynamicUser=' "$engine_unit" && fail "tollard.service has a dynamic user: nobody could own scanner.conf"
# In a user namespace of its own the engine's capabilities would not reach
# the machine's network namespace: no capture.
grep -q '^PrivateUsers=yes' "$engine_unit" && fail "tollard.service has PrivateUsers=yes: capture would fail"
for setting in 'CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN' 'AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN'; do
  grep -qx "$setting" "$engine_unit" || fail "tollard.service lacks $setting"
done

# 4. Conffiles: each file under packaging/etc in exactly one package's list,
# and each listed file shipped.
shipped=$(cd "$packaging" && find etc -type f | sed 's|^|/|' | sort)
listed=$(cat "$packaging"/debian/*/conffiles | sort)
[ "$shipped" = "$listed" ] || fail "conffiles lists [$(echo $listed)] but packaging/etc holds [$(echo $shipped)]"

# 5. Maintainer scripts.
for script in "$packaging"/debian/*/{postinst,prerm,postrm}; do
  [ -x "$script" ] || fail "$script is not executable"
  sh -n "$script" || fail "$script does not parse"
done

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "PASS"
