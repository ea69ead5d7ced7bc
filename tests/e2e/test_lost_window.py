"""A window destroyed by another X client (a window manager that crashes, `xdotool
windowclose`) ends its program as the window's close button does: connections closed,
exit code 0. Nothing is left running without a window."""

import errno
import threading
import time

from accessibility import find_widget, is_focused
from programs import CONNECTED, DISCONNECTED, TITLE, connect_peers_one_midway, form_showing, \
    main_window, running, wait_for_box
from waiting import wait_until
from wire import VECTOR, connect, sees_closed


class Flood:
    """A peer that sends the client's command over and over until its connection fails."""

    def __init__(self):
        self.sock = connect()
        self.sent = 0
        self.error = None
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def _run(self):
        block = VECTOR * 1000
        try:
            while True:
                self.sock.sendall(block)
                self.sent += len(block)
        except OSError as error:
            self.error = error

    def stopped(self, timeout=10):
        self._thread.join(timeout)
        return not self._thread.is_alive()


def test_server_whose_window_is_destroyed_closes_every_connection_and_exits_0(server):
    hosts, peers = connect_peers_one_midway(server.log)
    flood = Flood()
    server.log.expect(CONNECTED)
    flood.start()

    destroyed_at = time.monotonic()
    server.program.destroy_window()
    # The log is gone with the window, so the disconnects are logged to nobody; the peers
    # see them.
    code = server.program.wait_exit(timeout=10)
    print(f"exited {time.monotonic() - destroyed_at:.3f} s after the window was destroyed, "
          f"{flood.sent} bytes flooded in")
    assert code == 0, server.program.output()
    for host, peer in zip(hosts, peers):
        assert sees_closed(peer), f"the connection from {host} was left open"
        peer.close()
    assert flood.stopped(), "the flooding peer could still send"
    assert isinstance(flood.error, OSError), flood.error
    flood.sock.close()


def test_client_whose_window_is_destroyed_closes_its_connection_and_exits_0(
        desktop, client_bin, server):
    with running(desktop, client_bin) as client:
        main_window(client)
        server.log.expect(CONNECTED)
        client.destroy_window()
        assert client.wait_exit(timeout=10) == 0, client.output()
        server.log.expect(DISCONNECTED)


def test_a_destroyed_box_is_answered_as_its_close_button_would(desktop, client_bin):
    # With nothing listening on the port, the client starts with the refused connection's
    # box; once that box is gone, however, start-up goes on to show the window.
    with running(desktop, client_bin) as client:
        box = wait_for_box(client, 20)
        assert find_widget(box, "label").name.startswith(f"Socket Error # {errno.ECONNREFUSED}")
        client.destroy_window(TITLE)
        main_window(client)
        client.destroy_window()
        assert client.wait_exit(timeout=10) == 0, client.output()


def test_a_destroy_notice_that_another_client_sends_leaves_the_window_open(server):
    # Any X client may send a window such a notice; the window itself is still there.
    program = server.program
    program.send_destroy_notice()
    # Keys typed after the notice reach the program after it: once they show, it has
    # handled the notice.
    program.take_keyboard()
    wait_until(lambda: is_focused(server.log_node), 5, "the focus in the log")
    for key in "note":
        program.press_key(key)
    server.log.expect("note")
    peer = connect()
    server.log.expect(CONNECTED)
    assert program.proc.poll() is None and form_showing(program)
    peer.close()
    server.log.expect(DISCONNECTED)
