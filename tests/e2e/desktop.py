"""Runs the real programs on a private X display and reads what they show
through the accessibility tree, as a screen reader would."""

import contextlib
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from Xlib import X, display, protocol

_POLL = 0.05


class ProgramExited(Exception):
    pass


def wait_until(condition, timeout=10.0, what="condition"):
    """Polls condition() until it returns something truthy; returns that value.
    Errors raised while polling (objects vanishing from the tree) count as 'not yet'."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except ProgramExited:
            raise
        except Exception as error:  # noqa: BLE001 - reported below if it persists
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}{detail}")
        time.sleep(_POLL)


def _own_session():
    """Runs in each child before exec: its own process group, and it dies with the tests
    even if they are killed before they can clean up."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _spawn(args, log_path, env=None, pass_fds=()):
    with open(log_path, "wb") as log:
        return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=_own_session,
                                pass_fds=pass_fds)


def _kill_group(proc, timeout=5.0):
    """Ends a process started by _spawn, and everything it started."""
    if proc is None or proc.returncode is not None:
        return  # already reaped: its group id may belong to someone else by now
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=timeout)
            break
        except subprocess.TimeoutExpired:
            continue
    # The group can outlive its leader (daemons it forked).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def ipv6_loopback_available():
    if not socket.has_ipv6:
        return False
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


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
            self._xvfb = _spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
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
        self._bus_launcher = _spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    os.path.join(self.workdir, "at-spi-bus-launcher.log"),
                                    env=dict(os.environ, DISPLAY=self.display))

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

    def applications(self):
        desktop = self.registry.getDesktop(0)
        desktop.clearCache()
        return [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]

    def stop(self):
        for program in self._programs:
            program.stop()
        self._programs.clear()
        _kill_group(self._bus_launcher)
        _kill_group(self._xvfb)
        self._bus_launcher = self._xvfb = None
        shutil.rmtree(self.workdir, ignore_errors=True)


class Program:
    """One running binary and its part of the accessibility tree."""

    def __init__(self, desktop, binary, qt_env=None, wrapper=()):
        self.desktop = desktop
        self.binary = binary
        self.name = os.path.basename(binary)
        self.output_path = os.path.join(desktop.workdir, f"{self.name}-{time.monotonic_ns()}.log")
        env = dict(os.environ, DISPLAY=desktop.display, XDG_RUNTIME_DIR=desktop.runtime_dir,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **(qt_env or {}))
        self.proc = _spawn([*wrapper, binary], self.output_path, env=env)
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

    # --- ending ---

    def close_window(self, title="Form1"):
        """Asks the window to close, as a window manager does when the user clicks its X."""
        with _x_display(self.desktop.display) as d:
            wm_protocols = d.intern_atom("WM_PROTOCOLS")
            wm_delete = d.intern_atom("WM_DELETE_WINDOW")
            window = _x_window(d, self.pid, title)
            event = protocol.event.ClientMessage(
                window=window, client_type=wm_protocols,
                data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            d.sync()

    def window_size(self, title="Form1"):
        """The window's size in the X server's own pixels, as the screen shows it."""
        with _x_display(self.desktop.display) as d:
            geometry = _x_window(d, self.pid, title).get_geometry()
            return geometry.width, geometry.height

    def take_keyboard(self, title="Form1"):
        """Gives the window the keyboard focus, as a window manager does when the user clicks it."""
        with _x_display(self.desktop.display) as d:
            _x_window(d, self.pid, title).set_input_focus(X.RevertToParent, X.CurrentTime)
            d.sync()

    def press_key(self, combo):
        """Types one key or combination ("Tab", "Shift+Tab") into the window that has
        the keyboard focus (see take_keyboard)."""
        from Xlib import XK
        from Xlib.ext import xtest
        with _x_display(self.desktop.display) as d:
            if not d.has_extension("XTEST"):
                raise RuntimeError("the X server has no XTEST extension")
            codes = []
            for name in combo.split("+"):
                keysym = XK.string_to_keysym({"Shift": "Shift_L", "Ctrl": "Control_L"}.get(name, name))
                code = d.keysym_to_keycode(keysym)
                if not code:
                    raise ValueError(f"no key for {name!r}")
                codes.append(code)
            for code in codes:
                xtest.fake_input(d, X.KeyPress, code)
            for code in reversed(codes):
                xtest.fake_input(d, X.KeyRelease, code)
            d.sync()

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} did not exit within {timeout}s") from None

    def stop(self):
        _kill_group(self.proc)


@contextlib.contextmanager
def _x_display(name):
    d = display.Display(name)
    try:
        yield d
    finally:
        d.close()


def _x_window(d, pid, title):
    """The mapped top-level X window of process pid with the given title."""
    net_wm_pid = d.intern_atom("_NET_WM_PID")
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")

    def find():
        for w in d.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(net_wm_pid, X.AnyPropertyType)
                if not prop or prop.value[0] != pid:
                    continue
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                name = w.get_full_property(net_wm_name, utf8)
                name = name.value.decode("utf-8") if name else w.get_wm_name()
                if name == title:
                    return w
            except Exception:  # noqa: BLE001 - the window went away meanwhile
                continue
        return None
    return wait_until(find, 10, f"X window {title!r} of pid {pid}")


# --- reading widgets ---

def descendants(node, max_depth=12, max_nodes=5000):
    """All nodes under node, breadth first, bounded."""
    node.clearCache()
    found, queue = [], [(node, 0)]
    while queue and len(found) < max_nodes:
        current, depth = queue.pop(0)
        if depth >= max_depth:
            continue
        for i in range(current.childCount):
            child = current.getChildAtIndex(i)
            if child is not None:
                found.append(child)
                queue.append((child, depth + 1))
    return found


def find_widget(root, role, name=None, timeout=10.0):
    """The first node under root with this role name (and name, if given)."""
    def find():
        for node in descendants(root):
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
        return None
    label = f"{role} {name!r}" if name is not None else role
    return wait_until(find, timeout, f"{label} under {root.name!r}")


def text_of(node):
    from gi.repository import Atspi
    return Atspi.Text.get_text(node, 0, -1)


def press(button):
    from gi.repository import Atspi
    Atspi.Action.do_action(button, 0)


def wait_for_text(node, expected, timeout=10.0):
    """Waits until node shows exactly expected; returns what it shows last."""
    seen = [None]

    def matches():
        seen[0] = text_of(node)
        return seen[0] == expected
    try:
        wait_until(matches, timeout, "text")
    except TimeoutError:
        pass
    return seen[0]


class Log:
    """A log widget's whole text, checked as a whole after each step."""

    def __init__(self, node):
        self.node = node
        self.lines = []

    def expect(self, *new_lines):
        self.lines.extend(new_lines)
        expected = "\n".join(self.lines)
        assert wait_for_text(self.node, expected, timeout=15) == expected
