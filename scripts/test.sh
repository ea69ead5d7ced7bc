#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, window and end to end,
# then the reliability run (scripts/reliability.sh: fuzzing, sanitizers, hostile peers,
# shutdown under load, environment faults). The reliability run runs even when the main
# tests failed; a failed run ends with a line naming the parts that failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
if ! bash scripts/build.sh; then
  echo "test.sh: failed: build" >&2
  exit 1
fi
failed=()
ctest --test-dir build --output-on-failure --timeout 600 -LE reliability ||
  failed+=("main tests (ctest)")
bash scripts/reliability.sh || failed+=("reliability run")
if [ "${#failed[@]}" -ne 0 ]; then
  list="$(printf '%s, ' "${failed[@]}")"
  echo "test.sh: failed: ${list%, }" >&2
  exit 1
fi
