#!/usr/bin/env bash
# Installs what is missing, builds the Release build and starts the program:
# the main window when a display is available, otherwise a conversion of the
# bundled samples with the command-line front end.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

gui=build/release/app/ardenvale
cli=build/release/cli/ardenvale-cli

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$gui" ]; then
  exec "$gui" "$@"
fi

echo "No display found: converting the bundled samples with the command-line front end."
mkdir -p out
"$cli" convert samples --all-pages --format png --scale 50 -o out
echo "The converted images are in $(pwd)/out (PNG at 50 percent)."
echo "Try '$cli --help' for more."
