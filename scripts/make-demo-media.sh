#!/usr/bin/env bash
# Makes demo and test media in DIR: 1.mp4 (H.264), 2.wmv (WMV 8), 3.avi (MPEG-4 ASP), each ten
# seconds of a solid colour with its number and a running clock, a quiet tone, and the idle image
# nothing.jpg. Files that exist are left alone.
#
# The colours are chosen so that a screenshot tells them apart from each other, from the red
# "No Art-Net data." banner and from the black window background.
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"

size=1280x720
seconds=10
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
fontopt=""
[[ -r $font ]] && fontopt="fontfile=$font:"
have_drawtext=false
# Read the list whole: grep -q would stop early and fail the pipeline under pipefail.
filters=$(ffmpeg -hide_banner -filters 2>/dev/null || true)
grep -qw drawtext <<<"$filters" && have_drawtext=true

# label TEXT [SIZE] [COLOUR]: a drawtext filter centred on the frame, or nothing without drawtext.
label() {
  $have_drawtext || return 0
  printf ',drawtext=%stext=%s:fontsize=%s:fontcolor=%s:x=(w-text_w)/2:y=(h-text_h)/2' \
    "$fontopt" "$1" "${2:-360}" "${3:-white}"
}
clock() {
  $have_drawtext || return 0
  # Quoted for the filter graph, the colon escaped for the filter's own options.
  printf ",drawtext=%stext='%%{pts\\:hms}':fontsize=48:fontcolor=white:x=40:y=h-90" "$fontopt"
}

# make_clip NAME COLOUR TONE_HZ CODEC_ARGS...: one clip, written beside its final name first so that an
# interrupted run never leaves a half file that the next run would skip.
make_clip() {
  local name=$1 colour=$2 tone=$3
  shift 3
  local out=$dir/$name
  [[ -e $out ]] && return 0
  local tmp=$dir/.tmp-$name
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "color=c=$colour:s=$size:r=25:d=$seconds$(label "${name%%.*}")$(clock)" \
    -f lavfi -i "sine=frequency=$tone:sample_rate=48000:duration=$seconds" \
    -af volume=0.1 -ac 2 -shortest "$@" "$tmp"
  mv "$tmp" "$out"
  echo "made $out"
}

make_clip 1.mp4 0x2060e0 440 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -f mp4
make_clip 2.wmv 0x20b040 550 -c:v wmv2 -b:v 2M -c:a wmav2 -b:a 128k -f asf
make_clip 3.avi 0xe0c020 660 -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 128k -f avi

if [[ ! -e $dir/nothing.jpg ]]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "color=c=0x404040:s=$size:d=1$(label 'Korvane Tessaly' 96 0xc8c8c8)" \
    -frames:v 1 -q:v 2 -f image2 "$dir/.tmp-nothing.jpg"
  mv "$dir/.tmp-nothing.jpg" "$dir/nothing.jpg"
  echo "made $dir/nothing.jpg"
fi
