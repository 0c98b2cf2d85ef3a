#!/usr/bin/env bash
# Sets up a Debian machine, builds Corvale Studio and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
source scripts/configure.sh
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_BUILD_TESTS=OFF -DCORVALE_BUILD_BENCH=OFF
cmake --build build --parallel "$(nproc)" --target corvale-studio corvale-bridge
exec build/corvale-studio "$@"
