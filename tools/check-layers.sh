#!/bin/sh
# check-layers.sh: reads the symbol tables of the object files of a build
# (nm: names each object defines and names it leaves undefined) and checks
# that dependencies run one way:
#   - no circle of uses among the movie toolbox's object files, nor of
#     includes among its source files;
#   - no platform object uses a name defined in a higher layer's object.
# Usage: tools/check-layers.sh [BUILD_DIR]   (default: build)
# With -v it also prints the toolbox's arrows (file -> file it uses).
set -eu
verbose=0
if [ "${1:-}" = "-v" ]; then verbose=1; shift; fi
BUILD_DIR="${1:-build}"
objdir="$BUILD_DIR/src/CMakeFiles"
[ -d "$objdir" ] || { echo "check-layers: no objects under $objdir (build first)" >&2; exit 2; }
command -v nm >/dev/null || { echo "check-layers: nm not found" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM

# One line per symbol: LAYER FILE KIND NAME. KIND D: a strong definition (text,
# data, read-only data, bss), U: undefined. Weak and inline definitions
# (templates, inline functions) live in every object that uses them and say
# nothing about who depends on whom.
src_dir="$(cd "$(dirname "$0")/../src" && pwd)"
for o in $(find "$objdir" -name '*.o' | sort); do
  layer="$(echo "$o" | sed -n 's|.*/s2m_\([a-z]*\)\.dir/.*|\1|p')"
  [ -n "$layer" ] || continue
  file="$(basename "$o" .o)"
  file="${file%.cpp}"
  # Objects left behind by sources since renamed or removed are not the tree.
  [ -f "$src_dir/$layer/$file.cpp" ] || continue
  nm -C --defined-only "$o" | awk -v l="$layer" -v f="$file" \
    '$2 ~ /^[TDRB]$/ { $1=""; $2=""; sub(/^  /, ""); print l "\t" f "\tD\t" $0 }'
  nm -C --undefined-only "$o" | awk -v l="$layer" -v f="$file" \
    '{ $1=""; sub(/^ /, ""); print l "\t" f "\tU\t" $0 }'
done >"$work/symbols"

# Arrows: user -> definer, for every undefined name another object defines.
awk -F'\t' '
  $3 == "D" { def[$4] = $1 "\t" $2 }
  $3 == "U" { use[NR] = $1 "\t" $2 "\t" $4 }
  END {
    for (i in use) {
      split(use[i], u, "\t")
      if (!(u[3] in def)) continue
      split(def[u[3]], d, "\t")
      if (d[1] == u[1] && d[2] == u[2]) continue
      print u[1] "\t" u[2] "\t" d[1] "\t" d[2] "\t" u[3]
    }
  }' "$work/symbols" | sort -u >"$work/uses"

status=0

# The platform layer uses nothing above it.
if awk -F'\t' '$1 == "platform" && $3 != "platform"' "$work/uses" | grep -q .; then
  echo "check-layers: the platform layer uses names of a higher layer:" >&2
  awk -F'\t' '$1 == "platform" && $3 != "platform" { print "  " $2 " -> " $3 "/" $4 ": " $5 }' "$work/uses" >&2
  status=1
fi

# No platform header includes a header of a higher layer (header-only code
# leaves no symbols to see).
if grep -nE '#include "(toolbox|extensions|readers|translator|action|inspection|videoout)/' "$src_dir"/platform/* \
    >"$work/includes"; then
  echo "check-layers: platform headers include higher layers:" >&2
  sed 's/^/  /' "$work/includes" >&2
  status=1
fi

# The arrows (FROM<tab>TO lines) of file $1 that lie on or lead into a
# circle, into $work/left: arrows into files that use no remaining file and
# out of files that no remaining file uses are dropped until none is.
on_circles() {
  cp "$1" "$work/left"
  while :; do
    awk -F'\t' 'NR == FNR { uses[$1] = 1; used[$2] = 1; next } ($2 in uses) && ($1 in used)' "$work/left" "$work/left" >"$work/next"
    if cmp -s "$work/left" "$work/next"; then break; fi
    mv "$work/next" "$work/left"
  done
}

# The toolbox's arrows, one per pair of files, and their circles.
awk -F'\t' '$1 == "toolbox" && $3 == "toolbox" { print $2 "\t" $4 }' "$work/uses" | sort -u >"$work/arrows"
if [ "$verbose" = 1 ]; then
  awk -F'\t' '{ print $1 " -> " $2 }' "$work/arrows"
fi
on_circles "$work/arrows"
if [ -s "$work/left" ]; then
  echo "check-layers: circles among the toolbox's files (arrows on or into a circle):" >&2
  while IFS="$(printf '\t')" read -r from to; do
    why="$(awk -F'\t' -v a="$from" -v b="$to" '$1 == "toolbox" && $2 == a && $4 == b { print $5; exit }' "$work/uses")"
    echo "  $from -> $to ($why)" >&2
  done <"$work/left"
  status=1
fi

# Includes among the toolbox's files, a header and its source taken as one
# file: header-only code (inline functions, templates) shows no symbols, so
# its circles are seen only here.
for f in "$src_dir"/toolbox/*.h "$src_dir"/toolbox/*.cpp; do
  from="$(basename "$f")"
  from="${from%.*}"
  sed -n 's|^#include "toolbox/\([A-Za-z0-9_]*\)\.h".*|\1|p' "$f" | awk -v a="$from" '$0 != a { print a "\t" $0 }'
done | sort -u >"$work/includes"
on_circles "$work/includes"
if [ -s "$work/left" ]; then
  echo "check-layers: circles of includes among the toolbox's files (arrows on or into a circle):" >&2
  awk -F'\t' '{ print "  " $1 " includes " $2 }' "$work/left" >&2
  status=1
fi

files="$(awk -F'\t' '$1 == "toolbox" { print $2 }' "$work/symbols" | sort -u | wc -l)"
arrows="$(wc -l <"$work/arrows")"
if [ "$status" = 0 ]; then
  echo "check-layers: $files toolbox objects, $arrows arrows, no circles of uses or includes; platform uses no higher layer"
fi
exit "$status"
