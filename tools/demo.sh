#!/bin/sh
# From a fresh Debian machine to a movie: installs what seq2mov needs, builds
# what `cmake --install build` installs (the program and the shared and
# static libraries, not the tests), makes a small 10-bit DPX sequence with
# ImageMagick, converts it, and shows ffprobe's view of the movie and a
# preview of its first frame.
#
#   ./tools/demo.sh [FOLDER]     (default: build/demo)
set -eu
cd "$(dirname "$0")/.."

./tools/install-deps.sh
# Everything the install rules put in place, not the test suite.
SEQ2MOV_TARGET=seq2mov_install_set ./tools/build.sh build

DEMO="${1:-build/demo}"
rm -rf "$DEMO"
mkdir -p "$DEMO/reel1"

# Twelve frames, 320x180, starting at timecode 01:00:00:00; each frame has a
# pattern of its own.
i=1
while [ "$i" -le 12 ]; do
  frame="$DEMO/reel1/shot.$(printf %04d "$i").dpx"
  /usr/bin/convert -size 320x180 -seed "$i" plasma:fractal -depth 10 \
    -define dpx:television.time.code="01:00:00:$(printf %02d $((i - 1)))" "dpx:$frame"
  i=$((i + 1))
done
echo "Made 12 DPX frames in $DEMO/reel1"

# The movie goes beside the frames, named by the sequence: shot_.mov.
movie="$(build/seq2mov convert --rate 24 --codec R10k "$DEMO/reel1")"
echo "Wrote $movie"

build/seq2mov preview "$DEMO/reel1/shot.0001.dpx" -o "$DEMO/shot.0001.png"
echo "Preview of the first frame: $DEMO/shot.0001.png"

echo
echo "ffprobe's view of the movie:"
ffprobe -v error -show_entries \
  format=duration:stream=index,codec_type,codec_tag_string,width,height,r_frame_rate,nb_frames:stream_tags=timecode,reel_name \
  -of default=noprint_wrappers=1 "$movie"
