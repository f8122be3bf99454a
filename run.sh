#!/usr/bin/env bash
# Installs what is missing, builds the Release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "Built into build/release:"
find build/release -maxdepth 2 -type f -perm -u+x -name 'ardenvale*' -printf '  %P\n' | sort
