"""A peer of the server on the wire: the port, the connection, and the command message:
three texts, each a 4-byte big-endian byte count followed by that many bytes of UTF-8."""

import socket
import struct

PORT = 7788
HOST = "127.0.0.1"
MAX_FIELD_BYTES = 1048576

# ("命令1", "192.168.1.5", "112233"), the client's command, exactly as it goes on the wire.
VECTOR = bytes.fromhex(
    "00000007e591bde4bba431"
    "0000000b3139322e3136382e312e35"
    "00000006313132323333")
VECTOR_LINES = ("命令1", "192.168.1.5", "112233")


def encode_field(text):
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return struct.pack(">I", len(data)) + data


def encode_message(command_name, client_ip, params):
    return b"".join(encode_field(f) for f in (command_name, client_ip, params))


def connect(host=HOST, timeout=10):
    """A connection to the server's port that sends each write at once."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.connect((host, PORT))
        return s
    except OSError:
        s.close()
        raise


def ipv6_loopback_available():
    if not socket.has_ipv6:
        return False
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def read_exactly(sock, count):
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
        (count,) = struct.unpack(">I", read_exactly(sock, 4))
        if count > MAX_FIELD_BYTES:
            raise ValueError(f"field of {count} bytes is over the bound")
        fields.append(read_exactly(sock, count).decode("utf-8"))
    return tuple(fields)


def read_to_end(sock, timeout=10):
    """Everything the other end sends until it closes the connection (end of stream or
    reset); raises TimeoutError if the end does not come within the timeout."""
    sock.settimeout(timeout)
    data = bytearray()
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except (ConnectionResetError, BrokenPipeError):
        pass
    except socket.timeout:
        raise TimeoutError(f"the connection stayed open for {timeout}s after {len(data)} bytes") from None
    return bytes(data)


def sees_closed(sock, timeout=10):
    """True when the other end closes the connection (end of stream or reset) within the
    timeout, having sent nothing."""
    try:
        return read_to_end(sock, timeout) == b""
    except TimeoutError:
        return False


def reset(sock):
    """Closes the connection with a reset instead of an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def leave(sock, how):
    """Ends a peer's connection: "close" (an orderly close), "reset", or "wait" until the
    server closes it (raises AssertionError if it does not)."""
    if how == "close":
        sock.close()
    elif how == "reset":
        reset(sock)
    else:
        assert how == "wait", how
        assert sees_closed(sock), "the server kept a connection whose message it refused"
        sock.close()
