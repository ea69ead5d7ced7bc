"""The built server when its machine misbehaves: no IPv6 at all, and no thread to spare
for a new connection. (A port already taken is covered in test_server.py.)"""

import os
import subprocess
import sys

import pytest

from accessibility import log_lines
from cgroups import Group
from programs import CONNECTED, DISCONNECTED, running_server
from waiting import wait_until
from wire import PORT, connect, encode_message, sees_closed

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30)


@pytest.fixture
def namespace_without_ipv6():
    name = f"noipv6-{os.getpid()}"
    made = run("ip", "netns", "add", name)
    if made.returncode != 0:
        pytest.skip(f"cannot make a network namespace here: {made.stderr.strip()}")
    try:
        # Entering one also takes a mount namespace of its own, which a chroot, for one,
        # cannot give ('"mount --make-rslave /" failed: Invalid argument').
        entered = run("ip", "netns", "exec", name, "true")
        if entered.returncode != 0:
            pytest.skip(f"cannot run a program in a network namespace here (ip netns exec): "
                        f"{(entered.stderr or entered.stdout).strip()}")
        for command in (["ip", "link", "set", "lo", "up"],
                        ["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"],
                        ["sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"]):
            done = run("ip", "netns", "exec", name, *command)
            assert done.returncode == 0, done.stderr
        yield name
    finally:
        run("ip", "netns", "del", name)


def test_without_ipv6_the_server_listens_on_ipv4_alone_and_works(desktop, server_bin,
                                                                namespace_without_ipv6):
    ns = namespace_without_ipv6
    with running_server(desktop, server_bin, wrapper=("ip", "netns", "exec", ns)) as server:
        # The kernel may still let the IPv6 wildcard be bound with IPv6 switched off;
        # what matters is that the server starts, listens on IPv4 and serves.
        listening = run("ip", "netns", "exec", ns, "ss", "-Hltn", f"sport = :{PORT}").stdout.split()
        assert f"0.0.0.0:{PORT}" in listening, listening
        # A peer inside the namespace sends a command and waits for the server to close.
        peer = (
            "import socket, sys; sys.path.insert(0, sys.argv[1]); import wire\n"
            "with wire.connect() as s:\n"
            "    s.sendall(wire.encode_message('无IPv6', '10.0.0.1', 'ok'))\n"
            "    s.shutdown(socket.SHUT_WR)\n"
            "    assert wire.sees_closed(s)\n")
        sent = run("ip", "netns", "exec", ns, sys.executable, "-c", peer, HERE)
        assert sent.returncode == 0, sent.stderr
        server.log.expect(CONNECTED, "无IPv6", "10.0.0.1", "ok", DISCONNECTED)


@pytest.fixture
def thread_limit():
    """A pids cgroup whose limit the test sets, to run out of threads even as root."""
    group = Group("pids", "threads")
    try:
        yield group
    finally:
        group.remove()


def test_a_connection_that_gets_no_thread_waits_for_one_and_is_served(desktop, server_bin,
                                                                      thread_limit):
    with running_server(desktop, server_bin) as server:
        thread_limit.write("cgroup.procs", server.program.pid)
        assert thread_limit.holds(server.program.pid), "the server is not in the pids cgroup"
        limit = int(thread_limit.read("pids.current")) + 3
        thread_limit.write("pids.max", limit)

        def connected():
            return log_lines(server.log_node).count(CONNECTED)

        def held_up():
            return "no thread could be started for the connection" in server.program.output()

        # Peers come until the server has no thread left for one: that one waits, neither
        # logged nor closed, and the ones before it stay served.
        peers, waiting = [], None
        try:
            for _ in range(20):
                peer = connect()
                before = len(peers)
                outcome = wait_until(
                    lambda: ("served" if connected() > before else
                             "closed" if sees_closed(peer, timeout=0.05) else
                             "waiting" if held_up() else None),
                    15, "the server to serve a new peer or say it waits for a thread")
                assert outcome != "closed", "a connection that got no thread was closed"
                peer.settimeout(10)
                if outcome == "waiting":
                    waiting = peer
                    break
                peers.append(peer)
            assert waiting is not None, "the limit on threads never took effect"
            assert peers, "no peer was served under the limit"

            for i, peer in enumerate(peers):
                peer.sendall(encode_message("仍在服务", "10.0.0.2", str(i)))
            wait_until(lambda: log_lines(server.log_node).count("仍在服务") == len(peers), 15,
                       "every served peer's command in the log")
            waiting.sendall(encode_message("等到了", "10.0.0.3", "ok"))
            assert not sees_closed(waiting, timeout=0.2), "the waiting connection was closed"
            assert "等到了" not in log_lines(server.log_node)

            # Once a served peer has left and its thread has ended, the waiting one gets a
            # thread: it is logged, and so is what it sent while it waited.
            served = connected()
            peers.pop().close()
            wait_until(lambda: connected() > served, 15, "the waiting peer's connect line")
            wait_until(lambda: "等到了" in log_lines(server.log_node), 15,
                       "the waiting peer's command in the log")
            peers.append(waiting)
        finally:
            for peer in peers:
                peer.close()
