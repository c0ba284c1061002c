#!/usr/bin/env bash
# soak.sh [BUILD_DIR]: a long run of the player under a scripted desk (soak-desk, 44 packets/s)
# on a virtual display of its own. SOAK_SECONDS sets the length (default 600), SOAK_PREROLL the
# player's [video] preroll (default 2: clips kept ready for the next cue), SOAK_CLIP_SECONDS the
# desk's mean time between clip changes (default 3.75). The rotation has four small clips and a
# 4K one (made once, kept in BUILD_DIR/soak-cache/), and the desk often toggles back to the clip
# before. Checks that the player stays alive throughout and still answers Esc at the end, and
# reports its resident memory and open file descriptors, with the slope of a line fitted to
# memory after warm-up (SOAK_FIT_FROM seconds in; default 20 minutes for runs of 40 or more, else
# a third of the run). The desk starts its script over every SOAK_REPEAT seconds (default 300;
# 0: one script for the run), so that the player goes through the same states in each stretch,
# and the slope is fitted to the median of each stretch. SOAK_MAX_SLOPE (MB/h) makes a steeper
# slope fail the run.
# Fails on a crash or an unanswered Esc. Work files (media, settings, logs, samples) stay in
# BUILD_DIR/soak/.
# shellcheck disable=SC2317  # cleanup runs through a trap
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ${1:-} != --on-display ]]; then
  # Always a display of our own: a full-screen window that stays on top would take over the
  # desktop for the whole run.
  exec env -u DISPLAY -u WAYLAND_DISPLAY "$here/with-x.sh" "$0" --on-display "${1:-build}"
fi

build=$(cd "$2" && pwd)
seconds=${SOAK_SECONDS:-600}
warmup=10
player_exe=$build/korvane-tessaly
desk_exe=$build/soak-desk
for exe in "$player_exe" "$desk_exe"; do
  [[ -x $exe ]] || { echo "soak: $exe is missing; build first" >&2; exit 2; }
done
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 20)); then
  echo "soak: SOAK_SECONDS must be a whole number of at least 20, not '$seconds'" >&2
  exit 2
fi
clip_seconds=${SOAK_CLIP_SECONDS:-3.75}
if ((seconds >= 2400)); then fit_default=1200; else fit_default=$((seconds / 3)); fi
fit_from=${SOAK_FIT_FROM:-$fit_default}
max_slope=${SOAK_MAX_SLOPE:-}
repeat=${SOAK_REPEAT:-300}
if ! [[ $repeat =~ ^[0-9]+$ ]] || ((repeat != 0 && (repeat < 30 || repeat > seconds))); then
  echo "soak: SOAK_REPEAT must be 0 or a whole number of seconds from 30 to the run's length" >&2
  exit 2
fi
if ! [[ $fit_from =~ ^[0-9]+$ ]] || ((fit_from + 20 > seconds)); then
  echo "soak: SOAK_FIT_FROM must be a whole number of seconds, 20 or more before the end" >&2
  exit 2
fi

work=$build/soak
rm -rf "$work"
mkdir -p "$work/videos"

player_pid=""
desk_pid=""
cleanup() {
  for pid in "$desk_pid" "$player_pid"; do
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

now() { date +%s.%N; }
log() { echo "soak: $*"; }

# Four clips of distinct colours with a tone: two short enough that they end and loop often.
clip() {
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "color=c=$2:s=320x240:r=25:d=$3" \
    -f lavfi -i "sine=frequency=$4:duration=$3" -c:v libx264 -pix_fmt yuv420p -c:a aac \
    -shortest "$work/videos/$1.mp4"
}
clip 1 0x00C000 2 440
clip 2 0x2040E0 3 550
clip 3 0xE0E000 5 660
clip 4 0x00C0C0 8 770
# A 4K clip with moving texture, the costliest picture a show is likely to park: slow to encode,
# so kept between runs.
cache=$build/soak-cache
big=$cache/4k25.mp4
if [[ ! -s $big ]]; then
  mkdir -p "$cache"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=3840x2160:r=25:d=4" \
    -f lavfi -i "sine=frequency=880:duration=4" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -b:v 20M -c:a aac -shortest "$big.part.mp4"
  mv "$big.part.mp4" "$big"
fi
ln -s "$big" "$work/videos/5.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x606060:s=320x240:d=1 -frames:v 1 \
  "$work/videos/nothing.jpg"

port=""
for candidate in $(shuf -i 20000-40000 -n 100); do
  if [[ -z $(ss -Hlun "sport = :$candidate") ]]; then
    port=$candidate
    break
  fi
done
[[ -n $port ]] || { echo "soak: no free UDP port found" >&2; exit 2; }
# Pre-rolling on, as a show runs it: the desk names the next clip most of the time.
preroll=${SOAK_PREROLL:-2}
printf '[an]\nbind=0.0.0.0\nport=%s\nuniverse=0\nchannel=1\n[video]\npreroll=%s\n' "$port" "$preroll" \
  >"$work/settings.ini"

# Resident memory (kB) and open descriptors of the player.
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$player_pid/status" 2>/dev/null || echo 0; }
fds() { find "/proc/$player_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
alive() { kill -0 "$player_pid" 2>/dev/null; }
sample() { echo "$(now) $(rss) $(fds)" >>"$work/samples.txt"; }

# True when the banner's red shows at its place (185x25, 16 px from the top and right edges).
banner_shown() {
  local width pixel
  width=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1]; exit }')
  pixel=$(import -window root -crop "6x6+$((width - 16 - 185 + 3))+25" +repage miff:- 2>/dev/null |
    convert miff:- -scale '1x1!' -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1)
  [[ -n $pixel ]] || return 1
  ((16#${pixel:1:2} > 180 && 16#${pixel:3:2} < 80 && 16#${pixel:5:2} < 80))
}

# Watches one silence of the desk: the banner must show from 5 s after its start until just
# after it ends (the check runs once a second).
watch_silence() {
  local start=$1 end=$2 seen=no
  sleep "$(awk -v s="$start" -v n="$(now)" 'BEGIN { d = s + 5 - n; print (d > 0 ? d : 0) }')"
  while awk -v e="$end" -v n="$(now)" 'BEGIN { exit !(n < e + 1.5) }'; do
    if banner_shown; then
      seen=yes
      break
    fi
    sleep 0.2
  done
  echo "$start $seen" >>"$work/silences.txt"
}

log "building media and settings in $work (port $port), run of $seconds s"
"$player_exe" --media-dir "$work/videos" --settings "$work/settings.ini" \
  >"$work/player.log" 2>&1 &
player_pid=$!

window=""
deadline=$((SECONDS + 30))
while [[ -z $window ]] && ((SECONDS < deadline)) && alive; do
  window=$(xdotool search --all --onlyvisible --pid "$player_pid" --name '^Korvane Tessaly$' \
    2>/dev/null | head -1 || true)
  [[ -n $window ]] || sleep 0.2
done
[[ -n $window ]] || { log "FAILED: the player's window did not appear"; exit 1; }

repeat_args=()
((repeat == 0)) || repeat_args=(--repeat "$repeat")
"$desk_exe" --port "$port" --seconds "$seconds" --clips 5 --clip-seconds "$clip_seconds" \
  "${repeat_args[@]}" --log "$work/desk.log" >"$work/desk.out" 2>&1 &
desk_pid=$!

crashed=no
sleep "$warmup"
alive || crashed=yes
rss_start=$(rss)
fds_start=$(fds)
sample

# Every second: the player is alive; a new silence of the desk gets a watcher; every 2 s a
# sample of memory and descriptors.
watched=0
next_sample=$((SECONDS + 2))
while kill -0 "$desk_pid" 2>/dev/null; do
  if ! alive; then
    crashed=yes
    break
  fi
  mapfile -t silences < <(grep ' silence until ' "$work/desk.log" 2>/dev/null || true)
  while ((watched < ${#silences[@]})); do
    read -r wall t _ _ until_t <<<"${silences[watched]}"
    watch_silence "$wall" "$(awk -v w="$wall" -v t="$t" -v u="$until_t" 'BEGIN { printf "%.3f", w + u - t }')" &
    watched=$((watched + 1))
  done
  if ((SECONDS >= next_sample)); then
    sample
    next_sample=$((SECONDS + 2))
  fi
  sleep 1
done

if [[ $crashed == yes ]]; then
  kill "$desk_pid" 2>/dev/null || true
  status=0
  wait "$player_pid" || status=$?
  player_pid=""
  log "FAILED: the player died during the run (exit status $status, signals show as 128+n)"
  grep -v '^ALSA lib' "$work/player.log" | tail -n 20 | sed 's/^/soak: player: /'
  exit 1
fi
wait "$desk_pid" || true
desk_pid=""
# Watchers of the last silence finish within a few seconds.
wait_watchers_until=$((SECONDS + 15))
while (($(jobs -rp | grep -vc "^$player_pid$" || true) > 0)) && ((SECONDS < wait_watchers_until)); do
  sleep 0.5
done

rss_end=$(rss)
fds_end=$(fds)
sample

# Esc in the maximized state restores the normal placement; a second Esc closes the window.
geometry() { xdotool getwindowgeometry --shell "$window" 2>/dev/null | tr '\n' ' '; }
esc_answered=no
exit_status=""
maximized=$(geometry)
xdotool key --window "$window" Escape 2>/dev/null || true
deadline=$((SECONDS + 30))
while [[ $(geometry) == "$maximized" ]] && ((SECONDS < deadline)); do sleep 0.2; done
if [[ $(geometry) != "$maximized" ]]; then
  # Press and release apart: the window is gone before `key` could send the release, and a key
  # left down repeats.
  xdotool keydown --window "$window" Escape 2>/dev/null || true
  xdotool keyup Escape 2>/dev/null || true
  deadline=$((SECONDS + 30))
  while alive && ((SECONDS < deadline)); do sleep 0.2; done
  if ! alive; then
    exit_status=0
    wait "$player_pid" || exit_status=$?
    player_pid=""
    [[ $exit_status == 0 ]] && esc_answered=yes
  fi
fi

packets=$(sed -n 's/^soak-desk: sent \([0-9]*\) packets.*/\1/p' "$work/desk.out")
silences_total=$(grep -c ' silence until ' "$work/desk.log" || true)
silences_seen=$(grep -c ' yes$' "$work/silences.txt" 2>/dev/null || true)
rss_peak=$(awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print m }' "$work/samples.txt")
# Warm-up (decoders, caches, allocator pools) fills memory early on; a leak keeps growing, so the
# second half of the run tells them apart.
rss_mid=$(awk '{ t[NR] = $1; r[NR] = $2 }
  END { mid = (t[1] + t[NR]) / 2; best = 1
        for (i = 1; i <= NR; i++) if ((t[i] - mid) ^ 2 < (t[best] - mid) ^ 2) best = i
        print r[best] }' "$work/samples.txt")
growth=$((rss_end - rss_start))
# Warm-up over, a leak is a steady climb. Memory swings by what the clips of the moment hold (a
# 4K clip playing or parked costs a lot), so the line is fitted to medians (least squares, from
# fit_from on) and given per hour: of each repeat of the desk's script, whose stretches hold the
# same states (samples are taken from `warmup` s into the desk's time), or of each minute without
# repeats. The line through every sample is given too, with its standard error. Medians of the
# first and last 10 minutes (or a fifth of a shorter run) show the same without a line.
step=$((repeat > 0 ? repeat : 60))
read -r slope fit_n slope_all slope_se early late < <(awk -v from="$fit_from" -v secs="$seconds" \
  -v step="$step" -v offset="$((repeat > 0 ? warmup : 0))" '
  function median(lo, hi,   n, i, j, v, tmp) {
    n = 0
    for (i = 1; i <= NR; i++) if (t[i] >= lo && t[i] < hi) v[++n] = r[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
      tmp = v[j]; v[j] = v[j - 1]; v[j - 1] = tmp }
    return n ? (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) : -1
  }
  # Least squares over points x[1..n], y[1..n]: slope, and its standard error in se_out.
  function fit(n, x, y,   i, sx, sy, sxx, sxy, d, b, a, rss) {
    sx = sy = sxx = sxy = 0
    for (i = 1; i <= n; i++) { sx += x[i]; sy += y[i]; sxx += x[i] * x[i]; sxy += x[i] * y[i] }
    d = n * sxx - sx * sx
    if (n < 3 || d <= 0) { se_out = 0; return 0 }
    b = (n * sxy - sx * sy) / d
    a = (sy - b * sx) / n
    rss = 0
    for (i = 1; i <= n; i++) rss += (y[i] - a - b * x[i]) ^ 2
    se_out = sqrt(rss / (n - 2) / (sxx - sx * sx / n))
    return b
  }
  NR == 1 { t0 = $1 }
  { t[NR] = $1 - t0; r[NR] = $2 / 1024 }
  END {
    m = 0
    # Whole stretches of the desk script, from the first to start at fit_from.
    for (lo = step * int((from + offset + step - 1) / step) - offset; lo + step <= t[NR] + 1;
         lo += step) {
      v = median(lo, lo + step)
      if (v >= 0) { mx[++m] = lo + step / 2; my[m] = v }
    }
    per_minute = fit(m, mx, my) * 3600
    n = 0
    for (i = 1; i <= NR; i++) if (t[i] >= from) { ax[++n] = t[i]; ay[n] = r[i] }
    all = fit(n, ax, ay) * 3600
    span = secs >= 3000 ? 600 : secs / 5
    # Fewer than three medians make no line.
    printf "%s %d %.2f %.2f %.1f %.1f\n", m < 3 ? "n/a" : sprintf("%.2f", per_minute), m, all, se_out * 3600,
      median(0, span), median(t[NR] - span, t[NR] + 1)
  }' "$work/samples.txt")
stretch=$((seconds >= 3000 ? 600 : seconds / 5))

echo
echo "Soak report ($work)"
echo "  duration:          $seconds s of desk traffic (first sample ${warmup} s in)"
echo "  pre-roll:          [video] preroll=$preroll; clips 1-4 320x240, 5 3840x2160 (4K25)"
echo "  desk:              $(sed 's/^soak-desk: //' "$work/desk.out")"
echo "  packets sent:      ${packets:-?}"
echo "  crashes:           none"
echo "  resident memory:   start ${rss_start} kB, end ${rss_end} kB, growth ${growth} kB" \
  "($(awk -v s="$rss_start" -v e="$rss_end" 'BEGIN { printf "%+.1f", s ? 100 * (e - s) / s : 0 }')%)," \
  "peak ${rss_peak} kB"
echo "  second half:       ${rss_mid} kB at mid-run, ${rss_end} kB at the end," \
  "growth $((rss_end - rss_mid)) kB"
echo "  medians:           ${early} MB over the first ${stretch} s, ${late} MB over the last ${stretch} s"
if ((repeat > 0)); then what="repeats of the desk's ${repeat} s script"; else what="minutes"; fi
echo "  slope after warm-up: ${slope} MB/h (line through the medians of ${fit_n} ${what} from" \
  "${fit_from} s on; through every sample ${slope_all} +- ${slope_se} MB/h)"
echo "  open descriptors:  start ${fds_start}, end ${fds_end}"
echo "  banner in silence: ${silences_seen:-0} of ${silences_total:-0} silences"
echo "  Esc answered:      ${esc_answered} (exit status ${exit_status:-none: still running})"
echo "  samples (time rss_kB fds): $work/samples.txt"

[[ $esc_answered == yes ]] || { log "FAILED: the player did not close on Esc, Esc"; exit 1; }
if [[ -n $max_slope && $slope == n/a ]]; then
  log "FAILED: too few stretches after SOAK_FIT_FROM to fit a slope against SOAK_MAX_SLOPE"
  exit 1
fi
if [[ -n $max_slope ]] && awk -v s="$slope" -v m="$max_slope" 'BEGIN { exit !(s > m) }'; then
  log "FAILED: memory grew ${slope} MB/h after warm-up, more than SOAK_MAX_SLOPE=${max_slope}"
  exit 1
fi
exit 0
