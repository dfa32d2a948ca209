#!/bin/sh
# Installs the build tree into a scratch prefix and uses it as a user would:
# the shared library exports only its public face; every public header
# compiles alone; a small program built against the shared and against the
# static library, each with pkg-config and with CMake, runs and converts a
# sequence; the installed program runs and finds the library beside it; the
# man page renders; the bash completion completes commands, flags and flag
# values.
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
[ -f "$LIBDIR/libseq2mov.a" ] || fail "libseq2mov.a not installed beside libseq2mov.so"
[ -f "$LIBDIR/pkgconfig/seq2mov.pc" ] || fail "seq2mov.pc not installed"
[ -f "$LIBDIR/cmake/seq2mov/seq2movConfig.cmake" ] || fail "the CMake package is not installed"
# No header of the tree's internals is needed by the public ones.
if grep -h '#include "' "$PREFIX/include/seq2mov/"*.h | grep -v '"seq2mov/'; then fail "a public header includes an internal one"; fi

# The shared library's face: the public C++ interface (namespace seq2mov),
# the C calls programs find by name, and the few other names allowed below,
# each for its reason. Every C name must be there, and nothing else may be.
C_FACE="
  VideoOutGetEchoPortParams VideoOutSetTimeCode VideoOutSetDownstreamKeyerMode VideoOutGetDownstreamKeyerMode
  VideoOutDownloadDSKGraphic VideoOutGetCurrentFrameTime
  CallComponentDispatch RegisterComponentInstance UnregisterComponentInstance
  RegisterCallerStorage ResolveCallerStorage UnregisterCallerStorage
  GetImageDescriptionExtensionData AddImageDescExtension RemoveImageDescExtension GetFieldExtData GetRangeExtData
  GetDpxEExtData GetImageInfo GetNclcPrimariesString GetNclcTransferFunctionString GetNclcMatrixString
  EndianSwapNCLC EndianSwapFIEL EndianSwapPASP EndianSwapCLAP EndianSwapGAMA EndianSwapRNGE EndianSwapDpxE
  kImColorParamsHD kImColorParamsNTSC kImColorParamsPAL kImFieldsNTSC kImFieldsPAL kImFieldsHDi kImFieldsProg
  kImFieldUnknown kImAspectNTSC kImAspectNTSC_AE kImAspectPAL kImAspectPAL_AE kImAspectHD kImApertureNTSC
  kImAperturePAL kImApertureHD1080 kImApertureHD720 kImGamma601"
# A handle is a block record of the library's own memory manager, and the
# extension functions resize the description they are given and hand back
# new handles: a program using them makes its description, measures what it
# gets back and releases both with these.
HANDLE_CALLS="NewHandle GetHandleSize DisposeHandle"
# Names the toolchain gives every shared object (start and end of its
# sections, its initialiser and finaliser).
RUNTIME="_init _fini _edata _end __bss_start"
nm -D --defined-only "$LIBDIR/libseq2mov.so" | awk '{ print $NF }' | sort -u >"$SCRATCH/exported"
c++filt <"$SCRATCH/exported" >"$SCRATCH/demangled"
for name in $C_FACE $HANDLE_CALLS; do
  grep -qx "$name" "$SCRATCH/exported" || fail "the shared library does not export $name"
done
grep -q '^seq2mov::' "$SCRATCH/demangled" || fail "the shared library exports no name of the public interface"
paste "$SCRATCH/exported" "$SCRATCH/demangled" | while IFS="$(printf '\t')" read -r name demangled; do
  # A sanitized build marks each exported variable for AddressSanitizer's
  # one-definition check: allowed when the variable is.
  case "$name" in __odr_asan.*)
    name="${name#__odr_asan.}"
    demangled="$(echo "$name" | c++filt)" ;;
  esac
  case " $(echo $C_FACE $HANDLE_CALLS $RUNTIME) " in *" $name "*) continue ;; esac
  case "$demangled" in
    seq2mov::* | "typeinfo for seq2mov::"* | "typeinfo name for seq2mov::"* | "vtable for seq2mov::"*) continue ;;
  esac
  echo "$demangled"
done >"$SCRATCH/unexpected"
if [ -s "$SCRATCH/unexpected" ]; then
  sed 's/^/  /' "$SCRATCH/unexpected" >&2
  fail "the shared library exports names outside its public face (mark only the public interface SEQ2MOV_API)"
fi

# Every public header compiles alone (twice over: it guards itself), as a
# client's C++17 translation unit with the strict warnings.
for h in "$PREFIX/include/seq2mov/"*.h; do
  header="seq2mov/$(basename "$h")"
  printf '#include <%s>\n#include <%s>\n' "$header" "$header" |
    g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$PREFIX/include" -x c++ - 2>"$SCRATCH/header.err" ||
    { cat "$SCRATCH/header.err" >&2; fail "$header does not compile alone with -std=c++17 -Wall -Wextra -Werror"; }
done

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

check_run() {  # PROGRAM [static]: runs the example and checks what it says and wrote
  rm -f "$SCRATCH/frames/reel/a/shot_.mov"
  if [ "${2:-}" = static ]; then
    # Linked with the archive: no libseq2mov.so to find, none needed.
    if readelf -d "$1" | grep -q 'NEEDED.*libseq2mov'; then fail "$1 needs the shared library"; fi
    out="$(env -u LD_LIBRARY_PATH "$1" "$SCRATCH/frames")" || fail "$1 failed"
  else
    out="$(LD_LIBRARY_PATH="$LIBDIR" "$1" "$SCRATCH/frames")" || fail "$1 failed"
  fi
  echo "$out"
  set -- $out
  [ "$1" = "$SCRATCH/frames/reel/a/shot_.mov" ] && [ "$2" = 3 ] && [ "$3" = 25/1 ] && [ "$4" = 10:00:00:00 ] &&
    [ "$5" = LIB01 ] && [ "$6" -ge 2 ] && [ "$7" = 0x10000000 ] || fail "unexpected output: $out"
  tc="$(ffprobe -v error -select_streams d -show_entries stream_tags=timecode,reel_name -of csv=p=0 "$1")"
  [ "$tc" = "10:00:00:00,LIB01" ] || [ "$tc" = "LIB01,10:00:00:00" ] || fail "ffprobe reads $tc"
}

# pkg-config: the shared library, then the static one (the archive named
# instead of -lseq2mov, and --static for what its objects use).
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
pkg-config --exists seq2mov || fail "pkg-config finds no seq2mov"
# shellcheck disable=SC2046
c++ $SANITIZE -std=c++17 -o "$SCRATCH/example-pc" "$SOURCE/tests/install/example/main.cpp" \
  $(pkg-config --cflags --libs seq2mov) || fail "build with pkg-config"
check_run "$SCRATCH/example-pc"
# shellcheck disable=SC2046
c++ $SANITIZE -std=c++17 -o "$SCRATCH/example-pc-static" "$SOURCE/tests/install/example/main.cpp" \
  $(pkg-config --cflags seq2mov) $(pkg-config --static --libs seq2mov | sed 's/-lseq2mov\b/-l:libseq2mov.a/') ||
  fail "build with pkg-config --static against libseq2mov.a"
check_run "$SCRATCH/example-pc-static" static

# CMake: seq2mov::seq2mov, then seq2mov::seq2mov_static.
for linkage in shared static; do
  dir="$SCRATCH/example-build-$linkage"
  static=OFF
  [ "$linkage" = static ] && static=ON
  cmake -S "$SOURCE/tests/install/example" -B "$dir" -DCMAKE_PREFIX_PATH="$PREFIX" -DEXAMPLE_STATIC="$static" \
    -DCMAKE_CXX_FLAGS="$SANITIZE" \
    >"$SCRATCH/cmake.log" 2>&1 || { cat "$SCRATCH/cmake.log"; fail "configure with find_package ($linkage)"; }
  cmake --build "$dir" >"$SCRATCH/build.log" 2>&1 || { cat "$SCRATCH/build.log"; fail "build with CMake ($linkage)"; }
  check_run "$dir/example" "$linkage"
done

# The installed program, which finds the installed library by its own
# place (PREFIX/bin/../LIBDIR), not by the environment.
libdir_rel="${LIBDIR#"$PREFIX"/}"
# shellcheck disable=SC2016
readelf -d "$PREFIX/bin/seq2mov" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/../'"$libdir_rel" ||
  fail "the installed program's RPATH does not lead to $libdir_rel: $(readelf -d "$PREFIX/bin/seq2mov" | grep -E 'R(UN)?PATH')"
env -u LD_LIBRARY_PATH "$PREFIX/bin/seq2mov" --version | grep -q '^seq2mov ' || fail "installed program"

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
PATH="$PREFIX/bin:$PATH" bash "$SCRATCH/complete.sh" \
  "$PREFIX/share/bash-completion/completions/seq2mov" || fail "completion"
echo "installed tree works"
