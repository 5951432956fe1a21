#!/usr/bin/env bash
# Structural rules of the plug-in's sources, run as a test:
#  1. The includes between the file pairs of plugin/ form no cycle: every part can be read, built
#     and tested on top of the parts below it.
#  2. Parameters are named, never numbered: no parameter value, table row or editor call is
#     indexed by a number outside the parameter table (plugin/param_id.h, plugin/param_table.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

edges=$(
  for f in plugin/*.h plugin/*.cpp; do
    from=$(basename "${f%.*}")
    grep -oE '^#include "plugin/[A-Za-z0-9_]+\.h"' "$f" | sed -E 's|.*plugin/([A-Za-z0-9_]+)\.h"|\1|' |
      while read -r to; do
        [ "$to" != "$from" ] && echo "$from $to"
      done
  done
)
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "include cycle in plugin/:"
  echo "$loops"
  status=1
fi

pattern='(^|[^A-Za-z0-9_])(params|appliedParams|watchedVals|vals|PD|P)\[ *[0-9]+ *\]|(getParam|setParam|param|clampParam)\( *[0-9]+ *[,)]'
if hits=$(grep -nE "$pattern" plugin/*.h plugin/*.cpp gui/*.h gui/*.cpp |
          grep -vE '^plugin/(param_id\.h|param_table\.cpp):'); then
  echo "parameters by number instead of by name:"
  echo "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "plug-in layout: no include cycle, no parameter by number"
exit $status
