#!/usr/bin/env bash
# Builds, then saves pictures of both windows, with a few commands sent, to docs/images/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
dbus-run-session -- /usr/bin/python3 scripts/screenshots.py \
  build/server/server build/client/client docs/images
