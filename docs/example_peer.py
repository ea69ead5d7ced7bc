#!/usr/bin/env python3
"""Sends command messages to the server. Each message is three texts: CommandName,
ClientIP and Params. With no texts it sends 命令1 192.168.1.5 112233."""

import argparse
import socket
import struct

MAX_TEXT_BYTES = 1048576


def encode_text(text):
    data = text.encode("utf-8")  # refuses lone surrogates, so always well-formed UTF-8
    if len(data) > MAX_TEXT_BYTES:
        raise ValueError(f"a text of {len(data)} bytes is over the bound of {MAX_TEXT_BYTES}")
    return struct.pack(">I", len(data)) + data


def encode_message(command_name, client_ip, params):
    return encode_text(command_name) + encode_text(client_ip) + encode_text(params)


def send(host, port, messages):
    """Sends every message in one write, then waits until the server has read them all."""
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.sendall(b"".join(encode_message(*m) for m in messages))
        sock.shutdown(socket.SHUT_WR)
        # The server never answers: it closes once it has read our end of the stream.
        if sock.recv(1):
            raise RuntimeError("the server sent data")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=7788)
    parser.add_argument("--hex", action="store_true", help="print the bytes instead of sending them")
    parser.add_argument("texts", nargs="*", metavar="TEXT", help="three texts per message")
    args = parser.parse_args()
    texts = args.texts or ["命令1", "192.168.1.5", "112233"]
    if len(texts) % 3:
        parser.error("give three texts per message: COMMAND_NAME CLIENT_IP PARAMS")
    messages = [texts[i:i + 3] for i in range(0, len(texts), 3)]
    try:
        if args.hex:
            for m in messages:
                print(encode_message(*m).hex(" "))
        else:
            send(args.host, args.port, messages)
    except (ValueError, UnicodeError, OSError, RuntimeError) as error:
        parser.exit(1, f"{parser.prog}: {error}\n")


if __name__ == "__main__":
    main()
