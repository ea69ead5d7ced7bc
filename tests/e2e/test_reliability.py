"""The built server under hostile peers and closed under load: the well-behaved peer
loses nothing, every connection is closed, and memory comes back. Each test adds its
figures to the file named by RELIABILITY_STATS for the reliability summary."""

import errno
import os
import random
import re
import socket
import threading
import time

import pytest

from desktop import find_widget, text_of, wait_until
from wire import encode_message, reset, sees_closed

PORT = 7788
GOOD_NAME = "守规矩的"


def record(**figures):
    path = os.environ.get("RELIABILITY_STATS")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            for key, value in figures.items():
                out.write(f"{key} {value}\n")


def connect(timeout=10):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def log_lines(node):
    return text_of(node).split("\n")


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def add(self, key, n=1):
        with self.lock:
            self.values[key] = self.values.get(key, 0) + n


def run_threads(workers, timeout=240):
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
    assert not any(t.is_alive() for t in threads), "a peer did not finish in time"
    assert not errors, errors


@pytest.fixture
def server(desktop, server_bin):
    program = desktop.launch(server_bin)
    try:
        yield program
    finally:
        program.stop()
        print(f"--- output of {program.name} ---\n{program.output()}")  # shown on failure


def test_hostile_peers_cost_the_good_peer_nothing_and_memory_comes_back(server):
    log = find_widget(server.window("Form1"), "text")
    counts = Counter()

    # A first round of ordinary traffic, so that the baseline includes warmed-up buffers.
    with connect() as warm:
        warm.sendall(encode_message("热身", "127.0.0.1", "x"))
        warm.shutdown(socket.SHUT_WR)
        assert sees_closed(warm)
    wait_until(lambda: "客户端断开:127.0.0.1" in log_lines(log), 15, "the warm-up peer's close")
    counts.add("connections")
    baseline = rss_kib(server.pid)

    hostile_done = threading.Event()

    def hostile(data, leaving="wait"):
        sock = connect()
        counts.add("connections")
        counts.add("hostile_inputs")
        sock.sendall(data)
        if leaving == "close":
            sock.close()
        elif leaving == "reset":
            reset(sock)
        else:
            assert sees_closed(sock), f"the server kept a connection that sent {data[:16].hex()}"
            sock.close()

    def drip():
        sock = connect()
        counts.add("connections")
        counts.add("hostile_inputs")
        for byte in encode_message("慢", "10.0.0.1", "drip"):
            sock.sendall(bytes([byte]))
            time.sleep(0.05)
        sock.shutdown(socket.SHUT_WR)
        assert sees_closed(sock)
        sock.close()

    def broken():
        half = encode_message("半", "1.1.1.1", "half")[:9]
        hostile(half, "close")
        hostile(half, "reset")
        hostile(b"\xff\xff\xff\xff")  # a count of 4 GiB
        hostile(bytes.fromhex("00000002c0af") + encode_message("", "", "")[:8])  # overlong form
        hostile(bytes.fromhex("00000003eda080") + bytes(8))  # a surrogate
        rng = random.Random(7788)
        for _ in range(100):
            hostile(rng.randbytes(rng.randrange(1, 4096)) + b"\xff" * 12)

    def idle():
        sock = connect()
        counts.add("connections")
        counts.add("hostile_inputs")
        hostile_done.wait(240)
        sock.close()

    def churn():
        for _ in range(2000):
            connect().close()
            counts.add("connections")

    def crowd():
        peers = []
        try:
            for _ in range(1000):
                peers.append(connect())
                counts.add("connections")
            time.sleep(0.5)
        finally:
            for p in peers:
                p.close()

    commands = 300

    def good():
        sock = connect()
        counts.add("connections")
        for i in range(commands):
            sock.sendall(encode_message(GOOD_NAME, "127.0.0.1", f"n={i}"))
            time.sleep(0.01)
        sock.shutdown(socket.SHUT_WR)
        assert sees_closed(sock)
        sock.close()

    def hostile_group():
        try:
            run_threads([drip, broken, churn, crowd])
        finally:
            hostile_done.set()

    run_threads([hostile_group, idle, good])

    total = counts.values["connections"]

    def all_closed():
        lines = log_lines(log)
        return lines.count("客户端断开:127.0.0.1") == total and lines
    lines = wait_until(all_closed, 60, f"{total} connections logged as closed")
    assert lines.count("客户端连接:127.0.0.1") == total
    assert "drip" in lines
    seen = [lines[i + 2] for i in range(len(lines) - 2) if lines[i] == GOOD_NAME]
    assert seen == [f"n={i}" for i in range(commands)]

    # Threads and buffers of the hostile peers are gone; allow for the grown log and
    # the allocator's retained pages.
    def back_near_baseline():
        return rss_kib(server.pid) <= baseline + 32 * 1024
    try:
        wait_until(back_near_baseline, 20, "the server's memory to come back")
    finally:
        print(f"VmRSS before {baseline} KiB, after {rss_kib(server.pid)} KiB")
    record(hostile_inputs=counts.values["hostile_inputs"], connections=total,
           commands_lost=commands - len(seen))


def test_closing_the_window_under_load_exits_0_and_closes_every_peer(desktop, server_bin):
    vector = encode_message("命令1", "192.168.1.5", "112233")
    rounds, peers_per_round = 20, 200
    slowest = 0.0
    for round_ in range(rounds):
        program = desktop.launch(server_bin)
        peers = []
        try:
            log = find_widget(program.window("Form1"), "text")
            peers = [connect() for _ in range(peers_per_round - 1)]
            for i, peer in enumerate(peers[:50]):
                peer.sendall(vector[:5 + i % 20])  # in the middle of a message
            wait_until(lambda: log_lines(log).count("客户端连接:127.0.0.1") >= len(peers),
                       30, f"{len(peers)} connections logged")

            flood = connect(timeout=5)
            stop = threading.Event()
            ending = []

            def flat_out():
                batch = vector * 1000
                try:
                    while not stop.is_set():
                        flood.sendall(batch)
                except OSError as error:  # a timeout too: the connection was left hanging
                    ending.append(error)
                finally:
                    flood.close()
            sender = threading.Thread(target=flat_out, daemon=True)
            sender.start()
            time.sleep(0.2)

            program.close_window("Form1")
            started = time.monotonic()
            # A bound against a hang only: how fast it closes is measured by the benchmark.
            code = program.wait_exit(timeout=10)
            took = time.monotonic() - started
            slowest = max(slowest, took)
            stop.set()
            sender.join(10)
            assert code == 0, f"round {round_}: exit code {code}\n{program.output()}"
            assert not sender.is_alive() and ending, "the flooding peer was never stopped"
            assert not isinstance(ending[0], socket.timeout), \
                f"round {round_}: the flooding peer was left with an open connection"
            for i, peer in enumerate(peers):
                assert sees_closed(peer, timeout=5), f"round {round_}: peer {i} was left open"
        finally:
            for peer in peers:
                peer.close()
            program.stop()
    print(f"{rounds} shutdowns, slowest exit {slowest:.2f} s")
    record(shutdowns=rounds, connections=rounds * peers_per_round)


def test_client_pressed_quickly_while_the_server_closes_shows_the_error_and_lives_on(
        desktop, server_bin, client_bin):
    from test_client import running
    with running(desktop, server_bin) as server_program:
        # The window is there once the server listens; only then may the client connect.
        log = find_widget(server_program.window("Form1"), "text")
        with running(desktop, client_bin) as client:
            wait_until(lambda: log_lines(log) == ["客户端连接:127.0.0.1"], 15,
                       "the client's connection")
            presses_until_the_error_shows(server_program, client)


def presses_until_the_error_shows(server_program, client):
    from test_client import TITLE, answer_box, assert_no_box, open_boxes, press, socket_error, widgets
    lost = socket_error(errno.EPIPE, errno.ECONNRESET)
    text, button = widgets(client.window("Form1"))

    # Presses about as fast as they stay separate clicks, with the server closing
    # after the third; they go on until the client shows an error.
    boxes = []
    for i in range(30):
        press(button)
        if i == 2:
            server_program.close_window("Form1")
        time.sleep(0.2)
        boxes = open_boxes(client)
        if boxes:
            break
    assert boxes, "no error box after 30 presses with the server gone"
    assert server_program.wait_exit(timeout=10) == 0
    # A press already on its way may bring a second box of the same kind.
    for _ in range(3):
        boxes = open_boxes(client)
        if not boxes:
            break
        message = find_widget(boxes[0], "label").name
        assert boxes[0].name == TITLE and re.fullmatch(lost, message), (boxes[0].name, message)
        press(find_widget(boxes[0], "push button", "OK"))
        time.sleep(1.0)
    assert_no_box(client)

    assert client.proc.poll() is None, "the client died"
    press(button)
    box = wait_until(lambda: open_boxes(client), 15, "the error box for the next press")[0]
    answer_box(client, box, lost)
    assert text_of(text) == ""
    client.close_window("Form1")
    assert client.wait_exit(timeout=10) == 0
