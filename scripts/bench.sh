#!/usr/bin/env bash
# Installs what is missing, builds, and runs every benchmark (a few minutes on 2 cores).
# Nothing else may listen on port 7788 meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/bench/server_bench
build/bench/log_view_bench
bash bench/startup.sh build/server/server
dbus-run-session -- /usr/bin/python3 -B bench/window_answers.py build/server/server
