"""How long the server's window takes to answer while peers load it, as a person with a
screen reader runs it: the built `server` on Xvfb with the accessibility bus, pinged as a
window manager does (_NET_WM_PING every 20 ms) and asked for the log's length through the
bus every 20 ms. Prints the longest wait of each under a storm of long fields and a flood
of short commands, beside the same window idle in the same run.

Run: dbus-run-session -- /usr/bin/python3 bench/window_answers.py PATH_TO_SERVER
Needs port 7788 free. About a minute."""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from accessibility import character_count  # noqa: E402
from desktop import new_desktop  # noqa: E402
from programs import running_server  # noqa: E402
from waiting import wait_until  # noqa: E402
from wire import MAX_FIELD_BYTES, VECTOR, connect, encode_message, sees_closed  # noqa: E402
from xwindows import PingProbe  # noqa: E402

IDLE_SECONDS = 3
STORM_PEERS = 60
FLOOD_PEERS, FLOOD_SECONDS = 8, 10
EVERY = 0.02


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def at_rest(pid, since):
    """Whether the server used under a twentieth of a core over the last half second: its
    window's thread works flat out while lines are left to show."""
    now = (time.monotonic(), cpu_seconds(pid))
    rested = since[0] and (now[1] - since[1]) / (now[0] - since[0]) < 0.05
    return rested, now


def storm(peer):
    # U+0080 shows as "⟨U+0080⟩": 1 MiB of it makes 4 Mi characters. One call a message.
    field = "\x80" * (MAX_FIELD_BYTES // 2)
    peer.sendall(encode_message(field, field, field))


def flood(peer):
    batch = VECTOR * (65536 // len(VECTOR))
    stop_at = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < stop_at:
        peer.sendall(batch)


def measure(server, desktop, peers, send):
    """Runs `send` on `peers` connections (none: the window idle for IDLE_SECONDS) until the
    server has shown everything; returns the longest wait for the bus and for a ping."""
    sockets = [connect() for _ in range(peers)]
    slowest = 0.0

    def run(peer):
        send(peer)
        peer.shutdown(socket.SHUT_WR)
        sees_closed(peer, timeout=300)
    threads = [threading.Thread(target=run, args=(s,), daemon=True) for s in sockets]
    pid = server.program.pid
    with PingProbe(desktop.display, pid, "Form1", every=EVERY) as ping:
        for t in threads:
            t.start()
        ends, since, rested = time.monotonic() + IDLE_SECONDS, (0, 0), False
        while any(t.is_alive() for t in threads) or not rested or time.monotonic() < ends:
            started = time.perf_counter()
            character_count(server.log_node)
            slowest = max(slowest, time.perf_counter() - started)
            time.sleep(EVERY)
            if time.monotonic() - since[0] >= 0.5:
                rested, since = at_rest(pid, since)
    for s in sockets:
        s.close()
    return slowest, ping.slowest


def main():
    server_bin = sys.argv[1] if len(sys.argv) > 1 else "build/server/server"
    desktop = new_desktop("x11").start()
    try:
        with running_server(desktop, server_bin) as server:
            wait_until(lambda: character_count(server.log_node) >= 0, 10, "the log")
            runs = (("idle", 0, None), ("storm", STORM_PEERS, storm),
                    ("flood", FLOOD_PEERS, flood))
            figures = {name: measure(server, desktop, peers, send)
                       for name, peers, send in runs}
            server.program.close_window("Form1")
            server.program.wait_exit(timeout=20)
    finally:
        desktop.stop()
    notes = {"idle": "baseline: the window idle",
             "storm": f"{STORM_PEERS} peers x three 1 MiB fields of U+0080; target <= 100",
             "flood": f"{FLOOD_PEERS} peers flat out for {FLOOD_SECONDS} s; target <= 100"}
    for name, (bus, ping) in figures.items():
        print(f"{'window.' + name + '.bus_worst':<40} {bus * 1000:14.3f} {'ms':<10} {notes[name]}")
        print(f"{'window.' + name + '.ping_worst':<40} {ping * 1000:14.3f} {'ms':<10}")


if __name__ == "__main__":
    main()
