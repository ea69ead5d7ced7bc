"""The server's log as a person sees it: typing into it with the keyboard while lines
arrive, Tab, undo, and fields as long as a message may carry, read back through the
accessibility tree."""

import pytest

from accessibility import is_focused
from waiting import wait_until
from wire import MAX_FIELD_BYTES, connect, encode_message

CONNECTED = "客户端连接:127.0.0.1"


def type_a_note(server):
    """Gives the log the keyboard and types "note" into it, as the log's first line."""
    server.program.take_keyboard("Form1")
    wait_until(lambda: is_focused(server.log_node), 5, "the focus in the log")
    for key in "note":
        server.program.press_key(key)
    server.log.expect("note")


def test_typing_tab_and_undo_leave_the_programs_lines_as_they_came(server):
    program, log_node, log = server.program, server.log_node, server.log
    type_a_note(server)
    # The log is the window's only control: Tab types nothing and the focus stays.
    program.press_key("Tab")
    program.press_key("Shift+Tab")
    program.press_key("period")
    log.lines[-1] = "note."
    log.expect()
    assert is_focused(log_node)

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


def test_selected_text_pastes_with_a_middle_click_and_ctrl_k_deletes_to_the_line_end(server):
    program, log = server.program, server.log
    type_a_note(server)
    # Selecting offers the text to middle clicks, as X11 text areas do.
    program.press_key("Shift+Home")
    program.press_key("End")
    program.middle_click(100, 200)  # below the text: at the end of its last line
    log.lines[-1] = "notenote"
    log.expect()
    program.press_key("Home")
    program.press_key("Right")
    program.press_key("Ctrl+k")
    log.lines[-1] = "n"
    log.expect()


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
    program, log = server.program, server.log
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
