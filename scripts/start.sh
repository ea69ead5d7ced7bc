#!/usr/bin/env bash
# Starts the built server and then the client on this desktop, and waits for both.
#   start.sh [BUILD_DIR]   the build with server/server and client/client in it
#                          (default: build-run/, where scripts/run.sh builds them)
# Close the client's window first to see its disconnection in the server's log; the
# script ends once the server's window is closed too. Ctrl+C closes both programs, each
# as its close button does. Exits with 0 when both ended with 0, else with the server's
# code or, if that is 0, the client's.
set -euo pipefail

build_dir=${1:-"$(dirname "$0")/../build-run"}
server_bin=$build_dir/server/server
client_bin=$build_dir/client/client
for bin in "$server_bin" "$client_bin"; do
  if [ ! -x "$bin" ]; then
    echo "start.sh: $bin is missing: build it first (bash scripts/run.sh)" >&2
    exit 1
  fi
done
if ! command -v ss >/dev/null; then
  echo "start.sh: needs ss (Debian package iproute2) to see when the server listens" >&2
  exit 1
fi

# Ctrl+C sends SIGINT to the whole foreground process group: this script, the client and
# the server. They close on it; the script only notes it, and goes on waiting for them.
# A script started with SIGINT ignored (nohup) cannot trap it, and passes that on.
sigint_ignored=0
[ "$(trap -p INT)" != "trap -- '' SIGINT" ] || sigint_ignored=1
interrupted=0
trap 'interrupted=1' INT

# A background job of a script starts with SIGINT ignored, and the programs keep ignoring
# a signal that they were started to ignore (as nohup expects): give the server SIGINT as
# this script got it, so that Ctrl+C reaches it as it reaches the client.
if [ "$sigint_ignored" -eq 1 ]; then
  "$server_bin" &
else
  env --default-signal=INT "$server_bin" &
fi
server=$!

# Waits for the server to end, through every Ctrl+C (a trapped signal interrupts `wait`;
# bash keeps the exit code of a process it has already waited for), into server_code.
wait_for_server() {
  while :; do
    interrupted=0
    server_code=0
    wait "$server" || server_code=$?
    [ "$interrupted" -eq 1 ] || return 0
  done
}

# The client connects once, as it starts, to 127.0.0.1: start it once this server listens
# on IPv4. If another program holds the port, the server shows why and ends.
listening() {
  [[ "$(ss -Hltnp4 'sport = :7788')" == *"pid=$server,"* ]]
}
until listening; do
  if [ "$interrupted" -eq 1 ]; then
    # Ctrl+C before the server listened: it closes too, and the client is not started.
    wait_for_server
    exit "$server_code"
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    wait_for_server
    echo "start.sh: the server ended (code $server_code) before it listened on port 7788;" \
      "the client was not started" >&2
    holder=$(ss -Hltnp 'sport = :7788' || true)
    [ -z "$holder" ] || echo "start.sh: port 7788 is taken: $holder" >&2
    exit $((server_code == 0 ? 1 : server_code))
  fi
  sleep 0.1
done

client_code=0
"$client_bin" || client_code=$?
wait_for_server
if [ "$server_code" -ne 0 ]; then
  echo "start.sh: the server ended with code $server_code" >&2
  exit "$server_code"
fi
if [ "$client_code" -ne 0 ]; then
  echo "start.sh: the client ended with code $client_code" >&2
fi
exit "$client_code"
