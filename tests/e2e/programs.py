"""The two programs as their users meet them: the server's window and log, the client's
controls, and the message boxes the client shows."""

import contextlib
import os
import re

from accessibility import Log, find_widget, is_showing, press
from waiting import wait_until
from wire import HOST, connect, ipv6_loopback_available

TITLE = "client"  # the caption of the client's boxes: its application title
CONNECTED = "客户端连接:127.0.0.1"
DISCONNECTED = "客户端断开:127.0.0.1"


def connect_peers_one_midway(log):
    """Two peers over IPv4 and, where there is IPv6, one over it, each seen in `log` as
    connected; the second has sent the start of a message, so that its thread waits in the
    middle of one. Returns the hosts and the peers' sockets."""
    hosts = [HOST, HOST] + (["::1"] if ipv6_loopback_available() else [])
    peers = []
    for host in hosts:
        peers.append(connect(host))
        log.expect(f"客户端连接:{host}")
    peers[1].sendall(bytes([0, 0, 0, 9, 0x61]))
    return hosts, peers


def running(desktop, binary, qt_env=None, wrapper=()):
    """A launched program, stopped at the end (see Desktop.running)."""
    return desktop.running(binary, qt_env, wrapper)


class ServerWindow:
    """The server's window, once it shows (and so listens), and its log."""

    def __init__(self, program):
        self.program = program
        self.window = program.window("Form1")
        self.log_node = find_widget(self.window, "text")
        self.log = Log(self.log_node)


@contextlib.contextmanager
def running_server(desktop, server_bin, qt_env=None, wrapper=()):
    with running(desktop, server_bin, qt_env, wrapper) as program:
        yield ServerWindow(program)


def widgets(window):
    """The client's text area and its button "发送"."""
    return find_widget(window, "text"), find_widget(window, "push button", "发送")


def socket_error(*codes):
    """The message of the error box for a failed socket call: its code, a line break, the
    system's text, and a full stop. Several codes: any one of them."""
    return "|".join(rf"Socket Error # {code}\r?\n{re.escape(os.strerror(code))}\." for code in codes)


# --- message boxes ---

def open_boxes(program):
    """The message boxes that the program shows now."""
    boxes = []
    for node in program.top_levels():
        try:
            if node.getRoleName() == "alert" and is_showing(node):
                boxes.append(node)
        except Exception:  # noqa: BLE001 - the box went away meanwhile
            continue
    return boxes


def form_showing(program):
    return any(w.name == "Form1" and is_showing(w) for w in program.top_levels())


def main_window(program, timeout=20.0):
    """The window Form1 once it shows, which is after every box of start-up is answered."""
    window = program.window("Form1", timeout)
    wait_until(lambda: is_showing(window), timeout, f"the window of {program.name} to show")
    return window


def describe_boxes(boxes):
    return "; ".join(f"{b.name!r}: {find_widget(b, 'label').name!r}" for b in boxes)


def assert_no_box(program):
    """No box shows now. Meaningful once whatever could show one has been handled: the
    window shows (see main_window), a click has been handled (see accessibility.click), or
    a box has just closed (one that followed it at once would show by then)."""
    boxes = open_boxes(program)
    assert not boxes, "unexpected box: " + describe_boxes(boxes)


def wait_for_box(program, timeout=15):
    """The one box the program shows within timeout seconds."""
    boxes = wait_until(lambda: open_boxes(program), timeout, "a message box")
    assert len(boxes) == 1, f"{len(boxes)} boxes at once: {describe_boxes(boxes)}"
    return boxes[0]


def answer_box(program, box, message_pattern):
    """Checks the box's caption and message, presses its OK and waits until it is gone."""
    message = find_widget(box, "label").name
    print(f"box {box.name!r}: {message!r}")  # shown on failure
    assert box.name == TITLE, f"box captioned {box.name!r}, saying {message!r}"
    assert re.fullmatch(message_pattern, message), message
    press(find_widget(box, "push button", "OK"))
    wait_until(lambda: not open_boxes(program), 10, "the box to close")
    return message


def expect_one_box(program, message_pattern, timeout=15):
    return answer_box(program, wait_for_box(program, timeout), message_pattern)
