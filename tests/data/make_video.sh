#!/usr/bin/env bash
# Makes tests/data/testsrc.webm, the video the end-to-end tests open in a
# browser: 10 s of ffmpeg's synthetic test pattern (with its running clock),
# 160x120 at 25 frames per second, VP9 in WebM without sound. A key frame
# every second and the seek index (cues) make it seekable anywhere; the
# constant, low bit rate keeps it small. Run by hand, once, with ffmpeg
# installed (`apt-get install ffmpeg`); the tests use the committed file and
# do not need ffmpeg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=duration=10:size=160x120:rate=25" \
  -c:v libvpx-vp9 -b:v 120k -minrate 120k -maxrate 120k -g 25 -keyint_min 25 \
  -deadline good -cpu-used 4 -row-mt 1 -pix_fmt yuv420p -an \
  -bitexact -map_metadata -1 -f webm "$here/testsrc.webm"
