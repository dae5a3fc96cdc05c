#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need that is not
# installed yet. Sourced by run.sh and test.sh.
set -euo pipefail

ORLIX_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins
  libpoppler-private-dev poppler-data libjpeg-dev
  libfreetype-dev libfontconfig-dev
  libarchive-dev libxml2-dev nettle-dev
  libwmf-dev libemf2svg-dev zlib1g-dev libpng-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # MuPDF (a static library, with what it links) for the PDF open benchmark.
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev libharfbuzz-dev
  libdjvulibre-dev
  # The slow share the responsiveness test mounts.
  libfuse3-dev
  # The start-up benchmark pings the window over X itself.
  libxcb1-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-liberation fonts-urw-base35 fonts-noto-mono
  adwaita-icon-theme
)
ORLIX_TEST_PACKAGES=(
  poppler-utils mupdf-tools qpdf ghostscript groff-base
  djvulibre-bin minidjvu pdf2djvu libgxps-utils
  imagemagick unar zip p7zip-full libgsf-bin
  python3 python3-olefile python3-fonttools python3-numpy python3-pil
  xvfb xauth xclip libglib2.0-bin gvfs dbus-daemon
  # A window manager and X pings for the responsiveness benchmark's outside
  # probe; the start-up benchmark's window manager too.
  openbox python3-xlib
  # mkfs.ext4 for the loop-mounted volumes of the trash and copy tests.
  e2fsprogs
  fuse3
  # ImageMagick's WMF delegate, which the metafile tests compare against.
  libmagickcore-6.q16-6-extra
  # Real manuals the PDF reader tests read from /usr/share/doc.
  bzip2-doc libtasn1-doc shared-mime-info fontconfig
  # desktop-file-validate for the installed desktop file.
  desktop-file-utils
  # The source format check.
  clang-format
  # Word documents made at test time: files of another program at the cache path.
  libreoffice-writer-nogui
)

orlix_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
