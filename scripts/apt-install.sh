# shellcheck shell=bash
# Sourced by the install scripts: apt_install TAG PACKAGE... installs those not yet installed,
# as root or through sudo; sets APT_INSTALLED to the packages it installed.
apt_install() {
  local tag=$1
  shift
  local missing=() status p
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$p")
  done
  # shellcheck disable=SC2034 # read by the caller
  APT_INSTALLED=("${missing[@]}")
  ((${#missing[@]})) || return 0
  echo "$tag: installing ${missing[*]}"
  local sudo=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "$tag: not root and sudo is not installed; install as root: ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}
