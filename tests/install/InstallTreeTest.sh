#!/bin/sh
# Installs the build tree into a scratch prefix and uses it as a user would:
# a small program built against it with pkg-config and with CMake runs and
# converts a sequence; the installed program runs; the man page renders; the
# bash completion completes commands, flags and flag values.
#   InstallTreeTest.sh BUILD_DIR SOURCE_DIR
set -eu
BUILD="$1"
SOURCE="$2"
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/seq2mov-install-XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
PREFIX="$SCRATCH/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >"$SCRATCH/install.log" || { cat "$SCRATCH/install.log"; fail "cmake --install"; }
for f in bin/seq2mov include/seq2mov/seq2mov.h include/seq2mov/Convert.h share/man/man1/seq2mov.1 \
         share/bash-completion/completions/seq2mov; do
  [ -e "$PREFIX/$f" ] || fail "$f not installed"
done
LIBDIR="$(dirname "$(find "$PREFIX" -name 'libseq2mov.so' | head -n 1)")"
[ -n "$LIBDIR" ] && [ -e "$LIBDIR/libseq2mov.so.0" ] || fail "libseq2mov.so not installed"
# No header of the tree's internals is needed by the public ones.
if grep -h '#include "' "$PREFIX/include/seq2mov/"*.h | grep -v '"seq2mov/'; then fail "a public header includes an internal one"; fi

# A sanitized library needs its runtime in the program too.
SANITIZE=""
if grep -q '^SEQ2MOV_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  SANITIZE="-fsanitize=address,undefined"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0"
fi

# Frames to convert, two folders deep.
mkdir -p "$SCRATCH/frames/reel/a"
for i in 1 2 3; do
  /usr/bin/convert -size 16x8 -seed "$i" plasma:fractal -depth 10 "dpx:$SCRATCH/frames/reel/a/shot.100$i.dpx"
done

check_run() {  # PROGRAM: runs the example and checks what it says and wrote
  rm -f "$SCRATCH/frames/reel/a/shot_.mov"
  out="$(LD_LIBRARY_PATH="$LIBDIR" "$1" "$SCRATCH/frames")" || fail "$1 failed"
  echo "$out"
  set -- $out
  [ "$1" = "$SCRATCH/frames/reel/a/shot_.mov" ] && [ "$2" = 3 ] && [ "$3" = 25/1 ] && [ "$4" = 10:00:00:00 ] &&
    [ "$5" = LIB01 ] && [ "$6" -ge 2 ] && [ "$7" = 0x10000000 ] || fail "unexpected output: $out"
  tc="$(ffprobe -v error -select_streams d -show_entries stream_tags=timecode,reel_name -of csv=p=0 "$1")"
  [ "$tc" = "10:00:00:00,LIB01" ] || [ "$tc" = "LIB01,10:00:00:00" ] || fail "ffprobe reads $tc"
}

# pkg-config
PKG_CONFIG_PATH="$LIBDIR/pkgconfig" pkg-config --exists seq2mov || fail "pkg-config finds no seq2mov"
# shellcheck disable=SC2046
c++ $SANITIZE -o "$SCRATCH/example-pc" "$SOURCE/tests/install/example/main.cpp" \
  $(PKG_CONFIG_PATH="$LIBDIR/pkgconfig" pkg-config --cflags --libs seq2mov) || fail "build with pkg-config"
check_run "$SCRATCH/example-pc"

# CMake
cmake -S "$SOURCE/tests/install/example" -B "$SCRATCH/example-build" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_CXX_FLAGS="$SANITIZE" \
  >"$SCRATCH/cmake.log" 2>&1 || { cat "$SCRATCH/cmake.log"; fail "configure with find_package"; }
cmake --build "$SCRATCH/example-build" >"$SCRATCH/build.log" 2>&1 || { cat "$SCRATCH/build.log"; fail "build with CMake"; }
check_run "$SCRATCH/example-build/example"

# The installed program.
LD_LIBRARY_PATH="$LIBDIR" "$PREFIX/bin/seq2mov" --version | grep -q '^seq2mov ' || fail "installed program"

# The man page renders without warnings and names every command and flag.
page="$(MANWIDTH=100 man --warnings -l "$PREFIX/share/man/man1/seq2mov.1" 2>"$SCRATCH/man.err")" || fail "man"
[ ! -s "$SCRATCH/man.err" ] || { cat "$SCRATCH/man.err"; fail "man page warnings"; }
echo "$page" | grep -q '^NAME' || fail "man page has no NAME"
flat="$(echo "$page" | tr -s ' \n' '  ' | sed 's/\xe2\x80\x90 //g')"
for command in $("$BUILD/seq2mov" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][-a-z]*\) .*/\1/p'); do
  echo "$flat" | grep -q -- "seq2mov $command" || fail "the man page does not show the command $command: document it in cli/seq2mov.1.in"
  for flag in $("$BUILD/seq2mov" "$command" --help | sed -n 's/^ \{1,\}\(-[-A-Za-z0-9]*\(,-[-A-Za-z0-9]*\)*\).*/\1/p' | tr ',' ' '); do
    case "$flag" in -h | --help) continue ;; esac
    # Option keys (--fileLocation, ...) are listed by their names.
    case "$flag" in --*[A-Z]*) flag="${flag#--}" ;; esac
    echo "$flat" | grep -q -- "$flag" || fail "the man page does not mention $command $flag: document it in cli/seq2mov.1.in"
  done
done

# Completion, as bash calls it.
cat >"$SCRATCH/complete.sh" <<'SH'
source "$1"
t() { COMP_WORDS=(seq2mov "$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _seq2mov; echo "${COMPREPLY[*]}"; }
[ "$(t con)" = convert ] || { echo "commands: $(t con)"; exit 1; }
case " $(t '')" in *" inspect "*) ;; *) echo "all commands: $(t '')"; exit 1 ;; esac
case " $(t convert --)" in *" --no-clobber "*) ;; *) echo "flags: $(t convert --)"; exit 1 ;; esac
[ "$(t convert --progress j)" = json ] || { echo "values: $(t convert --progress j)"; exit 1; }
# A flag whose value is optional takes it after "=" only: the next word is a path.
[ "$(t convert --checksums =)" = "md5 xxh128" ] || { echo "--checksums=: $(t convert --checksums =)"; exit 1; }
[ "$(t convert --checksums = x)" = xxh128 ] || { echo "--checksums=x: $(t convert --checksums = x)"; exit 1; }
[ "$(t convert --check)" = --checksums ] || { echo "convert --check: $(t convert --check)"; exit 1; }
[ "$(t inspect --j)" = --json ] || { echo "inspect flags: $(t inspect --j)"; exit 1; }
# Only the option lists count: flags named in a help's closing text (convert's
# table of keys, "--checksums" in verify's) are neither repeated nor offered
# to a command that has no such flag.
[ "$(t convert --re)" = "--reference --reel --recursive" ] || { echo "convert --re: $(t convert --re)"; exit 1; }
[ "$(t verify --)" = "--help --manifest --frames --json" ] || { echo "verify flags: $(t verify --)"; exit 1; }
complete -p seq2mov | grep -q _seq2mov
SH
PATH="$PREFIX/bin:$PATH" LD_LIBRARY_PATH="$LIBDIR" bash "$SCRATCH/complete.sh" \
  "$PREFIX/share/bash-completion/completions/seq2mov" || fail "completion"
echo "installed tree works"
