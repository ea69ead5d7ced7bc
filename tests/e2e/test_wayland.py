"""Both programs as native Wayland clients in Weston, Debian's reference compositor: the
server listens and logs the client's connection and presses, the log is read and typed
into through the accessibility tree, and the client's boxes show and are answered.
(test_signals.py runs under Weston too: the e2e_wayland_signals test.) Run with
E2E_SESSION=wayland."""

import errno
import os
import re
import signal

import pytest

from accessibility import click, insert_text, text_of
from programs import CONNECTED, DISCONNECTED, answer_box, expect_one_box, form_showing, \
    main_window, running, socket_error, wait_for_box, widgets
from wire import VECTOR_LINES, connect, encode_message

pytestmark = pytest.mark.skipif(os.environ.get("E2E_SESSION") != "wayland",
                                reason="runs under Weston: set E2E_SESSION=wayland")


def test_the_server_logs_the_clients_connection_and_presses(desktop, client_bin, server):
    with running(desktop, client_bin) as client:
        server.log.expect(CONNECTED)
        _, button = widgets(main_window(client))
        for _ in range(2):
            click(button)
            server.log.expect(*VECTOR_LINES)
        client.proc.send_signal(signal.SIGTERM)
        assert client.wait_exit(timeout=10) == 0
        server.log.expect(DISCONNECTED)


def test_the_log_is_typed_into_through_the_accessibility_tree(server):
    insert_text(server.log_node, 0, "note")
    server.log.expect("note")
    peer = connect()
    server.log.expect(CONNECTED)
    peer.sendall(encode_message("命令1", "192.168.1.5", "112233"))
    server.log.expect(*VECTOR_LINES)
    insert_text(server.log_node, len(text_of(server.log_node)), " 备注")
    server.log.lines[-1] += " 备注"
    server.log.expect()
    peer.close()
    server.log.expect(DISCONNECTED)


def test_without_server_the_boxes_show_and_are_answered(desktop, client_bin):
    with running(desktop, client_bin) as client:
        box = wait_for_box(client, 20)
        assert not form_showing(client), "the window showed before the error was answered"
        answer_box(client, box, socket_error(errno.ECONNREFUSED))
        _, button = widgets(main_window(client))
        click(button)
        expect_one_box(client, re.escape("Not connected."))
        client.proc.send_signal(signal.SIGINT)
        assert client.wait_exit(timeout=10) == 0
