"""SIGTERM, SIGINT and SIGHUP end each program as the close button of its window does:
connections closed, exit code 0, also while a message box is open."""

import errno
import signal
import socket

import pytest

from accessibility import click, find_widget
from programs import CONNECTED, DISCONNECTED, TITLE, answer_box, connect_peers_one_midway, \
    form_showing, main_window, running, running_server, socket_error, wait_for_box, widgets
from wire import PORT, connect, sees_closed

ENDING_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
SIGNAL_IDS = [s.name for s in ENDING_SIGNALS]

# The programs keep ignoring a signal that they were started with ignored, as nohup and
# background jobs do; the programs here start with each signal at its default.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
if signal.getsignal(signal.SIGHUP) == signal.SIG_IGN:
    signal.signal(signal.SIGHUP, signal.SIG_DFL)


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=SIGNAL_IDS)
def test_server_closes_every_connection_and_exits_0(server, sig):
    hosts, peers = connect_peers_one_midway(server.log)

    server.program.proc.send_signal(sig)
    assert server.program.wait_exit(timeout=10) == 0
    for host, peer in zip(hosts, peers):
        assert sees_closed(peer), f"the connection from {host} was left open"
        peer.close()


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=SIGNAL_IDS)
def test_client_closes_its_connection_and_exits_0(desktop, client_bin, server, sig):
    with running(desktop, client_bin) as client:
        main_window(client)
        server.log.expect(CONNECTED)
        client.proc.send_signal(sig)
        assert client.wait_exit(timeout=10) == 0
        server.log.expect(DISCONNECTED)


# With nothing listening on the port, the client starts with the refused connection's box.

def test_a_signal_while_the_start_up_error_box_is_open_ends_the_client_with_0(
        desktop, client_bin):
    with running(desktop, client_bin) as client:
        box = wait_for_box(client, 20)
        assert find_widget(box, "label").name.startswith(f"Socket Error # {errno.ECONNREFUSED}")
        assert not form_showing(client)
        client.proc.send_signal(signal.SIGTERM)
        assert client.wait_exit(timeout=10) == 0


def test_a_signal_while_the_box_of_a_press_is_open_ends_the_client_with_0(desktop, client_bin):
    with running(desktop, client_bin) as client:
        answer_box(client, wait_for_box(client, 20), socket_error(errno.ECONNREFUSED))
        _, button = widgets(main_window(client))
        click(button)
        box = wait_for_box(client)
        assert (box.name, find_widget(box, "label").name) == (TITLE, "Not connected.")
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
            assert find_widget(box, "label").name.startswith(f"Socket Error # {errno.EADDRINUSE}")
            server.proc.send_signal(signal.SIGHUP)
            # Start-up failed, as when the box is answered.
            assert server.wait_exit(timeout=10) == 1


def test_a_signal_the_program_was_started_to_ignore_stays_ignored(desktop, server_bin):
    with running_server(desktop, server_bin, wrapper=("nohup",)) as server:
        server.log.expect()
        server.program.proc.send_signal(signal.SIGHUP)
        # Still serving: a connection made after the signal is logged.
        peer = connect()
        server.log.expect(CONNECTED)
        assert server.program.proc.poll() is None
        server.program.proc.send_signal(signal.SIGTERM)
        assert server.program.wait_exit(timeout=10) == 0
        assert sees_closed(peer)
        peer.close()
