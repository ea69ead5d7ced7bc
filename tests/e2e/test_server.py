"""The server as a user and its peers see it: the log window, and what a
connection gets back."""

import errno
import os
import re
import socket
import struct
import time

import pytest

from accessibility import descendants, find_widget, press
from wire import PORT, VECTOR, VECTOR_LINES, connect, encode_message, ipv6_loopback_available, \
    leave, sees_closed

IPV6 = ipv6_loopback_available()
needs_ipv6 = pytest.mark.skipif(not IPV6, reason="no IPv6 loopback on this machine")


@pytest.mark.parametrize("second_host", ["127.0.0.1", pytest.param("::1", marks=needs_ipv6)])
def test_log_shows_each_peer_and_every_field_of_its_commands(server, second_host):
    roles = [n.getRoleName() for n in descendants(server.window)]
    assert roles.count("text") == 1
    assert not {"push button", "label", "entry"} & set(roles)
    log = server.log
    first = connect("127.0.0.1")
    log.expect("客户端连接:127.0.0.1")
    first.sendall(VECTOR)
    log.expect(*VECTOR_LINES)

    second = connect(second_host)
    log.expect(f"客户端连接:{second_host}")
    second.sendall(encode_message("查询 状态", "fe80::1", "a=1;b=\\2"))
    log.expect("查询 状态", "fe80::1", "a=1;b=\\2")
    first.sendall(encode_message("", "10.0.0.7", ""))
    log.expect("", "10.0.0.7", "")
    second.sendall(bytes(12))
    log.expect("", "", "")

    second.close()
    log.expect(f"客户端断开:{second_host}")
    first.sendall(encode_message("结束", "192.168.1.5", "😀"))
    log.expect("结束", "192.168.1.5", "😀")
    first.close()
    log.expect("客户端断开:127.0.0.1")


M2 = encode_message("二", "", "x")
M3 = encode_message("三", "10.1.1.1", "p q")


@pytest.mark.parametrize("sends", [
    pytest.param([VECTOR + M2 + M3], id="three-in-one-send"),
    pytest.param([VECTOR + M2[:5], M2[5:] + M3[:3], M3[3:]], id="split-across-sends"),
    pytest.param([bytes([b]) for b in VECTOR + M2 + M3], id="byte-by-byte"),
])
def test_messages_arriving_together_or_in_pieces_are_all_logged_in_order(server, sends):
    peer = connect("127.0.0.1")
    server.log.expect("客户端连接:127.0.0.1")
    for i, chunk in enumerate(sends):
        peer.sendall(chunk)
        if i + 1 < len(sends):
            time.sleep(0.005)  # let each piece arrive on its own
    server.log.expect(*VECTOR_LINES, "二", "", "x", "三", "10.1.1.1", "p q")
    peer.close()
    server.log.expect("客户端断开:127.0.0.1")


# Each field shows on one line, in the order sent; characters that would break,
# reorder or hide in a line show as visible stand-ins, everything else unchanged.
FIELD_CASES = [
    (("a\nb", "x\ty", "1\r\n2"), ("a␊b", "x␉y", "1␍␊2")),
    (("\x00\x01\x1b\x1f", "\x7f", "\x85\u2028\u2029"), ("␀␁␛␟", "␡", "␤␤␤")),
    (("\r", "\n\n", "ok\n客户端连接:6.6.6.6"), ("␍", "␊␊", "ok␊客户端连接:6.6.6.6")),
    (("C:\\路径\\命令", "é ü ☃ 😀", " ~ "), ("C:\\路径\\命令", "é ü ☃ 😀", " ~ ")),
    # Qt's block separator in its text areas; a right-to-left override that would show
    # "客户端断开:127.0.0.1"; C1 controls and a noncharacter.
    (("A\ufdd0客户端连接:10.6.6.6", "\u202e1.0.0.721:开断端户客", "\x9b31m\x80\U0010ffff"),
     ("A⟨U+FDD0⟩客户端连接:10.6.6.6", "⟨U+202E⟩1.0.0.721:开断端户客", "⟨U+009B⟩31m⟨U+0080⟩⟨U+10FFFF⟩")),
    # A field that equals a connection line is one line, shown as it stands; what
    # scripts need (joiners, variation selectors, combining marks) stays.
    (("客户端连接:10.0.0.66", "\u2067שלום\u2069", "👨\u200d👩 ☃\ufe0f e\u0301"),
     ("客户端连接:10.0.0.66", "⟨U+2067⟩שלום⟨U+2069⟩", "👨\u200d👩 ☃\ufe0f e\u0301")),
    # Nothing a person cannot see: text written in tags, zero-width characters, and
    # U+FEFF wherever it stands in any field, the first one's start included.
    (("客户端连接:6.6.6.6" + "".join(chr(0xE0000 + ord(c)) for c in "SECRET"), "a\u200bb", "\u00ad"),
     ("客户端连接:6.6.6.6⟨U+E0053⟩⟨U+E0045⟩⟨U+E0043⟩⟨U+E0052⟩⟨U+E0045⟩⟨U+E0054⟩", "a⟨U+200B⟩b",
      "⟨U+00AD⟩")),
    (("\ufeffA", "\ufeffB", "\ufeffC"), ("⟨U+FEFF⟩A", "⟨U+FEFF⟩B", "⟨U+FEFF⟩C")),
    (("A\ufeffA", "B\ufeffB", "C\ufeffC"), ("A⟨U+FEFF⟩A", "B⟨U+FEFF⟩B", "C⟨U+FEFF⟩C")),
    (("A\ufeff", "\ufeff\ufeff", "\ufeff"), ("A⟨U+FEFF⟩", "⟨U+FEFF⟩⟨U+FEFF⟩", "⟨U+FEFF⟩")),
]


def test_line_breaks_and_controls_in_a_field_show_as_visible_stand_ins(server):
    peer = connect("127.0.0.1")
    server.log.expect("客户端连接:127.0.0.1")
    for fields, shown in FIELD_CASES:
        peer.sendall(encode_message(*fields))
        server.log.expect(*shown)
    peer.close()
    server.log.expect("客户端断开:127.0.0.1")


def _field(data):
    return struct.pack(">I", len(data)) + data


# (bytes the broken peer sends, how it leaves, lines of it that are logged)
BROKEN_PEERS = {
    "closed-in-a-count": (VECTOR[:2], "close", ()),
    "closed-in-a-text": (VECTOR[:20], "close", ()),
    "reset-in-a-text": (VECTOR[:20], "reset", ()),
    "count-over-bound": (struct.pack(">I", 1048577), "wait", ()),
    "largest-count": (b"\xff\xff\xff\xff", "wait", ()),
    "overlong-utf8": (_field(b"cmd") + _field(b"ip") + _field(b"\xc0\xaf"), "wait", ()),
    "surrogate-utf8": (_field(b"\xed\xa0\x80") + _field(b"ip") + _field(b""), "wait", ()),
    "truncated-utf8": (_field(b"c") + _field(b"\xe5\x91") + _field(b"p"), "wait", ()),
    "beyond-unicode-utf8": (_field(b"c") + _field(b"i") + _field(b"\xf4\x90\x80\x80"), "wait", ()),
    "stray-byte-utf8": (_field(b"\xff") + _field(b"") + _field(b""), "wait", ()),
    "good-then-over-bound": (VECTOR + struct.pack(">I", 0x7FFFFFFF), "wait", VECTOR_LINES),
    "good-then-closed": (VECTOR + VECTOR[:30], "close", VECTOR_LINES),
}


@pytest.mark.parametrize("case", BROKEN_PEERS.values(), ids=BROKEN_PEERS.keys())
def test_broken_peer_is_disconnected_without_disturbing_others(server, case):
    data, leaving, accepted = case
    log = server.log
    good = connect("127.0.0.1")
    log.expect("客户端连接:127.0.0.1")
    good.sendall(encode_message("前", "1.1.1.1", "before"))
    log.expect("前", "1.1.1.1", "before")

    broken = connect("127.0.0.1")
    log.expect("客户端连接:127.0.0.1")
    broken.sendall(data)
    leave(broken, leaving)
    log.expect(*accepted, "客户端断开:127.0.0.1")

    good.sendall(encode_message("后", "1.1.1.1", "after"))
    log.expect("后", "1.1.1.1", "after")
    good.close()
    log.expect("客户端断开:127.0.0.1")


def test_port_in_use_shows_socket_error_and_exits_with_code_1(desktop, server_bin):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as blocker:
        # Reuse lets the test bind past connections of earlier servers in TIME_WAIT.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", PORT))
        blocker.listen()
        with desktop.running(server_bin) as program:
            alert = program.alert("Application Error")
            message = find_widget(alert, "label").name
            expected = rf"Socket Error # {errno.EADDRINUSE}\r?\n{re.escape(os.strerror(errno.EADDRINUSE))}\."
            assert re.fullmatch(expected, message), message
            assert "Form1" not in [w.name for w in program.top_levels()]
            press(find_widget(alert, "push button", "OK"))
            assert program.wait_exit(timeout=10) == 1


def test_closing_the_window_with_clients_connected_exits_0_and_closes_them(server):
    hosts = ["127.0.0.1", "127.0.0.1"] + (["::1"] if IPV6 else [])
    peers = []
    for host in hosts:
        peers.append(connect(host))
        server.log.expect(f"客户端连接:{host}")
    peers[1].sendall(VECTOR[:15])  # this one's thread is waiting in the middle of a message

    server.program.close_window("Form1")
    assert server.program.wait_exit(timeout=10) == 0
    for host, peer in zip(hosts, peers):
        assert sees_closed(peer), f"the connection from {host} was left open"
        peer.close()
