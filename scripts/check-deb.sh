#!/usr/bin/env bash
# check-deb.sh [DEB]: installs the package on a clean Debian 12 root, runs the program from it and
# removes it again, as a fresh machine would. Needs root and the Debian mirror; the first run
# downloads a minimal Debian 12 (debootstrap) and keeps it as a tarball, so later runs start from
# the same clean root without downloading it again. The package's own dependencies are downloaded
# each run. Not part of `make test`.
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
apt_install check-deb debootstrap

step() { echo "check-deb: $*"; }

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
step "PASS: $name installed, ran (--version) and was removed cleanly on a clean Debian 12 root"
