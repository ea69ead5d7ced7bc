"""scripts/start.sh, which starts the built server and then the client, run as a terminal
runs a command: in a process group of its own, where Ctrl+C sends SIGINT to the whole
group. Ctrl+C ends both programs, each as its close button does, and leaves nothing
running or listening; closing the client's window leaves the server running."""

import contextlib
import ctypes
import os
import signal
import socket
import subprocess
import time

import pytest

import xwindows
from accessibility import Log, find_widget, is_showing, press
from programs import CONNECTED, DISCONNECTED
from waiting import Fatal, wait_until
from wire import HOST, PORT, connect, ipv6_loopback_available

START = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "start.sh")
ENDING = 20  # seconds the programs and the script get to end


def _as_a_terminal_job():
    """Runs in the child before exec: a process group of its own, as a shell makes for
    each command it runs in a terminal, and SIGINT at its default, as there (the tests
    may have been started with it ignored). Ends with the tests if they are killed."""
    os.setsid()
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def accepting_hosts():
    """The loopback addresses on which something still accepts connections on the port."""
    hosts = [HOST] + (["::1"] if ipv6_loopback_available() else [])
    accepting = []
    for host in hosts:
        try:
            connect(host, timeout=5).close()
            accepting.append(host)
        except ConnectionRefusedError:
            pass
    return accepting


class StartScript:
    """start.sh running on the test's desktop, and the processes of its group."""

    def __init__(self, desktop, build_dir):
        self.desktop = desktop
        self.output_path = os.path.join(desktop.workdir, f"start-{time.monotonic_ns()}.log")
        env = {**os.environ, "XDG_RUNTIME_DIR": desktop.runtime_dir,
               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", **desktop.display_env()}
        with open(self.output_path, "wb") as out:
            self.proc = subprocess.Popen(["bash", START, build_dir], env=env,
                                         stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, preexec_fn=_as_a_terminal_job)
        self.group = self.proc.pid

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def members(self):
        """{pid: name} of the live processes of the script's group (zombies excluded)."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue  # gone meanwhile
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, _ppid, pgrp = stat[stat.rindex(")") + 2:].split()[:3]
            if int(pgrp) == self.group and state != "Z":
                found[int(entry)] = name
        return found

    def describe_members(self):
        return ", ".join(f"{name} (pid {pid})" for pid, name in sorted(self.members().items()))

    def app(self, name, timeout=30.0):
        """The accessibility node of the program `name` that the script started."""
        def find():
            if self.proc.poll() is not None:
                raise Fatal(f"start.sh ended with code {self.proc.returncode} before {name} "
                            f"showed; its output:\n{self.output()}")
            pids = self.members()
            for app in self.desktop.applications():
                try:
                    if app.name == name and app.get_process_id() in pids:
                        return app
                except Exception:  # noqa: BLE001 - another application went away meanwhile
                    continue
            return None
        return wait_until(find, timeout, f"{name} started by start.sh in the accessibility tree")

    def top_level(self, name, title, role=None, timeout=30.0):
        app = self.app(name, timeout)

        def find():
            app.clearCache()
            for i in range(app.childCount):
                node = app.getChildAtIndex(i)
                if node is not None and node.name == title and \
                        (role is None or node.getRoleName() == role) and is_showing(node):
                    return node
            return None
        return wait_until(find, timeout, f"{role or 'window'} {title!r} of {name}")

    def server_log(self):
        return Log(find_widget(self.top_level("server", "Form1"), "text"))

    def close_window(self, name):
        """Closes the program's window as its close button does."""
        xwindows.close_window(self.desktop.display, self.app(name).get_process_id(), "Form1")

    def interrupt(self):
        """Ctrl+C in the script's terminal: SIGINT to its whole process group."""
        os.killpg(self.group, signal.SIGINT)

    def wait_end(self, after):
        """The script's exit code, once nothing of its group runs any more; fails, naming
        what still runs and what still listens, if that takes longer than ENDING seconds."""
        try:
            wait_until(lambda: not self.members(), ENDING, "the script's process group to end")
        except TimeoutError:
            left = self.describe_members()
        else:
            return self.proc.wait(timeout=5)
        listening = accepting_hosts()
        pytest.fail(f"{ENDING} s after {after}, still running: {left}; still listening on "
                    f"port {PORT}: {', '.join(listening) or 'nothing'}\n"
                    f"start.sh's output:\n{self.output()}")

    def stop(self):
        """Ends whatever of the group is left: closed as by their close buttons first."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if not self.members():
                break
            os.killpg(self.group, sig)
            try:
                wait_until(lambda: not self.members(), 10, "the group to end")
            except TimeoutError:
                continue
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


@pytest.fixture(scope="module")
def build_dir(server_bin, client_bin):
    """The build that holds both programs, as start.sh takes it."""
    build = os.path.dirname(os.path.dirname(server_bin))
    expected = os.path.join(build, "client", "client")
    assert os.path.exists(expected) and os.path.samefile(expected, client_bin), \
        f"CLIENT_BIN={client_bin} is not {expected}, beside SERVER_BIN={server_bin}"
    return build


@pytest.fixture
def started(desktop, build_dir):
    """A function that runs start.sh; every run is ended at the end of the test."""
    runs = []

    def start():
        runs.append(StartScript(desktop, build_dir))
        return runs[-1]
    try:
        yield start
    finally:
        for run in runs:
            run.stop()
            print(f"--- output of start.sh ---\n{run.output()}")


def running_pair(start):
    """start.sh with both windows showing and the client connected."""
    run = start()
    log = run.server_log()
    run.top_level("client", "Form1")
    log.expect(CONNECTED)
    return run, log


def test_ctrl_c_closes_both_programs_and_nothing_is_left_listening(started):
    run, _ = running_pair(started)

    run.interrupt()
    # The script waits for both programs and ends with 0 only if both ended with 0.
    assert run.wait_end(after="Ctrl+C") == 0, run.output()
    assert accepting_hosts() == [], f"port {PORT} still accepts connections after Ctrl+C"


def test_closing_the_client_leaves_the_server_running_until_its_window_is_closed(started):
    run, log = running_pair(started)

    run.close_window("client")
    log.expect(DISCONNECTED)
    wait_until(lambda: "client" not in run.members().values(), ENDING, "the client to end")
    assert sorted(run.members().values()) == ["bash", "server"], \
        f"once the client's window closed, the script and the server should go on; " \
        f"running: {run.describe_members() or 'nothing'}\nstart.sh's output:\n{run.output()}"
    assert accepting_hosts() == [HOST] + (["::1"] if ipv6_loopback_available() else [])

    run.close_window("server")
    assert run.wait_end(after="closing the server's window") == 0, run.output()
    assert accepting_hosts() == []


def test_a_server_that_cannot_listen_is_reported_and_no_client_is_started(started):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as blocker:
        # Reuse lets the test bind past connections of earlier servers in TIME_WAIT.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("0.0.0.0", PORT))
        blocker.listen()
        run = started()
        box = run.top_level("server", "Application Error", "alert")
        press(find_widget(box, "push button", "OK"))

        assert run.wait_end(after="the server's error was answered") == 1, run.output()
        assert "the server ended (code 1) before it listened on port 7788; " \
               "the client was not started" in run.output()
        assert "port 7788 is taken" in run.output()
