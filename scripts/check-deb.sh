#!/usr/bin/env bash
# check-deb.sh [DEB]: lints the package (lintian: no errors; each warning kept is listed below with
# its reason), installs it on a clean Debian 12 root, plays a clip with it there as an unprivileged
# user on a virtual display (Xvfb and openbox, installed in the root as test tools) driven by the
# installed artnet-send, and removes it again, as a fresh machine would. Needs root and the Debian
# mirror; the first run downloads a minimal Debian 12 (debootstrap) and keeps it as a tarball, so
# later runs start from the same clean root without downloading it again. The package's own
# dependencies are downloaded each run. Not part of `make test`.
#   KT_ROOT   the chroot (default /var/tmp/kt-root), laid anew from the tarball each run
#   KT_MIRROR the Debian mirror (default: the first one in this machine's apt sources)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
deb=${1:-}
if [[ -z $deb ]]; then
  deb=$(ls -t "$here"/../build-deb/korvane-tessaly_*.deb 2>/dev/null | head -n 1 || true)
fi
[[ -f $deb ]] || { echo "check-deb: no package (run make deb first, or name one)" >&2; exit 2; }
((EUID == 0)) || { echo "check-deb: needs root (debootstrap, chroot, mount)" >&2; exit 2; }

root=${KT_ROOT:-/var/tmp/kt-root}
base="$root.base.tar"
mirror=${KT_MIRROR:-$({ grep -hoE '^(URIs:|deb) +https?://[^ ]+' /etc/apt/sources.list \
  /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
  grep -v security | awk '{print $2}' | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}

# shellcheck source=scripts/apt-install.sh
source "$here/apt-install.sh"
# ffmpeg makes the test clip and reads the root's screen back.
apt_install check-deb debootstrap lintian ffmpeg

step() { echo "check-deb: $*"; }
fail() {
  echo "check-deb: FAILED: $*" >&2
  exit 1
}

# Warnings kept, each with its reason ([tag]="why"); any other warning, and any error, fails the
# check. None is kept today.
declare -A kept_warnings=()
step "lintian $(basename "$deb")"
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[[ -z $lint ]] || echo "$lint"
unexpected=""
while read -r severity _ tag _; do
  case $severity in
    E:) unexpected+=" $tag (error)" ;;
    W:) [[ -n ${kept_warnings[$tag]:-} ]] || unexpected+=" $tag" ;;
  esac
done <<<"$lint"
[[ -z $unexpected ]] || fail "lintian:$unexpected"
for tag in "${!kept_warnings[@]}"; do
  if grep -q "^W: .* $tag" <<<"$lint"; then step "lintian warning kept: $tag: ${kept_warnings[$tag]}"; fi
done

unmount() {
  for m in proc dev/pts dev sys; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m" || true
  done
}
trap unmount EXIT

if [[ ! -f $base ]]; then
  step "making a minimal Debian 12 in $root from $mirror (once; kept as $base)"
  unmount
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  tar -C "$root" -cf "$base.part" .
  mv "$base.part" "$base"
fi

step "laying a clean root from $base"
unmount
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --bind /sys "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

before=$(in_root dpkg-query -W -f='${Package}\n' | sort)
in_root apt-get update -q
step "apt install ./$name"
in_root apt-get install -y -q "/tmp/$name"
step "korvane-tessaly --version"
version=$(in_root korvane-tessaly --version)
echo "$version"
[[ $version == *"Korvane Tessaly"* ]] || { echo "check-deb: unexpected --version output" >&2; exit 1; }
in_root korvane-tessaly --write-fixtures /tmp/fixtures >/dev/null
files=$(in_root dpkg -L korvane-tessaly)
for f in /usr/bin/korvane-tessaly /usr/share/applications/korvane-tessaly.desktop \
  /usr/share/icons/hicolor/scalable/apps/korvane-tessaly.svg \
  /usr/lib/systemd/user/korvane-tessaly.service \
  /usr/share/korvane-tessaly/fixtures/Korvane-Tessaly.qxf; do
  grep -qx "$f" <<<"$files" || { echo "check-deb: $f is not in the package" >&2; exit 1; }
done
# Every library the program links against resolves inside the clean root.
if in_root ldd /usr/bin/korvane-tessaly | grep 'not found'; then
  echo "check-deb: libraries missing" >&2
  exit 1
fi
in_root test -e /usr/lib/x86_64-linux-gnu/libvlc.so.5
in_root test -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so
in_root test -e /usr/share/doc/korvane-tessaly/copyright
in_root test -e /usr/share/doc/korvane-tessaly/changelog.gz
in_root artnet-send --help >/dev/null

# The installed player plays a clip: a user of its own, its default folders, a virtual display
# whose screen the host reads back (Xvfb -fbdir), and the installed artnet-send as the desk.
step "playing a clip as an unprivileged user on Xvfb with openbox"
in_root apt-get install -y -q --no-install-recommends xvfb openbox x11-utils
in_root useradd --create-home --shell /bin/sh kt-show
port=$((20000 + RANDOM % 20000))
home=$root/home/kt-show
mkdir -p "$home/Videos/Korvane Tessaly" "$home/.config/korvane-tessaly" "$root/tmp/kt-fb"
printf '[an]\nport=%s\n' "$port" >"$home/.config/korvane-tessaly/korvane-tessaly.ini"
ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x00c000:s=640x360:r=25:d=60 \
  -c:v libx264 -pix_fmt yuv420p "$home/Videos/Korvane Tessaly/1.mp4"
in_root chown -R kt-show:kt-show /home/kt-show /tmp/kt-fb
cat >"$root/tmp/kt-play.sh" <<'PLAY'
#!/bin/sh
# As the user: the display, its window manager and the player, each pid in /tmp/kt-fb.
Xvfb -displayfd 3 -fbdir /tmp/kt-fb -screen 0 1280x720x24 -nolisten tcp -noreset 3>/tmp/kt-fb/display \
  2>/tmp/kt-fb/xvfb.log &
echo $! >/tmp/kt-fb/xvfb.pid
i=0
until grep -q '[0-9]' /tmp/kt-fb/display 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 200 ] || exit 1; sleep 0.1
done
export DISPLAY=":$(tr -dc 0-9 </tmp/kt-fb/display)"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
openbox --sm-disable >/tmp/kt-fb/openbox.log 2>&1 &
echo $! >/tmp/kt-fb/openbox.pid
sleep 1
korvane-tessaly >/tmp/kt-fb/player.log 2>&1 &
echo $! >/tmp/kt-fb/player.pid
wait $!
echo $? >/tmp/kt-fb/player.status
PLAY
chmod 755 "$root/tmp/kt-play.sh"
as_user() { chroot --userspec=kt-show:kt-show "$root" env -i PATH=/usr/bin:/bin HOME=/home/kt-show \
  USER=kt-show LANG=C.UTF-8 "$@"; }
as_user /tmp/kt-play.sh &
stop_play() {
  for p in player openbox xvfb; do
    [[ -f $root/tmp/kt-fb/$p.pid ]] && kill "$(cat "$root/tmp/kt-fb/$p.pid")" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
# The mean colour of the middle of the root's screen, as "R G B".
centre() {
  ffmpeg -nostdin -loglevel error -f xwd_pipe -i "$root/tmp/kt-fb/Xvfb_screen0" \
    -vf crop=40:40:620:340,scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 - 2>/dev/null |
    od -An -tu1 | tr -s ' ' | sed 's/^ //'
}
green() { read -r r g b <<<"$(centre)" && ((g > 150 && r < 80 && b < 80)); }
deadline=$((SECONDS + 120))
until [[ -s $root/tmp/kt-fb/player.pid ]] && green; do
  if ((SECONDS > deadline)); then
    cat "$root"/tmp/kt-fb/*.log >&2 || true
    stop_play
    fail "the installed player did not show the clip's green (centre: $(centre))"
  fi
  as_user artnet-send --port "$port" 1 0 0 255 0 0 0 >/dev/null 2>&1 || true
  sleep 0.2
done
step "the installed player shows the clip's green (centre: $(centre)), driven by artnet-send"
# A stop from outside (a shutdown) closes it cleanly.
kill -TERM "$(cat "$root/tmp/kt-fb/player.pid")"
deadline=$((SECONDS + 30))
until [[ -s $root/tmp/kt-fb/player.status ]]; do
  ((SECONDS < deadline)) || { stop_play; fail "the player did not end on SIGTERM"; }
  sleep 0.1
done
status=$(cat "$root/tmp/kt-fb/player.status")
stop_play
((status == 0)) || fail "the player ended with status $status on SIGTERM"
step "SIGTERM closed it with status 0"
in_root userdel --remove kt-show 2>/dev/null || true
in_root apt-get purge -y -q xvfb openbox x11-utils >/dev/null

step "apt purge korvane-tessaly, then autoremove"
in_root apt-get purge -y -q korvane-tessaly
in_root apt-get autoremove --purge -y -q
left=""
for f in $files; do
  [[ -f $root$f ]] && left+=" $f"
done
[[ -z $left ]] || { echo "check-deb: left behind after purge:$left" >&2; exit 1; }
if in_root dpkg-query -W -f='${db:Status-Status}' korvane-tessaly 2>/dev/null | grep -qv not-installed; then
  echo "check-deb: korvane-tessaly is still known to dpkg after purge" >&2
  exit 1
fi
# autoremove keeps what the clean root's own packages recommend (apt: ca-certificates, perl...):
# listed, not a failure.
after=$(in_root dpkg-query -W -f='${Package}\n' | sort)
kept=$(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')
[[ -z $kept ]] || step "kept by apt as recommended by the base system: $kept"
step "PASS: $name linted, installed, played a clip (artnet-send, Xvfb) and was removed cleanly on a clean Debian 12 root"
