#!/usr/bin/env bash
# Installs what building and running the two programs needs (when missing), builds the
# server and the client alone into ./build-run, and starts them (scripts/start.sh): the
# server, then the client. Ctrl+C closes both. The tests build everything into ./build
# (scripts/build.sh); this build never touches that one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCOMMANDLINK_BUILD_BENCHMARKS=OFF -DCOMMANDLINK_PACKAGE_CHECKS=OFF
cmake --build build-run --target server client --parallel "$(nproc)"
exec bash scripts/start.sh build-run
