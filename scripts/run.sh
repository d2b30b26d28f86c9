#!/usr/bin/env bash
# Installs what is missing, builds the library in release form and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
./build/release/examples/zl_runtime_demo
