"""The client as its user sees it, alone and with the real server, and the
bytes that one press of its button puts on the wire."""

import errno
import re
import socket

import pytest

from accessibility import click, is_focused, rect_in, text_of
from programs import CONNECTED, DISCONNECTED, answer_box, assert_no_box, expect_one_box, \
    form_showing, main_window, open_boxes, running, socket_error, wait_for_box, widgets
from waiting import wait_until
from wire import HOST, PORT, VECTOR, VECTOR_LINES, read_exactly, read_to_end


@pytest.fixture
def no_server():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(5)
        result = probe.connect_ex((HOST, PORT))
    assert result == errno.ECONNREFUSED, f"something answers on port {PORT}; the test needs it closed"


@pytest.fixture
def listener(no_server):
    """A stand-in for the server that only takes the bytes the client sends."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        # Reuse lets the test bind past connections of earlier tests in TIME_WAIT.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((HOST, PORT))
        s.listen()
        s.settimeout(20)
        yield s


@pytest.fixture
def client_on_listener(desktop, client_bin, listener):
    """The client, connected to the test's listener; yields (program, its window, the
    listener's end of the connection)."""
    with running(desktop, client_bin) as program:
        peer, address = listener.accept()
        with peer:
            peer.settimeout(10)
            assert address[0] == HOST
            window = main_window(program)
            assert_no_box(program)
            yield program, window, peer


# --- the tests ---

def test_without_server_the_refusal_is_shown_then_each_press_says_not_connected(
        desktop, client_bin, no_server):
    with running(desktop, client_bin) as client:
        box = wait_for_box(client, 20)
        assert not form_showing(client), "the window showed before the error was answered"
        answer_box(client, box, socket_error(errno.ECONNREFUSED))

        text, button = widgets(main_window(client))
        assert_no_box(client)  # in particular no "连接失败！"
        for _ in range(2):
            click(button)
            expect_one_box(client, re.escape("Not connected."))
        assert text_of(text) == ""

        client.close_window("Form1")
        assert client.wait_exit(timeout=10) == 0


def test_each_press_is_logged_by_the_server_and_closing_disconnects(desktop, client_bin, server):
    with running(desktop, client_bin) as client:
        server.log.expect(CONNECTED)
        text, button = widgets(main_window(client))
        assert_no_box(client)
        for _ in range(3):
            click(button)
            assert_no_box(client)
            server.log.expect(*VECTOR_LINES)
        assert text_of(text) == ""

        client.close_window("Form1")
        server.log.expect(DISCONNECTED)
        assert client.wait_exit(timeout=10) == 0
    assert server.program.proc.poll() is None


def test_server_closed_under_the_client_shows_the_socket_error_and_the_client_lives_on(
        desktop, client_bin, server):
    with running(desktop, client_bin) as client:
        server.log.expect(CONNECTED)
        text, button = widgets(main_window(client))
        click(button)
        server.log.expect(*VECTOR_LINES)

        server.program.close_window("Form1")
        assert server.program.wait_exit(timeout=10) == 0

        # Writes after the peer has gone may still be taken by the system until the
        # peer's reset has come back; from then on each press shows the error.
        lost = socket_error(errno.EPIPE, errno.ECONNRESET)
        wait_until(lambda: click(button) or open_boxes(client), 15, "an error box for a press")
        expect_one_box(client, lost)

        # Still running and answering: the next press is refused the same way.
        assert client.proc.poll() is None
        click(button)
        expect_one_box(client, lost)
        assert text_of(text) == ""

        client.close_window("Form1")
        assert client.wait_exit(timeout=10) == 0


def test_window_layout_and_each_press_sends_exactly_one_command(client_on_listener):
    client, window, peer = client_on_listener
    text, button = widgets(window)
    # No window manager runs, so the window's extents are its client area.
    assert rect_in(window, window) == (0, 0, 635, 336)
    assert rect_in(text, window) == (0, 0, 546, 336)
    assert rect_in(button, window) == (552, 8, 75, 25)

    # The first bytes are the first press's command: nothing was sent before it.
    for _ in range(2):
        click(button)
        assert_no_box(client)
        assert read_exactly(peer, len(VECTOR)).hex(" ") == VECTOR.hex(" ")

    client.close_window("Form1")
    assert read_to_end(peer) == b"", "more than one command for a press"
    assert client.wait_exit(timeout=10) == 0


def test_tab_goes_from_the_text_area_to_the_button_and_back(client_on_listener):
    client, window, peer = client_on_listener
    text, button = widgets(window)

    def wait_focus(node, what):
        try:
            wait_until(lambda: is_focused(node), 5, what)
        except TimeoutError:
            pytest.fail(f"the focus did not reach the {what}; the text area shows {text_of(text)!r}")

    client.take_keyboard("Form1")
    wait_focus(text, "text area, first in the tab order, when the window became active")
    for key, target, name in [("Tab", button, "button"), ("Tab", text, "text area"),
                              ("Shift+Tab", button, "button"), ("Shift+Tab", text, "text area")]:
        client.press_key(key)
        wait_focus(target, f"{name} after {key}")
    assert text_of(text) == ""

    client.close_window("Form1")
    assert read_to_end(peer) == b"", "moving the focus sent something"
    assert client.wait_exit(timeout=10) == 0
