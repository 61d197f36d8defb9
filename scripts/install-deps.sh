#!/usr/bin/env bash
# Installs every Debian package needed to build Ombrexa and run its tests.
# Idempotent: packages already installed are left as they are.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root" >&2
  exit 1
fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # libraries of the deliverables
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools qttools5-dev qttranslations5-l10n libqt5dbus5 libqt5network5 libqt5svg5
  libboost-thread-dev libboost-system-dev libboost-chrono-dev libboost-locale-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev libpcre3-dev
  libmagic-dev libmagic-mgc libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  libudev-dev libcups2-dev libdbus-1-dev libx11-dev libjsoncpp-dev libtinyxml-dev
  libuchardet-dev libarchive-dev librevenge-dev libvisio-dev libexttextcat-dev
  p7zip-full
  # the Debian package (cpack -G DEB) and its maintainer scripts
  dpkg-dev file init-system-helpers
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libqt5test5
  sqlite3 openssl ca-certificates python3 python3-pyftpdlib python3-dbusmock python3-stdnum python3-crcmod
  python3-docx python3-openpyxl python3-xlwt python3-reportlab img2pdf curl python3-requests
  python3-cryptography strace
  poppler-utils zip unzip tar gzip libarchive-tools
  imagemagick fonts-dejavu-core
  dbus dbus-x11 cups cups-bsd nftables iproute2 util-linux e2fsprogs dosfstools
  xvfb xclip xdotool libxi-dev procps psmisc
  # the notifier's tray host, screenshots and its Arial-metric face
  trayer imagemagick fonts-liberation2
  umockdev libumockdev-dev
  # the webcam-driver command path (/usr/sbin/modprobe) the device checker runs
  kmod
  # services and programs the daemon and the notifier call at run time (the
  # package's Depends; its install tests install it on this machine's list)
  udisks2 bluez network-manager modemmanager dmidecode cups-daemon xdg-utils
)

# node and npm run the npm package the UK bank-account checks are compared
# with; a node of another origin (with its own npm) is kept.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
