"""The command message as peers send it: three texts, each a 4-byte big-endian
byte count followed by that many bytes of UTF-8."""

import socket
import struct

MAX_FIELD_BYTES = 1048576


def encode_field(text):
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return struct.pack(">I", len(data)) + data


def encode_message(command_name, client_ip, params):
    return b"".join(encode_field(f) for f in (command_name, client_ip, params))


def _read_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError(f"connection closed after {len(data)} of {count} bytes")
        data += chunk
    return bytes(data)


def read_message(sock):
    """Reads one message from a blocking socket; returns its three texts."""
    fields = []
    for _ in range(3):
        (count,) = struct.unpack(">I", _read_exact(sock, 4))
        if count > MAX_FIELD_BYTES:
            raise ValueError(f"field of {count} bytes is over the bound")
        fields.append(_read_exact(sock, count).decode("utf-8"))
    return tuple(fields)


def reset(sock):
    """Closes the connection with a reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def sees_closed(sock, timeout=10):
    """True when the other end closes the connection (end of stream or reset) within the
    timeout; anything it sends first is skipped."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
