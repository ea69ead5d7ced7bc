#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, window and end to end,
# then the reliability run (scripts/reliability.sh: fuzzing, sanitizers, hostile peers,
# shutdown under load, environment faults).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -LE reliability
bash scripts/reliability.sh
