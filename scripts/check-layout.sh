#!/usr/bin/env bash
# Structural rules of the sources, run as a test:
#  1. Folders include only what lies below them, in this order (lowest first):
#       plugin/abi  the CLAP declarations older header sets lack
#       dk          the circuit engine
#       model       the amplifier model
#       plugin/pipeline  the host-free processing
#       gui         the editor
#       plugin/clap the CLAP adapters and the entry
#       tools       the developer tools; the renderer is a host and takes only plugin/abi of
#                   the plug-in
#     An include from a lower folder into a higher one fails: every part can be read, built
#     and tested on top of the parts below it.
#  2. The includes between the file pairs of plugin/ form no cycle.
#  3. Parameters are named, never numbered: no parameter value, table row or editor call is
#     indexed by a number outside the parameter table (param_id.h, param_table.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# The rank of the folder a path lies in; empty for a path outside the ordered folders.
rank() {
  case "$1" in
    plugin/abi/*) echo 0 ;;
    dk/*) echo 1 ;;
    model/*) echo 2 ;;
    plugin/pipeline/*) echo 3 ;;
    gui/*) echo 4 ;;
    plugin/clap/*) echo 5 ;;
    tools/*) echo 6 ;;
    *) echo "" ;;
  esac
}

sources=$(git ls-files 'plugin/*.h' 'plugin/*.cpp' 'dk/*.h' 'dk/*.cpp' 'dk/*.inc' 'model/*.h' 'model/*.cpp' \
  'gui/*.h' 'gui/*.cpp' 'tools/*.h' 'tools/*.cpp' 2>/dev/null || true)
[ -n "$sources" ] || sources=$(find plugin dk model gui tools -name '*.h' -o -name '*.cpp' -o -name '*.inc')
upward=""
for f in $sources; do
  from=$(rank "$f")
  while read -r inc; do
    [ -n "$inc" ] || continue
    to=$(rank "$inc")
    [ -n "$to" ] || continue
    if [ "$to" -gt "$from" ]; then
      upward+="$f includes $inc"$'\n'
    elif [ "${f%%/*}" = tools ] && [ "${inc%%/*}" = plugin ] && [ "${inc#plugin/abi/}" = "$inc" ]; then
      upward+="$f includes $inc (a tool reaches the plug-in only through its ABI)"$'\n'
    fi
  done < <(grep -oE '^#include "[A-Za-z0-9_/.]+"' "$f" | sed -E 's/^#include "(.*)"/\1/')
done
if [ -n "$upward" ]; then
  echo "includes against the order of folders:"
  printf '%s' "$upward"
  status=1
fi

edges=$(
  for f in plugin/*/*.h plugin/*/*.cpp; do
    from=${f#plugin/}
    from=${from%.*}
    grep -oE '^#include "plugin/[A-Za-z0-9_]+/[A-Za-z0-9_]+\.h"' "$f" | sed -E 's|.*"plugin/(.*)\.h"|\1|' |
      while read -r to; do
        [ "$to" != "$from" ] && echo "$from $to"
      done || true
  done
)
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "include cycle in plugin/:"
  echo "$loops"
  status=1
fi

pattern='(^|[^A-Za-z0-9_])(params|appliedParams|watchedVals|vals|PD|P)\[ *[0-9]+ *\]|(getParam|setParam|param|clampParam)\( *[0-9]+ *[,)]'
if hits=$(grep -nE "$pattern" plugin/*/*.h plugin/*/*.cpp gui/*.h gui/*.cpp |
          grep -vE '^plugin/pipeline/(param_id\.h|param_table\.cpp):'); then
  echo "parameters by number instead of by name:"
  echo "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "layout: folders in order, no include cycle in plugin/, no parameter by number"
exit $status
