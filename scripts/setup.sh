#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Only missing packages are installed; apt-get update runs at most once.
# Usage: scripts/setup.sh [build|test]
set -euo pipefail
mode=${1:-build}

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev liblcms2-dev
  libdeflate-dev  # the faster deflate of large PNG outputs
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk  # CJK glyphs for the built-in Chinese texts
  qt6-translations-l10n  # Qt's own dialog texts in the window's languages
  libgs-common  # its coated-press CMYK profile drives the CMYK colour transforms
  libraw-dev libwebp-dev libheif-dev libavif-dev  # camera raw, WebP, HEIF and AVIF input
)
# Independent implementations the tests compare our codecs with.
test_pkgs=(
  imagemagick netpbm libtiff-tools libjpeg-turbo-progs pngcheck gifsicle icoutils xvfb xauth
  dcmtk python3-pydicom python3-numpy  # DICOM: fixtures and reference pixels (dcmtk), tags and raw values (pydicom)
  python3-pil  # Pillow: the one independent reader of 1-bit TGA files
  libopenjp2-tools  # opj_compress, opj_decompress, opj_dump
  qpdf poppler-utils ghostscript  # oracles of the PDF and PostScript writers
  libraw-bin webp libheif-examples libavif-bin  # dcraw_emu, cwebp/dwebp, heif-enc/heif-convert, avifenc/avifdec
  gimp  # a second PSD reader (and writer of indexed PSD), run in batch mode
  fonts-dejavu-core  # the fixed font of the text watermark tests
  groff-base  # checks that the man page of ardenvale-cli renders without warnings
  desktop-file-utils appstream  # validate the installed launcher and metadata
  libvips-tools  # vips and vipsthumbnail, compared with in bench/engine/compare_streaming.sh
)

pkgs=("${build_pkgs[@]}")
[ "$mode" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
