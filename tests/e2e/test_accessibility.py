"""Both windows as a screen reader and a keyboard user meet them, and both windows
scaled as a whole for a high-DPI screen."""

import pyatspi
import pytest

from accessibility import is_focused, rect_in
from programs import CONNECTED, main_window, running, running_server, widgets
from waiting import wait_until
from wire import VECTOR_LINES


def described(node):
    return node.name, node.description


def test_every_control_says_what_it_is_in_the_programs_language(desktop, server_bin, client_bin):
    with running_server(desktop, server_bin) as server:
        # The window is there once the server listens; only then may the client connect.
        assert described(server.log_node) == ("服务器日志", "每个客户端的连接和断开，以及收到的每条命令")
        with running(desktop, client_bin) as client:
            text, button = widgets(main_window(client))
            assert described(text) == ("文本区", "供您记录文字，程序不会写入或发送其中内容")
            assert described(button) == ("发送", "向服务器 127.0.0.1:7788 发送命令“命令1”")


def test_the_keyboard_alone_sends_a_command(desktop, server_bin, client_bin):
    with running_server(desktop, server_bin) as server:
        with running(desktop, client_bin) as client:
            server.log.expect(CONNECTED)
            text, button = widgets(main_window(client))
            client.take_keyboard("Form1")
            wait_until(lambda: is_focused(text), 5, "the focus in the text area")
            client.press_key("Tab")
            wait_until(lambda: is_focused(button), 5, "the focus on the button")
            client.press_key("space")
            server.log.expect(*VECTOR_LINES)


def character_height(log_node):
    return log_node.queryText().getCharacterExtents(0, pyatspi.WINDOW_COORDS)[3]


def scaled(rect, ratio):
    return tuple(round(v * ratio) for v in rect)


@pytest.mark.parametrize("factor", [2])
def test_windows_scale_as_a_whole(desktop, server_bin, client_bin, factor):
    """The screen shows each window `factor` times larger, and every control keeps its
    place, its size and its letters in proportion to the window."""
    heights = {}
    for scale in (1, factor):
        qt_env = {"QT_SCALE_FACTOR": str(scale)}
        with running_server(desktop, server_bin, qt_env) as server:
            window, log_node = server.window, server.log_node
            assert server.program.window_size() == (635 * scale, 439 * scale)
            # The tree may give places in the screen's pixels or in unscaled ones.
            ratio = server.program.window_size()[0] / rect_in(window, window)[2]
            assert scaled(rect_in(log_node, window), ratio) == (0, 0, 635 * scale, 439 * scale)
            with running(desktop, client_bin, qt_env) as client:
                server.log.expect(CONNECTED)
                heights[scale] = character_height(log_node) * ratio
                client_window = main_window(client)
                assert client.window_size() == (635 * scale, 336 * scale)
                text, button = widgets(client_window)
                assert scaled(rect_in(text, client_window), ratio) == (0, 0, 546 * scale, 336 * scale)
                assert scaled(rect_in(button, client_window), ratio) == scaled((552, 8, 75, 25), scale)
    assert heights[factor] == pytest.approx(heights[1] * factor, rel=0.15), heights
