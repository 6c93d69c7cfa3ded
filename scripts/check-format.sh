#!/usr/bin/env bash
# Fails when a C++ source or header of the tree is not laid out as .clang-format says, naming the
# files and the command that lays them out. Test inputs opt out with their own .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if [ -d .git ]; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cc' -o -name '*.h' \) -print)
fi
mapfile -t unformatted < <("$clang_format" --dry-run "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "these files are not formatted:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix them with: $clang_format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
