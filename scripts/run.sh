#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server and then the client on this
# desktop. Close the client's window first to see its disconnection in the server's log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/server/server &
server=$!
# The client connects once, at start-up: wait until the server listens (at most 10 s).
for _ in $(seq 100); do
  ss -Hltn 'sport = :7788' | grep -q . && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
build/client/client || true
wait "$server"
