"""Runs the real programs on a private X display with an accessibility bus, and reads
what they show through the accessibility tree, as a screen reader would."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time

import xwindows
from processes import kill_group, spawn
from waiting import Fatal, wait_until

# Also reached from here by tests written before these helpers had modules of their own.
from accessibility import Log, descendants, find_widget, press, text_of, wait_for_text
from wire import ipv6_loopback_available

__all__ = ["Desktop", "Program", "ProgramExited", "wait_until",
           "Log", "descendants", "find_widget", "press", "text_of", "wait_for_text",
           "ipv6_loopback_available"]


class ProgramExited(Fatal):
    pass


class Desktop:
    """An Xvfb display with an accessibility bus, inside the current D-Bus session.
    Use one per test process: libatspi keeps its first accessibility bus for good."""

    def __init__(self):
        self.display = None
        self.workdir = tempfile.mkdtemp(prefix="e2e-desktop-")
        # Qt wants a private runtime directory; without one it warns on every start.
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self._xvfb = None
        self._bus_launcher = None
        self._programs = []
        self._registry = None

    def start(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise RuntimeError("no D-Bus session: run the tests under 'dbus-run-session --'")
        try:
            self._start_xvfb()
            self._start_accessibility_bus()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_xvfb(self):
        # Xvfb picks a free display itself and writes its number once it is ready, so
        # that test runs side by side never take the same display.
        read_end, write_end = os.pipe()
        try:
            self._xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"],
                               os.path.join(self.workdir, "xvfb.log"), pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            with os.fdopen(read_end, "r") as numbers:
                read_end = None
                number = numbers.readline().strip()
        finally:
            for fd in (read_end, write_end):
                if fd is not None:
                    os.close(fd)
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        os.environ["DISPLAY"] = self.display

    def _start_accessibility_bus(self):
        # The bus's socket goes into the runtime directory, named after the display; the
        # default (~/.cache/at-spi/bus_0) is shared by every test run on this machine.
        self._bus_launcher = spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                   os.path.join(self.workdir, "at-spi-bus-launcher.log"),
                                   env=dict(os.environ, DISPLAY=self.display,
                                            XDG_RUNTIME_DIR=self.runtime_dir))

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

    def stop(self):
        for program in self._programs:
            program.stop()
        self._programs.clear()
        kill_group(self._bus_launcher)
        kill_group(self._xvfb)
        self._bus_launcher = self._xvfb = None
        shutil.rmtree(self.workdir, ignore_errors=True)


class Program:
    """One running binary, its part of the accessibility tree and its X windows."""

    def __init__(self, desktop, binary, qt_env=None, wrapper=()):
        self.desktop = desktop
        self.binary = binary
        self.name = os.path.basename(binary)
        self.output_path = os.path.join(desktop.workdir, f"{self.name}-{time.monotonic_ns()}.log")
        env = dict(os.environ, DISPLAY=desktop.display, XDG_RUNTIME_DIR=desktop.runtime_dir,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **(qt_env or {}))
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
            self._app = wait_until(find, timeout, f"application {self.name!r} (pid {self.pid}) "
                                                  "in the accessibility tree")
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

    # --- ending ---

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} did not exit within {timeout}s") from None

    def stop(self):
        kill_group(self.proc)
