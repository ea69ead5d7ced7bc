"""A program's windows as the X server has them: found by process id and title, closed
as a window manager closes them, destroyed by another client, given the keyboard, typed
into, and photographed."""

import contextlib
import select
import threading
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

from waiting import wait_until


@contextlib.contextmanager
def x_display(name):
    d = display.Display(name)
    try:
        yield d
    finally:
        d.close()


def x_window(d, pid, title):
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


def close_window(display_name, pid, title):
    """Asks the window to close, as a window manager does when the user clicks its X."""
    with x_display(display_name) as d:
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        window = x_window(d, pid, title)
        event = protocol.event.ClientMessage(
            window=window, client_type=wm_protocols,
            data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.sync()


def destroy_window(display_name, pid, title):
    """Destroys the window from another X client, as a crashing window manager or
    `xdotool windowclose` can: the program is not asked, its window is simply gone."""
    with x_display(display_name) as d:
        x_window(d, pid, title).destroy()
        d.sync()


def send_destroy_notice(display_name, pid, title):
    """Sends the window the X server's notice that it was destroyed, from another client,
    while the window stays as it is."""
    with x_display(display_name) as d:
        window = x_window(d, pid, title)
        event = protocol.event.DestroyNotify(window=window, event=window)
        window.send_event(event, event_mask=X.StructureNotifyMask)
        d.sync()


def window_size(display_name, pid, title):
    """The window's size in the X server's own pixels, as the screen shows it."""
    with x_display(display_name) as d:
        geometry = x_window(d, pid, title).get_geometry()
        return geometry.width, geometry.height


def take_keyboard(display_name, pid, title):
    """Gives the window the keyboard focus, as a window manager does when the user clicks it."""
    with x_display(display_name) as d:
        x_window(d, pid, title).set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()


def press_key(display_name, combo):
    """Types one key or combination ("Tab", "Shift+Tab") into the window that has the
    keyboard focus."""
    with x_display(display_name) as d:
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


def click(display_name, pid, title, x, y, button):
    """Presses and releases a mouse button (1 left, 2 middle) at (x, y) in the window."""
    with x_display(display_name) as d:
        if not d.has_extension("XTEST"):
            raise RuntimeError("the X server has no XTEST extension")
        origin = x_window(d, pid, title).translate_coords(d.screen().root, 0, 0)
        xtest.fake_input(d, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
        xtest.fake_input(d, X.ButtonPress, button)
        xtest.fake_input(d, X.ButtonRelease, button)
        d.sync()


def move_to_top(display_name, pid, title, x, y):
    """Moves the window to (x, y) and above every other window."""
    with x_display(display_name) as d:
        x_window(d, pid, title).configure(x=x, y=y, stack_mode=X.Above)
        d.sync()


def window_pixels(display_name, pid, title):
    """(width, height, pixels) of what the window shows; 4 bytes a pixel, blue first."""
    with x_display(display_name) as d:
        window = x_window(d, pid, title)
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        return geometry.width, geometry.height, image.data


class PingProbe:
    """Pings the window as a window manager does (_NET_WM_PING), one ping at a time every
    `every` seconds, from a thread and an X connection of its own, and keeps the longest
    the window took to answer: the program answers on its window's thread, so that is how
    long the window goes without answering input. Counts the pings left unanswered for
    TIMEOUT seconds. Use it as a context manager."""

    TIMEOUT = 10.0  # a ping unanswered this long counts as this long, and the probe goes on

    def __init__(self, display_name, pid, title, every=0.02):
        self._d = display.Display(display_name)
        self._window = x_window(self._d, pid, title)
        root = self._d.screen().root
        # The answer goes to the root window, for the window manager to see; Qt sends it to
        # those who listen for changes to the root window itself, or below it.
        root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        self._protocols = self._d.intern_atom("WM_PROTOCOLS")
        self._ping = self._d.intern_atom("_NET_WM_PING")
        self._every = every
        self.slowest = 0.0
        self.answered = 0
        self.unanswered = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._d.close()

    def _run(self):
        serial = 0
        while not self._stop.is_set():
            serial += 1
            event = protocol.event.ClientMessage(
                window=self._window, client_type=self._protocols,
                data=(32, [self._ping, serial, self._window.id, 0, 0]))
            started = time.perf_counter()
            self._window.send_event(event, event_mask=X.NoEventMask)
            self._d.flush()
            answered = self._answer(serial, started + self.TIMEOUT)
            self.slowest = max(self.slowest, time.perf_counter() - started)
            self.answered += answered
            self.unanswered += not answered and not self._stop.is_set()
            self._stop.wait(self._every)

    def _answer(self, serial, deadline):
        while not self._stop.is_set() and time.perf_counter() < deadline:
            while self._d.pending_events():
                e = self._d.next_event()
                if (e.type == X.ClientMessage and e.client_type == self._protocols
                        and e.data[1][0] == self._ping and e.data[1][1] == serial):
                    return True
            select.select([self._d], [], [], 0.05)
        return False
