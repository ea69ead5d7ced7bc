"""A screen reader's largest requests to the real server's log of over 200 Mi characters:
its whole text, the extents of its whole range, attributes, a sentence and a line. Each
answer must come and carry no more than docs/log-view.md says, and the window must go on
answering meanwhile (how long it took is printed and recorded); the server must stay in
the accessibility tree, keep logging and close with exit code 0.

The requests run in a process of their own (this file, run as a script), so that this one
can ask the window for its character count all the while and time each answer."""

import json
import os
import socket
import subprocess
import sys
import time

from accessibility import character_count, text_between
from programs import CONNECTED, DISCONNECTED
from test_reliability import record
from waiting import wait_until
from wire import MAX_FIELD_BYTES, connect, encode_message, sees_closed

MI = 1024 * 1024
# What a screen reader can address of the log, and what one answer carries (docs/log-view.md).
WINDOW = 2 * MI
ANSWER = MI // 2
# U+0080, two bytes of UTF-8, shows as its code: a 1 MiB field of it is 4 Mi characters.
FIELD = "\x80" * (MAX_FIELD_BYTES // 2)
SHOWN = "⟨U+0080⟩" * len(FIELD)
MESSAGES = 18  # three such lines each: 216 Mi characters
# Then lines of 384 Ki characters, of which five fill the window and one an answer.
TAIL_FIELD = "\x80" * (48 * 1024)
TAIL_SHOWN = "⟨U+0080⟩" * len(TAIL_FIELD)
TAIL_MESSAGES = 2
MARKER = ("之后", "127.0.0.1", "ok")


def describe_lines(text):
    """The lines of text, each long field as "<field>" (and anything else longer as its
    length), the rest as they are."""
    return ["<field>" if line == SHOWN else "<tail>" if line == TAIL_SHOWN
            else line if len(line) <= 64 else f"<{len(line)}>" for line in text.split("\n")]


def ask_everything(pid):
    """Run in a process of its own: finds the server's log and asks it what a screen
    reader may; prints, as JSON, each request with its time and what came back."""
    import pyatspi  # noqa: F401 - picks the Atspi version before gi loads it
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    app = next(desktop.get_child_at_index(i) for i in range(desktop.get_child_count())
               if desktop.get_child_at_index(i).get_process_id() == pid)
    queue, node = [app], None
    while queue and node is None:
        current = queue.pop(0)
        for i in range(current.get_child_count()):
            child = current.get_child_at_index(i)
            if child.get_role() == Atspi.Role.TEXT:
                node = child
            queue.append(child)
    Text = Atspi.Text
    count = Text.get_character_count(node)
    answers = []

    def ask(name, call, summary):
        started = time.perf_counter()
        answer = call()
        seconds = time.perf_counter() - started
        answers.append({"request": name, "ms": round(seconds * 1000, 1), **summary(answer)})

    def piece(answer):
        return {"start": answer.start_offset, "end": answer.end_offset,
                "length": len(answer.content), "lines": describe_lines(answer.content)}

    ask("get_text(0, -1)", lambda: Text.get_text(node, 0, -1),
        lambda text: {"length": len(text), "lines": describe_lines(text),
                      "next": Text.get_text(node, len(text), len(text) + 1)})
    ask("get_range_extents(0, -1)",
        lambda: Text.get_range_extents(node, 0, -1, Atspi.CoordType.SCREEN),
        lambda r: {"rect": [r.x, r.y, r.width, r.height]})
    log = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    answers[-1]["log"] = [log.x, log.y, log.width, log.height]
    for offset in (0, count // 2, count - 1):
        ask(f"get_attribute_run({offset})",
            lambda offset=offset: Text.get_attribute_run(node, offset, False),
            lambda run: {"start": run[1], "end": run[2], "attributes": len(run[0])})
    # The log ends with a field, then the marker's lines and the disconnection.
    marker = count - len("\n".join((*MARKER, DISCONNECTED)))
    last_field = marker - 100
    for name, offset, boundary, call in (
            ("sentence in the last field", last_field, Atspi.TextBoundaryType.SENTENCE_START,
             Text.get_text_at_offset),
            ("sentence before the marker", marker, Atspi.TextBoundaryType.SENTENCE_START,
             Text.get_text_before_offset),
            ("line at the end", count, Atspi.TextBoundaryType.LINE_START, Text.get_text_at_offset),
            ("line after one in the middle of a field", count // 2,
             Atspi.TextBoundaryType.LINE_START, Text.get_text_after_offset),
            ("word after one in a field", last_field, Atspi.TextBoundaryType.WORD_START,
             Text.get_text_after_offset)):
        ask(name, lambda offset=offset, boundary=boundary, call=call: call(node, offset, boundary),
            piece)
    print(json.dumps({"count": count, "answers": answers}))


def ask_in_a_process(desktop, server):
    env = {**os.environ, "DISPLAY": desktop.display}
    return subprocess.Popen([sys.executable, __file__, str(server.program.pid)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def test_no_request_of_a_screen_reader_holds_the_window_or_ends_the_server(desktop, server):
    # The log: MESSAGES messages of three long fields, then the marker, from one peer.
    with connect() as peer:
        peer.settimeout(120)
        for _ in range(MESSAGES):
            peer.sendall(encode_message(FIELD, FIELD, FIELD))
        for _ in range(TAIL_MESSAGES):
            peer.sendall(encode_message(TAIL_FIELD, TAIL_FIELD, TAIL_FIELD))
        peer.sendall(encode_message(*MARKER))
        peer.shutdown(socket.SHUT_WR)
        assert sees_closed(peer, timeout=120)
    end = "\n" + "\n".join(MARKER + (DISCONNECTED,))
    node = server.log_node

    def marker_shown():
        count = character_count(node)
        return text_between(node, count - len(end), count) == end
    wait_until(marker_shown, 120, "the marker's lines at the end of the log")
    logged = len(CONNECTED) + 3 * MESSAGES * (len(SHOWN) + 1) + \
        3 * TAIL_MESSAGES * (len(TAIL_SHOWN) + 1) + len(end)
    count = character_count(node)
    # The newest lines that the window holds, from a line start: the last tail lines and
    # the marker's.
    lines = (WINDOW - len(end)) // (len(TAIL_SHOWN) + 1)
    assert 1 < lines < 3 * TAIL_MESSAGES
    assert count == lines * (len(TAIL_SHOWN) + 1) - 1 + len(end), \
        f"a screen reader sees {count} of the log's {logged} characters"

    # The requests, while this process asks the window for its character count.
    asking = ask_in_a_process(desktop, server)
    slowest, pings = 0.0, 0
    while asking.poll() is None:
        started = time.perf_counter()
        character_count(node)
        slowest = max(slowest, time.perf_counter() - started)
        pings += 1
    out, err = asking.communicate()
    figures = {"log_mi_characters": round(logged / MI), "pings": pings,
               "slowest_answer_ms": round(slowest * 1000, 1)}
    print("requests:", out, err, sep="\n")
    print(", ".join(f"{k} {v}" for k, v in figures.items()))
    record(**{f"screen_reader_{k}": v for k, v in figures.items()})
    assert asking.returncode == 0, f"the requests failed: {err}"
    seen = json.loads(out)
    answers = {a["request"]: a for a in seen["answers"]}
    assert seen["count"] == count

    # Each answer bounded as documented: whole lines, up to ANSWER characters.
    whole = answers["get_text(0, -1)"]
    assert whole["lines"] == ["<tail>"] and whole["next"] == "\n", whole
    extents = answers["get_range_extents(0, -1)"]
    x, y, width, height = extents["rect"]
    lx, ly, lwidth, lheight = extents["log"]
    assert width > 0 and height > 0 and lx <= x and x + width <= lx + lwidth and \
        ly <= y and y + height <= ly + lheight, extents
    for offset in (0, count // 2, count - 1):
        run = answers[f"get_attribute_run({offset})"]
        assert run["start"] <= offset <= run["end"] and run["attributes"] > 0, run
    assert answers["sentence in the last field"]["lines"] == ["<tail>"]
    assert answers["sentence before the marker"]["lines"] == ["<tail>"]
    assert answers["line at the end"]["lines"] == [DISCONNECTED]
    assert answers["line after one in the middle of a field"]["length"] > 0
    assert answers["word after one in a field"]["lines"][0] in ("+", "0080⟩⟨U")
    assert all(a.get("length", 0) <= ANSWER for a in seen["answers"]), seen["answers"]

    # Still in the tree, still logging, and it closes cleanly.
    server.program._app = None
    assert server.program.app(timeout=10)
    with connect() as peer:
        peer.sendall(encode_message("之后2", "127.0.0.1", "ok"))
        peer.shutdown(socket.SHUT_WR)
        assert sees_closed(peer, timeout=30)
    more = "\n" + "\n".join((CONNECTED, "之后2", "127.0.0.1", "ok", DISCONNECTED))
    wait_until(lambda: text_between(node, character_count(node) - len(more),
                                    character_count(node)) == more, 30, "the next lines")
    server.program.close_window("Form1")
    assert server.program.wait_exit(timeout=20) == 0


if __name__ == "__main__":
    ask_everything(int(sys.argv[1]))
