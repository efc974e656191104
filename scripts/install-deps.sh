#!/bin/bash
# Installs every Debian package the build, the tests and the programs use. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  zlib1g-dev libsqlite3-dev libssl-dev libsodium-dev libsystemd-dev libblkid-dev
  nasm libunicorn-dev dosfstools binutils-mingw-w64-x86-64 systemd
  e2fsprogs mount util-linux
  python3 python3-pefile python3-impacket python3-olefile tshark iputils-ping
  libzip-dev libbz2-dev liblzma-dev zip unzip bzip2 xz-utils mpack sharutils libpff-dev libbfio-dev pff-tools pst-utils
  libncurses-dev tmux iproute2
  libcurl4-openssl-dev openssl python3-pyftpdlib python3-aiosmtpd xdg-utils
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xvfb xdotool qt6-multimedia-dev sox
  shared-mime-info
  aide
  poppler-utils xclip openbox imagemagick libx11-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  # tshark asks whether non-root users may capture; the default answer is fine.
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
