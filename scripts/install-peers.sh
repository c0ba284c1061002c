#!/usr/bin/env bash
# Installs the peers the end-to-end tests drive: Debian's ola (olad, its command-line clients and
# its Python client, ola-python) and qlcplus (the desk that loads our fixture profile), and the
# npm packages pinned in tests/peers/package-lock.json into tests/peers/node_modules.
# Does nothing when everything is already there, so test runs can call it every time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
peers=$root/tests/peers

# Debian packages: ola, qlcplus, iproute2 for namespaces and veth, util-linux for setpriv, and
# Node.js with npm only when no node is installed at all (Debian's 18.x is new enough).
packages=(ola ola-python qlcplus iproute2 util-linux)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# shellcheck source=scripts/apt-install.sh
source "$root/scripts/apt-install.sh"
apt_install install-peers "${packages[@]}"
if ((${#APT_INSTALLED[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  # Where services run, the package starts its own olad on the machine's real network (UDP 6454
  # and 5568 on every interface). Tests start olad themselves, in a namespace: stop it, keep it off.
  if [[ " ${APT_INSTALLED[*]} " == *" ola "* ]]; then
    if [[ -d /run/systemd/system ]]; then
      "${sudo[@]}" systemctl disable --now olad >/dev/null 2>&1 || true
    else
      "${sudo[@]}" update-rc.d olad disable >/dev/null 2>&1 || true
      "${sudo[@]}" /etc/init.d/olad stop >/dev/null 2>&1 || true
    fi
  fi
fi

# npm ci empties node_modules first; skip it while the installed tree matches the lock file.
stamp=$peers/node_modules/.kt-lock.sha256
want=$(sha256sum "$peers/package-lock.json" | cut -d' ' -f1)
if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
  exit 0
fi
echo "install-peers: npm ci in tests/peers"
(cd "$peers" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error </dev/null)
echo "$want" >"$stamp"
