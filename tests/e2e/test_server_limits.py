"""The built server at the edges of what it can take: a burst of peers while it cannot
accept, no descriptor left for a new connection, and peers that send faster than its
window can show."""

import os
import select
import signal
import socket
import threading

from accessibility import log_lines, text_of
from programs import CONNECTED, DISCONNECTED, running_server
from waiting import wait_until
from wire import HOST, PORT, connect, encode_message, sees_closed


def test_a_burst_of_peers_while_the_server_cannot_accept_waits_in_its_queue(desktop, server_bin):
    """The system completes connections for a listener that does not accept them yet, as
    many as its listen queue holds; the server takes them all once it runs again."""
    burst = 200
    peers = []
    with running_server(desktop, server_bin) as server:
        try:
            os.kill(server.program.pid, signal.SIGSTOP)
            try:
                for _ in range(burst):
                    peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    peers.append(peer)
                    peer.setblocking(False)
                    peer.connect_ex((HOST, PORT))

                def all_connected():
                    # An attempt that the queue has no room for is dropped unanswered, and
                    # stays so while the server is stopped: waiting longer cannot help it.
                    _, writable, _ = select.select([], peers, [], 0)
                    return len(writable) == burst
                wait_until(all_connected, 10, f"the system to complete all {burst} connections")
                for i, peer in enumerate(peers):
                    assert peer.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0, f"peer {i}"
                    peer.setblocking(True)
                    peer.sendall(encode_message("排队的", "10.0.0.9", str(i)))
            finally:
                os.kill(server.program.pid, signal.SIGCONT)

            def every_command():
                lines = log_lines(server.log_node)
                return lines.count(CONNECTED) == burst and lines.count("排队的") == burst and lines
            lines = wait_until(every_command, 60, f"{burst} connections and commands in the log")
            numbers = {lines[i + 2] for i in range(len(lines) - 2) if lines[i] == "排队的"}
            assert numbers == {str(i) for i in range(burst)}
        finally:
            for peer in peers:
                peer.close()


def accept_failures(program):
    return [line for line in program.output().splitlines()
            if line.startswith(f"warning: accepting a connection on port {PORT} failed")]


def test_out_of_descriptors_the_server_warns_and_takes_the_peer_once_one_is_free(
        desktop, server_bin):
    limit = 64
    peers = []
    with running_server(desktop, server_bin,
                        wrapper=("prlimit", f"--nofile={limit}:{limit}", "--")) as server:
        try:
            # Once, so that everything the window needs to show a line is loaded.
            with connect() as first:
                first.shutdown(socket.SHUT_WR)
                assert sees_closed(first)
            server.log.expect(CONNECTED, DISCONNECTED)

            # Peers come until the server has no descriptor left for one.
            waiting = None
            for _ in range(limit):
                peer = connect()
                served = len(peers)
                outcome = wait_until(
                    lambda: ("served" if log_lines(server.log_node).count(CONNECTED) > served + 1
                             else "refused" if accept_failures(server.program) else None),
                    15, "the server to serve a new peer or say that it cannot")
                if outcome == "refused":
                    waiting = peer
                    break
                peers.append(peer)
            assert waiting is not None, "the server never ran out of descriptors"
            assert peers, "no peer was served under the limit"
            peers.append(waiting)
            assert accept_failures(server.program)[0] == (
                f"warning: accepting a connection on port {PORT} failed (Too many open files); "
                "trying again")
            waiting.sendall(encode_message("等着的", "10.0.0.7", "ok"))

            # It keeps trying, and says so again only after a while, with a count of the rest.
            wait_until(lambda: "more like it since the last report" in server.program.output(),
                       30, "the second report of the failing accept")
            assert len(accept_failures(server.program)) == 2, server.program.output()

            # Once a served peer leaves, its descriptor is free, and the waiting peer is taken.
            # Its lines and the leaver's come from two threads, in either order; and under
            # load it may be taken sooner: a descriptor that the window's libraries hold for
            # a moment can make one accept fail before the server is really out of them.
            peers.pop(0).close()
            wait_until(lambda: "\n等着的\n10.0.0.7\nok" in "\n".join(log_lines(server.log_node)),
                       15, "the waiting peer's command in the log")
        finally:
            for peer in peers:
                peer.close()


def test_peers_flat_out_then_closing_the_window_ends_it_and_every_peer_sees_the_close(
        desktop, server_bin):
    """Peers send far faster than the window can show; their connection threads wait
    for room in the hand-over. Closing the window must release them all at once."""
    count = 8
    peers, endings, writers = [], [], []
    with running_server(desktop, server_bin) as server:
        try:
            peers = [connect() for _ in range(count)]
            wait_until(lambda: log_lines(server.log_node).count(CONNECTED) == count, 15,
                       "every peer's connection in the log")

            def flat_out(peer, number):
                batch = b"".join(encode_message("命令1", f"192.168.1.{number}", f"{i:06d}")
                                 for i in range(1000))
                try:
                    while True:
                        peer.sendall(batch)
                except OSError as error:
                    endings.append(error)

            for number, peer in enumerate(peers, 1):
                peer.settimeout(None)
                writers.append(threading.Thread(target=flat_out, args=(peer, number), daemon=True))
                writers[-1].start()

            # The connection threads read far faster than the window shows: by the time it
            # has shown this much, they have long filled the hand-over and wait for room.
            wait_until(lambda: len(text_of(server.log_node)) > 64 * 1024, 60,
                       "the window to show the flood")

            server.program.close_window("Form1")
            # A bound against a hang only: how fast it closes is measured by the benchmark.
            assert server.program.wait_exit(timeout=20) == 0
            for writer in writers:
                writer.join(10)
            assert len(endings) == count, "a peer was left with an open connection"
            assert all(isinstance(e, (ConnectionResetError, BrokenPipeError)) for e in endings), \
                endings
            assert "warning:" not in server.program.output()
        finally:
            for peer in peers:
                peer.close()
