"""Runs the real programs on a private X display (or in a headless Wayland compositor)
with an accessibility bus, and reads what they show through the accessibility tree, as a
screen reader would."""

import contextlib
import fcntl
import glob
import os
import shutil
import socket
import subprocess
import tempfile
import time

import xwindows
from processes import kill_group, spawn
from waiting import Fatal, wait_until

# Also reached from here by tests written before these helpers had modules of their own.
from accessibility import Log, descendants, find_widget, press, text_of, wait_for_text
from wire import ipv6_loopback_available

__all__ = ["Desktop", "WaylandDesktop", "new_desktop", "Program", "ProgramExited", "wait_until",
           "Log", "descendants", "find_widget", "press", "text_of", "wait_for_text",
           "ipv6_loopback_available"]


class ProgramExited(Fatal):
    pass


# An X display's socket file and lock file, named after its number, are seen by every
# network namespace that shares /tmp. Xvfb picking its own number checks only the abstract
# sockets of its own network namespace and writes no lock file: left alone, it would take
# over the socket file of a server in another namespace, and a server started later would
# take over ours (python-xlib, as the tests use it, connects through the file first).
_X_SOCKET = "/tmp/.X11-unix/X{}"
_X_LOCK = "/tmp/.X{}-lock"
_PICKING = "/tmp/.e2e-display-picking.lock"


def _numbers_named_in_tmp():
    numbers = set()
    for pattern, form in ((_X_SOCKET.format("*"), _X_SOCKET), (_X_LOCK.format("*"), _X_LOCK)):
        prefix, suffix = form.split("{}")
        for path in glob.glob(pattern):
            number = path[len(prefix):len(path) - len(suffix)]
            if number.isdigit():
                numbers.add(int(number))
    return numbers


@contextlib.contextmanager
def _picking_alone():
    """Held while an X server of ours picks its number, until its socket file is there:
    test runs in other network namespaces see it before they pick theirs."""
    try:
        fd = os.open(_PICKING, os.O_RDONLY)
    except FileNotFoundError:
        fd = os.open(_PICKING, os.O_RDONLY | os.O_CREAT, 0o444)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


@contextlib.contextmanager
def _passed_over(numbers):
    """Binds the abstract X sockets of these display numbers in this network namespace,
    so that an X server picking its number here passes them over."""
    held = []
    try:
        for number in numbers:
            placeholder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            held.append(placeholder)
            try:
                placeholder.bind("\0" + _X_SOCKET.format(number))
            except OSError:
                pass  # a server in this namespace has it: passed over anyway
        yield
    finally:
        for placeholder in held:
            placeholder.close()


def _lock_display(number, pid):
    """Writes the X lock file of a display for the server with this process id, as a
    server given its number on the command line does; then such a server started later
    on this machine refuses the number. Returns its path, or None where one is there."""
    path = _X_LOCK.format(number)
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
    except FileExistsError:
        return None
    with os.fdopen(fd, "w") as lock:
        lock.write(f"{pid:10d}\n")
    return path


class Desktop:
    """An Xvfb display with an accessibility bus, inside the current D-Bus session.
    Use one per test process: libatspi keeps its first accessibility bus for good."""

    def __init__(self):
        self.display = None
        self.workdir = tempfile.mkdtemp(prefix="e2e-desktop-")
        # Qt wants a private runtime directory; without one it warns on every start.
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self._display_server = None
        self._display_lock = None  # the path of the X lock file we wrote
        self._bus_launcher = None
        self._programs = []
        self._registry = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no D-Bus session: run the tests under 'dbus-run-session --'")
        try:
            self._start_display()
            self._start_accessibility_bus()
        except BaseException:
            self.stop()
            raise
        return self

    def display_env(self):
        """What a program needs to find the display (Qt's variables only). The platform is
        named, so that one left in the environment (offscreen, for the in-process tests)
        cannot take the programs off the display the test reads."""
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}

    def _start_display(self):
        """Starts Xvfb on a display number that it picks itself, passing over the numbers
        that X servers anywhere on this machine have. It never resets: an X server resets
        when its last client leaves (such as the accessibility bus launcher once it has
        set its property), and a program that connected meanwhile was refused ("could
        not connect to display"), one start in ten."""
        log_path = os.path.join(self.workdir, "xvfb.log")
        read_end, write_end = os.pipe()
        try:
            with _picking_alone(), _passed_over(_numbers_named_in_tmp()):
                self._display_server = spawn(
                    ["Xvfb", "-displayfd", str(write_end), "-noreset",
                     "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    log_path, pass_fds=(write_end,))
                os.close(write_end)
                write_end = None
                # It writes the number once it is ready, or nothing if it cannot start.
                with os.fdopen(read_end, "r") as numbers:
                    read_end = None
                    number = numbers.readline().strip()
        finally:
            for fd in (read_end, write_end):
                if fd is not None:
                    os.close(fd)
        if not number.isdigit():
            with open(log_path, errors="replace") as log:
                raise RuntimeError(f"Xvfb did not start:\n{log.read()}")
        self._display_lock = _lock_display(number, self._display_server.pid)
        self.display = f":{number}"
        os.environ["DISPLAY"] = self.display

    def _start_accessibility_bus(self):
        # Its socket goes in our own runtime directory, not in one that test runs share.
        self._bus_launcher = spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                   os.path.join(self.workdir, "at-spi-bus-launcher.log"),
                                   env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir,
                                            **self.display_env()))

        def has_owner():
            out = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                capture_output=True, text=True, timeout=5).stdout
            return "boolean true" in out
        wait_until(has_owner, timeout=15, what="the accessibility bus (org.a11y.Bus)")

    @property
    def registry(self):
        if self._registry is None:
            import pyatspi  # only once DISPLAY and the bus are ready
            self._registry = pyatspi.Registry
        return self._registry

    def launch(self, binary, qt_env=None, wrapper=()):
        """Starts a program on this display with accessibility on; returns a Program.
        qt_env: more variables for Qt itself to read (such as QT_SCALE_FACTOR).
        wrapper: a command that execs the program in place (such as 'ip netns exec NAME'),
        so that it keeps the process id."""
        program = Program(self, binary, qt_env, wrapper)
        self._programs.append(program)
        return program

    @contextlib.contextmanager
    def running(self, binary, qt_env=None, wrapper=()):
        """A launched program, stopped at the end; its output is printed, which pytest
        shows when the test fails."""
        program = self.launch(binary, qt_env, wrapper)
        try:
            yield program
        finally:
            program.stop()
            print(f"--- output of {program.name} ---\n{program.output()}")

    def applications(self):
        desktop = self.registry.getDesktop(0)
        desktop.clearCache()
        return [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]

    def describe(self):
        """The applications in the accessibility tree, for reports."""
        try:
            listed = []
            for app in self.applications():
                try:
                    listed.append(f"{app.name} (pid {app.get_process_id()})")
                except Exception as error:  # noqa: BLE001 - only for the report
                    listed.append(f"? ({error!r})")
            return ", ".join(listed) or "no application"
        except Exception as error:  # noqa: BLE001 - only for the report
            return f"nothing readable ({error!r})"

    def stop(self):
        for program in self._programs:
            program.stop()
        self._programs.clear()
        kill_group(self._bus_launcher)
        kill_group(self._display_server)  # Xvfb or the compositor
        self._bus_launcher = self._display_server = None
        if self._display_lock is not None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(self._display_lock)
            self._display_lock = None
        shutil.rmtree(self.workdir, ignore_errors=True)


class WaylandDesktop(Desktop):
    """Weston, Debian's reference Wayland compositor, with its headless back end and its
    desktop shell, instead of an X server; the programs run as native Wayland clients.
    There is no X: the X-only steps of Program (closing, typing, photographing through
    the X server) do not apply, and no client can place its own windows."""

    SOCKET = "wayland-e2e"  # in the desktop's own runtime directory

    def display_env(self):
        return {"WAYLAND_DISPLAY": self.SOCKET, "QT_QPA_PLATFORM": "wayland"}

    def _start_display(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        env.pop("DISPLAY", None)  # no X server behind it
        self._display_server = spawn(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}", "--idle-time=0",
             "--no-config"], os.path.join(self.workdir, "weston.log"), env=env)
        self.display = self.SOCKET

        def ready():
            if self._display_server.poll() is not None:
                with open(os.path.join(self.workdir, "weston.log"), errors="replace") as log:
                    raise Fatal(f"weston exited with code {self._display_server.returncode}:\n"
                                f"{log.read()}")
            return subprocess.run(["weston-info"], env=dict(env, WAYLAND_DISPLAY=self.SOCKET),
                                  capture_output=True, timeout=10).returncode == 0
        wait_until(ready, 20, "the Wayland compositor (weston)")


def new_desktop(session):
    """A Desktop for the session named: "x11" (Xvfb) or "wayland" (Weston)."""
    kinds = {"x11": Desktop, "wayland": WaylandDesktop}
    if session not in kinds:
        raise ValueError(f"unknown session {session!r}: use one of {sorted(kinds)}")
    return kinds[session]()


class Program:
    """One running binary, its part of the accessibility tree and its X windows."""

    def __init__(self, desktop, binary, qt_env=None, wrapper=()):
        self.desktop = desktop
        self.binary = binary
        self.name = os.path.basename(binary)
        self.output_path = os.path.join(desktop.workdir, f"{self.name}-{time.monotonic_ns()}.log")
        env = {**os.environ, "XDG_RUNTIME_DIR": desktop.runtime_dir,
               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", **desktop.display_env(), **(qt_env or {})}
        self.proc = spawn([*wrapper, binary], self.output_path, env=env)
        self._app = None

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        try:
            with open(self.output_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # --- the accessibility tree ---

    def app(self, timeout=20.0):
        """This program's application node, found by binary name and process id."""
        def find():
            self._check_running()
            for app in self.desktop.applications():
                try:
                    if app.name == self.name and app.get_process_id() == self.pid:
                        return app
                except Exception:  # noqa: BLE001 - another app went away meanwhile
                    continue
            return None
        if self._app is None:
            try:
                self._app = wait_until(find, timeout, f"application {self.name!r} (pid {self.pid}) "
                                                      "in the accessibility tree")
            except TimeoutError as error:
                raise TimeoutError(f"{error}; the tree lists {self.desktop.describe()}") from None
        return self._app

    def top_levels(self):
        app = self.app()
        app.clearCache()
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def top_level(self, name, role=None, timeout=20.0):
        """A window of this program with this name (and role name, if given)."""
        def find():
            self._check_running()
            for node in self.top_levels():
                if node is not None and node.name == name and (role is None or node.getRoleName() == role):
                    return node
            return None
        try:
            return wait_until(find, timeout, f"{role or 'window'} {name!r} of {self.name}")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; it shows {self._describe_top_levels()}") from None

    def _describe_top_levels(self):
        """What the program shows instead, such as an error box and its text."""
        try:
            shown = []
            for node in self.top_levels():
                labels = [n.name for n in descendants(node) if n.getRoleName() == "label"]
                shown.append(f"{node.getRoleName()} {node.name!r} {labels}")
            return "; ".join(shown) or "nothing"
        except Exception as error:  # noqa: BLE001 - only for the report
            return f"nothing readable ({error!r})"

    def window(self, title="Form1", timeout=20.0):
        return self.top_level(title, timeout=timeout)

    def alert(self, caption, timeout=20.0):
        return self.top_level(caption, "alert", timeout)

    def _check_running(self):
        code = self.proc.poll()
        if code is not None:
            raise ProgramExited(f"{self.name} exited with code {code}; output:\n{self.output()}")

    # --- the X windows ---

    def close_window(self, title="Form1"):
        """Asks the window to close, as a window manager does when the user clicks its X."""
        xwindows.close_window(self.desktop.display, self.pid, title)

    def destroy_window(self, title="Form1"):
        """Destroys the window from another X client, without asking the program."""
        xwindows.destroy_window(self.desktop.display, self.pid, title)

    def send_destroy_notice(self, title="Form1"):
        """Sends the window a notice that it was destroyed, from another X client, without
        destroying it."""
        xwindows.send_destroy_notice(self.desktop.display, self.pid, title)

    def window_size(self, title="Form1"):
        """The window's size in the X server's own pixels, as the screen shows it."""
        return xwindows.window_size(self.desktop.display, self.pid, title)

    def take_keyboard(self, title="Form1"):
        """Gives the window the keyboard focus, as a window manager does when the user clicks it."""
        xwindows.take_keyboard(self.desktop.display, self.pid, title)

    def press_key(self, combo):
        """Types one key or combination ("Tab", "Shift+Tab") into the window that has
        the keyboard focus (see take_keyboard)."""
        xwindows.press_key(self.desktop.display, combo)

    def middle_click(self, x, y, title="Form1"):
        """Clicks the middle mouse button at (x, y) in the window, which pastes what is
        selected (the X11 primary selection)."""
        xwindows.click(self.desktop.display, self.pid, title, x, y, 2)

    # --- ending ---

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} did not exit within {timeout}s") from None

    def stop(self):
        kill_group(self.proc)
