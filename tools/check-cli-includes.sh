#!/bin/sh
# check-cli-includes.sh: the program in cli/ is a client of the public
# library, so its files include only
#   - cli's own headers ("Commands.h", found beside the including file),
#   - the public headers (seq2mov/...),
#   - system and third-party headers, in angle brackets (<CLI/CLI.hpp>);
# never a header of src/ ("platform/Log.h", <toolbox/...>, "../src/..."),
# and a build gives cli's sources no include path into src/.
# Usage: tools/check-cli-includes.sh [BUILD_DIR]
# With BUILD_DIR, its compile_commands.json is read for cli's include paths.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="$root/cli"
src="$root/src"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM
status=0
complain() {
  [ "$status" = 1 ] || echo "check-cli-includes: cli/ reaches past the public headers:" >&2
  echo "  $*" >&2
  status=1
}

# The include directives of one file, as "LINE<tab>QUOTE<tab>NAME"
# (QUOTE is " or <).
directives() {
  grep -n '^[[:space:]]*#[[:space:]]*include' "$1" |
    sed -n 's/^\([0-9]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*\(["<]\)\([^">]*\)[">].*/\1\t\2\t\3/p'
}

# A path with ./ and ../ taken away (the file need not exist).
normalize() {
  echo "$1" | awk -F/ '{
    n = 0
    for (i = 1; i <= NF; i++) {
      if ($i == "" || $i == ".") continue
      if ($i == "..") { if (n > 0) n--; continue }
      part[++n] = $i
    }
    out = ""
    for (i = 1; i <= n; i++) out = out "/" part[i]
    print out
  }'
}

# True when NAME, as an include, names something of src/: its first part is
# one of src/'s folders, or src/NAME exists.
names_src() {
  first="${1%%/*}"
  { [ "$first" != "$1" ] && [ -d "$src/$first" ]; } || [ -e "$src/$1" ]
}

tab="$(printf '\t')"
for f in $(find "$cli" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort); do
  rel="${f#"$root"/}"
  dir="$(dirname "$f")"
  directives "$f" >"$work/includes"
  while IFS="$tab" read -r line quote name; do
    case "$name" in seq2mov/*) continue ;; esac
    close='"'
    [ "$quote" = '<' ] && close='>'
    target="$(normalize "$dir/$name")"
    case "$target" in
      "$src"/*) complain "$rel:$line includes $quote$name$close (a header of src/)"; continue ;;
    esac
    if [ "$quote" = '"' ]; then
      case "$target" in
        "$cli"/*) [ -f "$target" ] && continue ;;
      esac
      if names_src "$name"; then
        complain "$rel:$line includes \"$name\" (a header of src/)"
      else
        complain "$rel:$line includes \"$name\", not a header of cli/ (system and third-party headers take <...>)"
      fi
    elif names_src "$name"; then
      complain "$rel:$line includes <$name> (a header of src/)"
    fi
  done <"$work/includes"
done

# The include paths a build gives cli's sources.
if [ $# -gt 0 ]; then
  db="$1/compile_commands.json"
  [ -f "$db" ] || { echo "check-cli-includes: no $db (configure first)" >&2; exit 2; }
  grep '"command"' "$db" | grep -F -- " -c $cli/" | while read -r entry; do
    file="$(echo "$entry" | sed -n 's/.* -c \([^ "]*\).*/\1/p')"
    echo "$entry" | tr ' ' '\n' | sed 's/\\"//g; s/[",]//g' | awk '
      want { print; want = 0; next }
      /^-(I|isystem|iquote|idirafter)$/ { want = 1; next }
      /^-I/ { print substr($0, 3); next }
      /^-isystem/ { print substr($0, 9); next }
      /^-iquote/ { print substr($0, 8); next }
      /^-idirafter/ { print substr($0, 11) }' | while read -r path; do
      case "$(normalize "$path")/" in
        "$src"/*) echo "${file#"$root"/}: include path $path" ;;
      esac
    done
  done | sort -u >"$work/paths"
  while read -r l; do complain "$l (into src/)"; done <"$work/paths"
fi

if [ "$status" = 0 ]; then
  echo "check-cli-includes: cli/ includes only its own headers, seq2mov/ and system or third-party ones"
fi
exit "$status"
