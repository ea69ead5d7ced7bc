"""The server's log as a person sees it: typing into it with the keyboard while lines
arrive, Tab, undo, and fields as long as a message may carry, read back through the
accessibility tree."""

import socket

import pyatspi
import pytest

from desktop import Log, find_widget, wait_until
from wire import MAX_FIELD_BYTES, encode_message

PORT = 7788
CONNECTED = "客户端连接:127.0.0.1"


@pytest.fixture
def server(desktop, server_bin):
    program = desktop.launch(server_bin)
    try:
        log_node = find_widget(program.window("Form1"), "text")
        yield program, log_node
    finally:
        program.stop()
        print(f"--- output of {program.name} ---\n{program.output()}")  # shown on failure


def connect():
    def attempt():
        s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s
    return wait_until(attempt, 10, f"a connection to port {PORT}")


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def test_typing_tab_and_undo_leave_the_programs_lines_as_they_came(server):
    program, log_node = server
    log = Log(log_node)
    program.take_keyboard("Form1")
    wait_until(lambda: focused(log_node), 5, "the focus in the log")
    for key in "note":
        program.press_key(key)
    log.expect("note")
    # The log is the window's only control: Tab types nothing and the focus stays.
    program.press_key("Tab")
    program.press_key("Shift+Tab")
    program.press_key("period")
    log.lines[-1] = "note."
    log.expect()
    assert focused(log_node)

    peer = connect()
    log.expect(CONNECTED)
    peer.sendall(encode_message("命令1", "192.168.1.5", "112233"))
    log.expect("命令1", "192.168.1.5", "112233")
    # Undo takes back what the user typed, never a line that the program wrote.
    program.press_key("Ctrl+z")
    log.lines[0] = ""
    log.expect()
    program.press_key("Ctrl+z")
    program.press_key("Ctrl+z")
    log.expect()
    program.press_key("Ctrl+Shift+z")
    log.lines[0] = "note."
    log.expect()
    peer.close()
    log.expect("客户端断开:127.0.0.1")


def field_of(kind):
    """A field of one kind, as large as a message may carry."""
    if kind == "letters":
        return "".join(chr(ord("a") + i % 26) for i in range(MAX_FIELD_BYTES))
    if kind == "cjk":
        return "".join(chr(0x4E00 + i % 2000) for i in range(MAX_FIELD_BYTES // 3))
    if kind == "marks":
        return "a" + "\u0301" * ((MAX_FIELD_BYTES - 1) // 2)
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["letters", "cjk", "marks"])
def test_a_field_of_a_mebibyte_is_logged_whole_and_the_window_still_closes(server, kind):
    program, log_node = server
    log = Log(log_node)
    field = field_of(kind)
    assert len(field.encode("utf-8")) <= MAX_FIELD_BYTES
    peer = connect()
    log.expect(CONNECTED)
    peer.sendall(encode_message("命令1", field, "112233"))
    log.expect("命令1", field, "112233")
    # The window still answers: the next message shows, and it closes as asked.
    peer.sendall(encode_message("后", "1.1.1.1", "after"))
    log.expect("后", "1.1.1.1", "after")
    program.close_window("Form1")
    assert program.wait_exit(timeout=20) == 0
    peer.close()
