# Shell reader of lab/topology.conf, sourced by lab/kvlab and by lab tests:
#   . lab/topology.sh; kv_load [FILE]; echo "${KV[host.nas.ip]}"; kv host.nas.ip
# The value is everything after the first '='; '#' lines and blank lines
# are skipped.

declare -gA KV=()

kv_load() {
  local file=${1:-$(dirname "${BASH_SOURCE[0]}")/topology.conf} line number=0
  KV=()
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case $line in ''|'#'*) continue ;; esac
    if [[ $line != *=* ]]; then
      echo "$file:$number: not a key=value line" >&2
      return 1
    fi
    KV[${line%%=*}]=${line#*=}
  done < "$file"
}

# kv KEY: prints the value; a missing key is an error, never an empty value.
kv() {
  if [[ ! -v KV[$1] ]]; then
    echo "topology.conf has no key $1" >&2
    return 1
  fi
  printf '%s\n' "${KV[$1]}"
}

# kv_host HOST FIELD: the host.HOST.FIELD value.
kv_host() { kv "host.$1.$2"; }
