"""The built server under hostile peers and closed under load, and the client pressed
while the server goes away: what only the real programs can show (their memory, their
exit, their windows). The full hostile-peer plan, with a well-behaved peer that must lose
nothing, is the in-process HostilePeersTest. Each test adds its figures to the file named
by RELIABILITY_STATS for the reliability summary, before it asserts anything."""

import errno
import os
import random
import socket
import threading
import time

from accessibility import click, log_lines, text_of
from programs import CONNECTED, DISCONNECTED, answer_box, assert_no_box, expect_one_box, \
    main_window, open_boxes, running, running_server, socket_error, wait_for_box, widgets
from waiting import wait_until
from wire import VECTOR, connect, encode_message, leave, reset, sees_closed


def record(**figures):
    path = os.environ.get("RELIABILITY_STATS")
    if path:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as out:
            for key, value in figures.items():
                out.write(f"{key} {value}\n")


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def add(self, key, n=1):
        with self.lock:
            self.values[key] = self.values.get(key, 0) + n


def run_threads(workers, timeout=240):
    """Runs each worker on its own thread; returns what went wrong, in words."""
    errors = []

    def guarded(work):
        try:
            work()
        except Exception as error:  # noqa: BLE001 - reported by the test
            errors.append(f"{work.__name__}: {error!r}")
    threads = [threading.Thread(target=guarded, args=(w,), daemon=True) for w in workers]
    for t in threads:
        t.start()
    deadline = time.monotonic() + timeout
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    errors += [f"{w.__name__}: did not finish in time" for w, t in zip(workers, threads) if t.is_alive()]
    return errors


def test_memory_comes_back_after_hostile_peers_and_the_server_serves_on(server):
    counts = Counter()

    # A first round of ordinary traffic, so that the baseline includes warmed-up buffers.
    with connect() as warm:
        warm.sendall(encode_message("热身", "127.0.0.1", "x"))
        warm.shutdown(socket.SHUT_WR)
        assert sees_closed(warm)
    server.log.expect(CONNECTED, "热身", "127.0.0.1", "x", DISCONNECTED)
    counts.add("connections")
    baseline = rss_kib(server.program.pid)

    def hostile(data, leaving="wait"):
        sock = connect()
        counts.add("connections")
        counts.add("hostile_inputs")
        sock.sendall(data)
        leave(sock, leaving)

    def broken():
        half = VECTOR[:9]
        hostile(half, "close")
        hostile(half, "reset")
        hostile(b"\xff\xff\xff\xff")  # a count of 4 GiB
        rng = random.Random(7788)
        for _ in range(100):
            hostile(rng.randbytes(rng.randrange(1, 4096)) + b"\xff" * 12)

    def churn():
        for _ in range(2000):
            connect().close()
            counts.add("connections")

    def crowd():
        """Many peers at once, each in the middle of a message, so that each has its
        thread and its buffer."""
        peers = []
        try:
            for i in range(1000):
                peers.append(connect())
                counts.add("connections")
                counts.add("hostile_inputs")
                peers[-1].sendall(VECTOR[:5 + i % 20])
        finally:
            for p in peers:
                reset(p)

    errors = run_threads([broken, churn, crowd])
    total = counts.values["connections"]
    try:
        lines = wait_until(lambda: log_lines(server.log_node).count(DISCONNECTED) == total
                           and log_lines(server.log_node), 60,
                           f"{total} connections logged as closed")
    finally:
        record(hostile_inputs=counts.values["hostile_inputs"], connections=total)
    assert not errors, errors
    assert lines.count(CONNECTED) == total

    # Threads and buffers of the hostile peers are gone; allow for the grown log and the
    # allocator's retained pages.
    try:
        wait_until(lambda: rss_kib(server.program.pid) <= baseline + 32 * 1024, 20,
                   "the server's memory to come back")
    finally:
        print(f"VmRSS before {baseline} KiB, after {rss_kib(server.program.pid)} KiB")

    with connect() as good:
        good.sendall(encode_message("之后", "127.0.0.1", "ok"))
        wait_until(lambda: log_lines(server.log_node)[-4:] == [CONNECTED, "之后", "127.0.0.1", "ok"],
                   15, "a command after the hostile peers")


def test_closing_the_window_under_load_exits_0_and_closes_every_peer(desktop, server_bin):
    rounds, peers_per_round = 20, 200
    slowest, survived = 0.0, 0
    try:
        for round_ in range(rounds):
            with running_server(desktop, server_bin) as server:
                took = close_under_load(server, round_, peers_per_round)
            slowest = max(slowest, took)
            survived += 1
    finally:
        print(f"{survived} shutdowns, slowest exit {slowest:.2f} s")
        record(shutdowns=survived, connections=survived * peers_per_round)


def close_under_load(server, round_, peer_count):
    """Closes the window while peers wait in the middle of messages and one floods it;
    returns how long the program took to exit."""
    peers = []
    try:
        peers = [connect() for _ in range(peer_count - 1)]
        for i, peer in enumerate(peers[:50]):
            peer.sendall(VECTOR[:5 + i % 20])  # in the middle of a message
        wait_until(lambda: log_lines(server.log_node).count(CONNECTED) >= len(peers),
                   30, f"{len(peers)} connections logged")

        flood = connect(timeout=5)
        stop, flooding = threading.Event(), threading.Event()
        ending = []

        def flat_out():
            batch = VECTOR * 1000
            try:
                while not stop.is_set():
                    flood.sendall(batch)
                    flooding.set()
            except OSError as error:  # a timeout too: the connection was left hanging
                ending.append(error)
            finally:
                flooding.set()
                flood.close()
        sender = threading.Thread(target=flat_out, daemon=True)
        sender.start()
        assert flooding.wait(10), "the flooding peer could not send"

        server.program.close_window("Form1")
        started = time.monotonic()
        # A bound against a hang only: how fast it closes is measured by the benchmark.
        code = server.program.wait_exit(timeout=10)
        took = time.monotonic() - started
        stop.set()
        sender.join(10)
        assert code == 0, f"round {round_}: exit code {code}"
        assert not sender.is_alive() and ending, "the flooding peer was never stopped"
        assert not isinstance(ending[0], socket.timeout), \
            f"round {round_}: the flooding peer was left with an open connection"
        for i, peer in enumerate(peers):
            assert sees_closed(peer, timeout=5), f"round {round_}: peer {i} was left open"
        return took
    finally:
        for peer in peers:
            peer.close()


def test_client_pressed_quickly_while_the_server_closes_shows_the_error_and_lives_on(
        desktop, server_bin, client_bin):
    with running_server(desktop, server_bin) as server:
        # The window is there once the server listens; only then may the client connect.
        with running(desktop, client_bin) as client:
            server.log.expect(CONNECTED)
            text, button = widgets(main_window(client))
            lost = socket_error(errno.EPIPE, errno.ECONNRESET)

            # Presses one after another, each as soon as the last was handled, with the
            # server closing after the third; they go on until the client shows an error.
            for i in range(50):
                click(button)
                if i == 2:
                    server.program.close_window("Form1")
                if open_boxes(client):
                    break
            expect_one_box(client, lost)
            assert server.program.wait_exit(timeout=10) == 0

            # Still running and answering: the next press is refused the same way.
            assert client.proc.poll() is None, "the client died"
            click(button)
            answer_box(client, wait_for_box(client), lost)
            assert_no_box(client)
            assert text_of(text) == ""
            client.close_window("Form1")
            assert client.wait_exit(timeout=10) == 0
