"""docs/protocol.md is right: its examples and its example peer, run against the real
server, give exactly the log lines the page shows."""

import os
import re
import socket
import struct
import subprocess
import sys

import pytest

from wire import MAX_FIELD_BYTES, VECTOR, connect, sees_closed

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
PEER = os.path.join(DOCS, "example_peer.py")

with open(os.path.join(DOCS, "protocol.md"), encoding="utf-8") as _page:
    PAGE = _page.read()


def fenced(language):
    return re.findall(rf"^```{language}\n(.*?)^```$", PAGE, re.M | re.S)


def page_examples():
    """(bytes a peer sends, lines the server logs) for each example, in page order."""
    blocks = re.findall(r"^```(hex|log)\n(.*?)^```$", PAGE, re.M | re.S)
    assert [kind for kind, _ in blocks] == ["hex", "log"] * (len(blocks) // 2)
    return [(bytes.fromhex(sent), logged.removesuffix("\n").split("\n"))
            for (_, sent), (_, logged) in zip(blocks[::2], blocks[1::2])]


EXAMPLES = page_examples()


def read_texts(data):
    """("complete", texts) for whole, well-formed messages; ("incomplete", None) when data
    stops inside a message; ("refused", None) for a count over the bound or bad UTF-8."""
    texts = []
    while data:
        if len(data) < 4:
            return "incomplete", None
        (count,) = struct.unpack(">I", data[:4])
        if count > MAX_FIELD_BYTES:
            return "refused", None
        if len(data) < 4 + count:
            return "incomplete", None
        try:
            texts.append(data[4:4 + count].decode("utf-8"))  # strict: RFC 3629
        except UnicodeDecodeError:
            return "refused", None
        data = data[4 + count:]
    return ("complete", texts) if len(texts) % 3 == 0 else ("incomplete", None)


WELL_FORMED = [(data, read_texts(data)[1]) for data, _ in EXAMPLES
               if read_texts(data)[0] == "complete"]


def run_peer(*args):
    return subprocess.run([sys.executable, PEER, *args], capture_output=True, text=True, timeout=30)


@pytest.fixture
def log(server):
    return server.log


def test_page_quotes_the_example_peer_file_exactly():
    with open(PEER, encoding="utf-8") as f:
        assert fenced("python") == [f.read()]


def test_page_has_the_examples_it_promises():
    kinds = [read_texts(data)[0] for data, _ in EXAMPLES]
    assert kinds == ["complete"] * 4 + ["refused"] * 3 + ["incomplete"]
    assert EXAMPLES[0][0] == VECTOR
    assert EXAMPLES[1][0] == bytes(12)


@pytest.mark.parametrize("data,texts", WELL_FORMED, ids=[" ".join(t) for _, t in WELL_FORMED])
def test_example_peer_encodes_the_texts_of_each_example_as_the_page_shows(data, texts):
    result = run_peer("--hex", *texts)
    assert result.returncode == 0, result.stderr
    assert bytes.fromhex(result.stdout) == data


def test_server_logs_each_example_exactly_as_the_page_shows(log):
    for data, lines in EXAMPLES:
        with connect() as peer:
            peer.sendall(data)
            if read_texts(data)[0] != "refused":
                peer.shutdown(socket.SHUT_WR)
            assert sees_closed(peer), "the server kept the connection, or answered"
        log.expect(*lines)


def test_example_peer_sends_what_the_server_logs(log):
    result = run_peer()
    assert result.returncode == 0, result.stderr
    log.expect("客户端连接:127.0.0.1", "命令1", "192.168.1.5", "112233", "客户端断开:127.0.0.1")

    result = run_peer("查询 状态", "fe80::1", "a=1\nb=2", "结束", "", "😀")
    assert result.returncode == 0, result.stderr
    log.expect(*["客户端连接:127.0.0.1", "查询 状态", "fe80::1", "a=1␊b=2",
                "结束", "", "😀", "客户端断开:127.0.0.1"])
