#!/usr/bin/env bash
# Cleanup test of the ctest fixture "kvlab": tears the lab down and checks
# that nothing of it is left; a second teardown must be harmless.
#   down_check.sh [PATH/TO/kvlab]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
KVLAB=${1:-$here/../../lab/kvlab}
. "$(dirname "$KVLAB")/topology.sh"
kv_load || exit 1
. "$here/lab_assert.sh"

"$KVLAB" down
expect "kvlab down succeeds" 0 $?
assert_lab_gone "after down"
"$KVLAB" down > /dev/null
expect "second kvlab down succeeds" 0 $?
"$KVLAB" status > /dev/null
expect "kvlab status reports the lab down" 3 $?
finish
