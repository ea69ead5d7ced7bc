"""The client as its user sees it, alone and with the real server, and the
bytes that one press of its button puts on the wire."""

import contextlib
import errno
import os
import re
import socket
import time

import pytest

from desktop import Log, find_widget, press, text_of, wait_until

PORT = 7788
TITLE = "client"  # the caption of the client's boxes: its application title
CONNECTED = "客户端连接:127.0.0.1"
DISCONNECTED = "客户端断开:127.0.0.1"

# ("命令1", "192.168.1.5", "112233") exactly as a peer puts it on the wire.
VECTOR = bytes.fromhex(
    "00000007e591bde4bba431"
    "0000000b3139322e3136382e312e35"
    "00000006313132323333")
VECTOR_LINES = ("命令1", "192.168.1.5", "112233")


def socket_error(*codes):
    """The message of the error box for a failed socket call: its code, a line break, the
    system's text, and a full stop."""
    return "|".join(rf"Socket Error # {code}\r?\n{re.escape(os.strerror(code))}\." for code in codes)


# --- the programs ---

@contextlib.contextmanager
def running(desktop, binary, qt_env=None):
    program = desktop.launch(binary, qt_env)
    try:
        yield program
    finally:
        program.stop()
        print(f"--- output of {program.name} ---\n{program.output()}")  # shown on failure


@pytest.fixture
def server(desktop, server_bin):
    with running(desktop, server_bin) as program:
        log = Log(find_widget(program.window("Form1"), "text"))
        log.expect()
        yield program, log


@pytest.fixture
def no_server():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(5)
        result = probe.connect_ex(("127.0.0.1", PORT))
    assert result == errno.ECONNREFUSED, f"something answers on port {PORT}; the test needs it closed"


@pytest.fixture
def listener(no_server):
    """A stand-in for the server that only takes the bytes the client sends."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        # Reuse lets the test bind past connections of earlier tests in TIME_WAIT.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", PORT))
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
            assert address[0] == "127.0.0.1"
            window = program.window("Form1")
            assert_no_box(program)
            yield program, window, peer


# --- message boxes ---

def open_boxes(program):
    """The message boxes that the program shows now."""
    import pyatspi  # only once the desktop is up
    boxes = []
    for node in program.top_levels():
        try:
            if node.getRoleName() == "alert" and node.getState().contains(pyatspi.STATE_SHOWING):
                boxes.append(node)
        except Exception:  # noqa: BLE001 - the box went away meanwhile
            continue
    return boxes


def wait_for_box(program, timeout):
    """The one box the program shows within timeout seconds, or None."""
    try:
        boxes = wait_until(lambda: open_boxes(program), timeout, "a message box")
    except TimeoutError:
        return None
    assert len(boxes) == 1, f"{len(boxes)} boxes at once: {[b.name for b in boxes]}"
    return boxes[0]


def assert_no_box(program, settle=1.0):
    """No box shows up within settle seconds."""
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        boxes = open_boxes(program)
        assert not boxes, "unexpected box: " + "; ".join(
            f"{b.name!r}: {find_widget(b, 'label').name!r}" for b in boxes)
        time.sleep(0.05)


def answer_box(program, box, message_pattern):
    """Checks the box's caption and message, presses its OK and waits until it is gone;
    then makes sure that no second box follows it."""
    message = find_widget(box, "label").name
    print(f"box {box.name!r}: {message!r}")  # shown on failure
    assert box.name == TITLE, f"box captioned {box.name!r}, saying {message!r}"
    assert re.fullmatch(message_pattern, message), message
    press(find_widget(box, "push button", "OK"))
    wait_until(lambda: not open_boxes(program), 10, "the box to close")
    assert_no_box(program)
    return message


def expect_one_box(program, message_pattern, timeout=15):
    box = wait_for_box(program, timeout)
    assert box is not None, f"no box within {timeout}s"
    return answer_box(program, box, message_pattern)


def form_showing(program):
    import pyatspi
    return any(w.name == "Form1" and w.getState().contains(pyatspi.STATE_SHOWING)
               for w in program.top_levels())


def widgets(window):
    return find_widget(window, "text"), find_widget(window, "push button", "发送")


# --- the tests ---

def test_without_server_the_refusal_is_shown_then_each_press_says_not_connected(
        desktop, client_bin, no_server):
    with running(desktop, client_bin) as client:
        box = wait_for_box(client, 20)
        assert box is not None, "no box for the refused connection"
        assert not form_showing(client), "the window showed before the error was answered"
        answer_box(client, box, socket_error(errno.ECONNREFUSED))

        window = client.window("Form1")
        text, button = widgets(window)
        assert_no_box(client)  # in particular no "连接失败！"
        for _ in range(2):
            press(button)
            expect_one_box(client, re.escape("Not connected."))
        assert text_of(text) == ""

        client.close_window("Form1")
        assert client.wait_exit(timeout=10) == 0


def test_each_press_is_logged_by_the_server_and_closing_disconnects(desktop, client_bin, server):
    server_program, log = server
    with running(desktop, client_bin) as client:
        log.expect(CONNECTED)
        window = client.window("Form1")
        text, button = widgets(window)
        assert_no_box(client)
        for _ in range(3):
            press(button)
            log.expect(*VECTOR_LINES)
        assert_no_box(client)
        assert text_of(text) == ""

        client.close_window("Form1")
        log.expect(DISCONNECTED)
        assert client.wait_exit(timeout=10) == 0
    assert server_program.proc.poll() is None


def test_server_closed_under_the_client_shows_the_socket_error_and_the_client_lives_on(
        desktop, client_bin, server):
    server_program, log = server
    with running(desktop, client_bin) as client:
        log.expect(CONNECTED)
        text, button = widgets(client.window("Form1"))
        press(button)
        log.expect(*VECTOR_LINES)

        server_program.close_window("Form1")
        assert server_program.wait_exit(timeout=10) == 0

        # The first write after the peer has gone may still be accepted by TCP.
        lost = socket_error(errno.EPIPE, errno.ECONNRESET)
        for _ in range(5):
            press(button)
            box = wait_for_box(client, 3)
            if box is not None:
                answer_box(client, box, lost)
                break
        else:
            pytest.fail("no error box after 5 presses with the server gone")

        # Still running and answering: the next press is refused the same way.
        assert client.proc.poll() is None
        press(button)
        expect_one_box(client, lost)
        assert text_of(text) == ""

        client.close_window("Form1")
        assert client.wait_exit(timeout=10) == 0


def rect_in(node, window):
    """The node's place and size relative to the window's top-left corner."""
    import pyatspi  # noqa: F401 - picks the Atspi version
    from gi.repository import Atspi
    origin, e = (Atspi.Component.get_extents(n, Atspi.CoordType.SCREEN) for n in (window, node))
    return (e.x - origin.x, e.y - origin.y, e.width, e.height)


def read_exactly(peer, count, timeout=10):
    peer.settimeout(timeout)
    data = bytearray()
    while len(data) < count:
        chunk = peer.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return bytes(data)


def nothing_more(peer, wait=0.5):
    """True when nothing arrives (neither bytes nor the end) within wait seconds."""
    peer.settimeout(wait)
    try:
        peer.recv(1)
    except socket.timeout:
        return True
    return False


def test_window_layout_and_each_press_sends_exactly_one_command(client_on_listener):
    client, window, peer = client_on_listener
    text, button = widgets(window)
    # No window manager runs, so the window's extents are its client area.
    assert rect_in(window, window) == (0, 0, 635, 336)
    assert rect_in(text, window) == (0, 0, 546, 336)
    assert rect_in(button, window) == (552, 8, 75, 25)

    assert nothing_more(peer), "the client sent something before the button was pressed"
    for _ in range(2):
        press(button)
        assert read_exactly(peer, len(VECTOR)).hex(" ") == VECTOR.hex(" ")
        assert nothing_more(peer)
    assert_no_box(client)

    client.close_window("Form1")
    assert read_exactly(peer, 1) == b"", "closing the window left the connection open"
    assert client.wait_exit(timeout=10) == 0


def test_tab_goes_from_the_text_area_to_the_button_and_back(client_on_listener):
    import pyatspi
    client, window, peer = client_on_listener
    text, button = widgets(window)

    def wait_focus(node, what):
        try:
            wait_until(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 5, what)
        except TimeoutError:
            pytest.fail(f"the focus did not reach the {what}; the text area shows {text_of(text)!r}")

    client.take_keyboard("Form1")
    wait_focus(text, "text area, first in the tab order, when the window became active")
    for key, target, name in [("Tab", button, "button"), ("Tab", text, "text area"),
                              ("Shift+Tab", button, "button"), ("Shift+Tab", text, "text area")]:
        client.press_key(key)
        wait_focus(target, f"{name} after {key}")
    assert text_of(text) == ""
    assert nothing_more(peer), "moving the focus sent something"
