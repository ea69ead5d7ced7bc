"""SIGTERM, SIGINT and SIGHUP end each program as the close button of its window does:
connections closed, exit code 0, also while a message box is open."""

import contextlib
import errno
import signal
import socket

import pytest

from desktop import Log, find_widget, ipv6_loopback_available, press, wait_until
from wire import sees_closed

PORT = 7788
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
SIGNAL_IDS = [s.name for s in ENDING_SIGNALS]

# The programs keep ignoring a signal that they were started with ignored, as nohup and
# background jobs do; the programs here start with each signal at its default.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
if signal.getsignal(signal.SIGHUP) == signal.SIG_IGN:
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


@contextlib.contextmanager
def running(desktop, binary, wrapper=()):
    program = desktop.launch(binary, wrapper=wrapper)
    try:
        yield program
    finally:
        program.stop()
        print(f"--- output of {program.name} ---\n{program.output()}")  # shown on failure


def connect(host):
    return wait_until(lambda: socket.create_connection((host, PORT), timeout=10), 10,
                      f"a connection to {host} port {PORT}")


def server_log(program):
    log = Log(find_widget(program.window("Form1"), "text"))
    log.expect()
    return log


@pytest.fixture
def no_server():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(5)
        result = probe.connect_ex(("127.0.0.1", PORT))
    assert result == errno.ECONNREFUSED, f"something answers on port {PORT}; the test needs it closed"


def message_of(box):
    return find_widget(box, "label").name


def form_showing(program):
    import pyatspi  # only once the desktop is up
    return any(w.name == "Form1" and w.getState().contains(pyatspi.STATE_SHOWING)
               for w in program.top_levels())


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=SIGNAL_IDS)
def test_server_closes_every_connection_and_exits_0(desktop, server_bin, sig):
    hosts = ["127.0.0.1", "127.0.0.1"] + (["::1"] if ipv6_loopback_available() else [])
    with running(desktop, server_bin) as server:
        log = server_log(server)
        peers = []
        for host in hosts:
            peers.append(connect(host))
            log.expect(f"客户端连接:{host}")
        peers[1].sendall(bytes([0, 0, 0, 9, 0x61]))  # its thread waits in the middle of a message

        server.proc.send_signal(sig)
        assert server.wait_exit(timeout=10) == 0
        for host, peer in zip(hosts, peers):
            assert sees_closed(peer), f"the connection from {host} was left open"
            peer.close()


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=SIGNAL_IDS)
def test_client_closes_its_connection_and_exits_0(desktop, server_bin, client_bin, sig):
    with running(desktop, server_bin) as server:
        log = server_log(server)
        with running(desktop, client_bin) as client:
            client.window("Form1")
            log.expect("客户端连接:127.0.0.1")
            client.proc.send_signal(sig)
            assert client.wait_exit(timeout=10) == 0
            log.expect("客户端断开:127.0.0.1")


def test_a_signal_while_the_start_up_error_box_is_open_ends_the_client_with_0(
        desktop, client_bin, no_server):
    with running(desktop, client_bin) as client:
        box = client.alert("client")
        assert message_of(box).startswith(f"Socket Error # {errno.ECONNREFUSED}")
        assert not form_showing(client)
        client.proc.send_signal(signal.SIGTERM)
        assert client.wait_exit(timeout=10) == 0


def test_a_signal_while_a_box_of_a_press_is_open_ends_the_client_with_0(
        desktop, client_bin, no_server):
    with running(desktop, client_bin) as client:
        press(find_widget(client.alert("client"), "push button", "OK"))
        button = find_widget(client.window("Form1"), "push button", "发送")
        press(button)
        box = wait_until(lambda: next((b for b in client.top_levels()
                                       if b.getRoleName() == "alert" and message_of(b) == "Not connected."),
                                      None), 10, "the box that says the client is not connected")
        assert box.name == "client"
        client.proc.send_signal(signal.SIGINT)
        assert client.wait_exit(timeout=10) == 0


def test_a_signal_while_the_application_error_box_is_open_ends_the_server_with_1(
        desktop, server_bin):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as blocker:
        # Reuse lets the test bind past connections of earlier servers in TIME_WAIT.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", PORT))
        blocker.listen()
        with running(desktop, server_bin) as server:
            box = server.alert("Application Error")
            assert message_of(box).startswith(f"Socket Error # {errno.EADDRINUSE}")
            server.proc.send_signal(signal.SIGHUP)
            # Start-up failed, as when the box is answered.
            assert server.wait_exit(timeout=10) == 1


def test_a_signal_the_program_was_started_to_ignore_stays_ignored(desktop, server_bin):
    with running(desktop, server_bin, wrapper=("nohup",)) as server:
        log = server_log(server)
        server.proc.send_signal(signal.SIGHUP)
        # Still serving: a connection made after the signal is logged.
        peer = connect("127.0.0.1")
        log.expect("客户端连接:127.0.0.1")
        assert server.proc.poll() is None
        server.proc.send_signal(signal.SIGTERM)
        assert server.wait_exit(timeout=10) == 0
        assert sees_closed(peer)
        peer.close()
