#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on this desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/server/server
