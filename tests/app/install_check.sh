#!/usr/bin/env bash
# Installs the build into a temporary prefix, validates the launcher and the
# AppStream metadata, then starts the installed window once: it must find its
# language files in the data folder and keep the user's files in the XDG
# folders, writing nothing beside the program.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
id=example.ardenvale.Ardenvale

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/ardenvale bin/ardenvale-cli share/ardenvale/Languages/English.isl \
         share/ardenvale/Languages/Chinese.isl share/ardenvale/Templates \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
grep -q '^MimeType=.*image/png;.*image/tiff;' "$prefix/share/applications/$id.desktop" ||
  { echo "the launcher offers no image types"; exit 1; }
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"

home=$tmp/home
mkdir -p "$home/Pictures" "$tmp/run"
chmod 700 "$tmp/run"
env -u ARDENVALE_HOME HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/run" QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/ardenvale" &
pid=$!
# The window is up once it has made its cache folder.
for _ in $(seq 100); do
  [ -d "$home/.cache/ardenvale/Temp" ] && break
  sleep 0.1
done
sleep 1
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
# A termination signal closes the window normally: 128 + SIGTERM.
[ "$status" -eq 143 ] || { echo "the installed window ended with $status"; exit 1; }
ini=$home/.config/ardenvale/Convert.ini
[ -f "$ini" ] || { echo "no settings in the configuration folder"; exit 1; }
# The English language file was found: its name is the stored language.
grep -q '^Default=English' "$ini" || { echo "language not read from the data folder"; cat "$ini"; exit 1; }
[ -d "$home/.cache/ardenvale/Temp" ] || { echo "no cache folder"; exit 1; }
if find "$prefix" -name 'Convert.ini' -o -name 'DPath.his' -o -name 'Temp' | grep -q .; then
  echo "user files were written into the installation"; exit 1
fi
echo "installed, validated and started from $prefix"
