"""Typing Chinese through a real input method, IBus with its pinyin engine, into the
server's log and, as the reference, into the client's stock text area: the syllable
being composed is drawn underlined where the caret is, and the characters chosen are
typed and read back through the accessibility tree."""

import pytest

import xwindows
from accessibility import is_focused, rect_in, text_of
from inputmethod import PinyinInputMethod, missing
from programs import main_window, running, running_server, widgets
from waiting import wait_until

pytestmark = pytest.mark.skipif(bool(missing()),
                                reason=f"the input method is not installed: {missing()}")

# Two syllables: the engine shows the characters it would choose, 中国, underlined.
PINYIN = "zhongguo"
# Pixels: more than one character of the 11 px font is wide, so that only an underline
# under both characters is as long, never a stroke of one.
UNDERLINE = 16
# Inside the text area: its frame, then the text's margin.
INSET = 1 + 4


@pytest.fixture(scope="module")
def pinyin(desktop):
    input_method = PinyinInputMethod(desktop).start()
    try:
        yield input_method
    finally:
        input_method.stop()


def underline_in_first_row(program, node, window):
    """The longest run of dark pixels along one pixel row of the text area's first row of
    text, as (start, length) in the window; such a run is an underline, not a letter."""
    width, _, pixels = xwindows.window_pixels(program.desktop.display, program.pid, "Form1")
    x, y, w, _ = rect_in(node, window)
    best = (x, 0)
    for row in range(y + INSET, y + INSET + 20):
        run_start, run = x, 0
        for column in range(x + INSET, x + w - INSET):
            i = (row * width + column) * 4
            if sum(pixels[i:i + 3]) < 3 * 128:
                run_start, run = (run_start, run + 1) if run else (column, 1)
                best = max(best, (run_start, run), key=lambda r: r[1])
            else:
                run = 0
    return best


def compose_and_commit(program, node, window):
    """Types the pinyin into the empty text area `node`: checks that what the input method
    composes is drawn underlined at the caret and not yet typed, commits it with Space,
    and returns the underline's length and the text typed."""
    program.take_keyboard("Form1")
    wait_until(lambda: is_focused(node), 5, "the focus in the text area")
    for key in PINYIN:
        program.press_key(key)
    x = rect_in(node, window)[0]

    def underlined_at_caret():
        start, length = underline_in_first_row(program, node, window)
        return length >= UNDERLINE and start <= x + INSET + 2 and length
    length = wait_until(underlined_at_caret, 15, f"{PINYIN!r} being composed, drawn underlined "
                                                 "at the caret")
    assert text_of(node) == "", "the text being composed was typed before it was committed"
    program.press_key("space")
    typed = wait_until(lambda: text_of(node), 15, "the chosen characters to be typed")
    wait_until(lambda: underline_in_first_row(program, node, window)[1] < UNDERLINE, 15,
               "the underline to go once committed")
    return length, typed


def test_pinyin_is_composed_at_the_caret_and_typed_in_the_log_as_in_the_client(
        desktop, pinyin, server_bin, client_bin):
    with running_server(desktop, server_bin, pinyin.qt_env) as server:
        server.log.expect()
        log_underline, log_typed = compose_and_commit(server.program, server.log_node,
                                                      server.window)
        with running(desktop, client_bin, pinyin.qt_env) as client:
            window = main_window(client)
            area, _ = widgets(window)
            client_underline, client_typed = compose_and_commit(client, area, window)
    assert len(client_typed) == 2 and all("\u4e00" <= c <= "\u9fff" for c in client_typed), \
        client_typed
    assert log_typed == client_typed
    # The same characters in the same font: drawn as wide in both.
    assert abs(log_underline - client_underline) <= 2, (log_underline, client_underline)
