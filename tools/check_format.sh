#!/usr/bin/env bash
# Checks that every C++ source of the tree is formatted with the project's
# .clang-format; names the files that are not and fails.
#   tools/check_format.sh          check
#   tools/check_format.sh --fix    format them in place
# Files that begin with "// clang-format off" are left as they are (the gSOAP
# description, whose "//gsoap" directive lines must stay as written).
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = "--fix" ] && fix=1
command -v clang-format >/dev/null || { echo "clang-format is not installed (Debian package clang-format)" >&2; exit 2; }
unformatted=()
while IFS= read -r -d '' file; do
  head -n 1 "$file" | grep -q '^// clang-format off' && continue
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    if [ $fix -eq 1 ]; then clang-format -i "$file"; else unformatted+=("$file"); fi
  fi
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp')
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format (run tools/check_format.sh --fix):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "Formatting: every C++ source follows .clang-format"
