#!/usr/bin/env bash
# Fails when a file of the program includes a header of a folder above its own. The folders form
# one stack (CONTRIBUTING.md, "Layers"), highest first; a folder may include its own headers and
# those of any folder below it, never one above, and never the tests (tests/, bench/), which may
# include anything.
#   --list   also prints every cross-folder include direction, with how many includes take it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Highest first. A file belongs to the longest folder that holds it (platform/kit/ice before
# platform/kit).
layers=(app dialog about probe kitext res platform/afx platform/kit platform/kit/ice platform/win32)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.rc' '*.in')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \
    -o -name '*.c' -o -name '*.cc' -o -name '*.rc' -o -name '*.in' \) -print | sed 's|^\./||' | sort)
fi

list=0
if [[ ${1:-} == --list ]]; then
  list=1
fi

# Prints "from to file:line include" for every root-relative include of a layer's file; awk
# then judges each by the layers' ranks.
for file in "${files[@]}"; do
  grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' "$file" || true
done | awk -v layerList="${layers[*]}" -v list="$list" '
  function layerOf(path,    i, best) {
    best = ""
    for (i = 1; i <= count; ++i) {
      if (index(path, names[i] "/") == 1 && length(names[i]) > length(best)) {
        best = names[i]
      }
    }
    return best
  }
  BEGIN {
    count = split(layerList, names, " ")
    for (i = 1; i <= count; ++i) {
      rank[names[i]] = i
    }
    rank["tests"] = 0
    rank["bench"] = 0
    names[count + 1] = "tests"
    names[count + 2] = "bench"
    count += 2
    bad = 0
  }
  {
    split($0, parts, ":")
    file = parts[1]
    line = parts[2]
    from = layerOf(file)
    if (from == "" || from == "tests" || from == "bench") {
      next
    }
    match($0, /"[^"]*"/)
    included = substr($0, RSTART + 1, RLENGTH - 2)
    to = layerOf(included)
    if (to == "" || to == from) {
      next
    }
    seen[from " -> " to]++
    if (rank[to] < rank[from]) {
      printf "check-layers: %s:%s: %s/ includes %s (a folder above it)\n", file, line, from, included
      bad++
    }
  }
  END {
    if (list) {
      for (direction in seen) {
        printf "%s (%d)\n", direction, seen[direction] | "sort"
      }
      close("sort")
    }
    if (bad > 0) {
      printf "check-layers: %d include(s) point up the stack\n", bad
      exit 1
    }
  }'
echo "check-layers: ${#files[@]} files, no include points up the stack (${layers[*]})"
