"""How a desktop tells the two programs apart, though both windows are captioned "Form1":
on X11 every window and box carries its program's own icon (_NET_WM_ICON, which Qt 6.4
sets; it sets no desktop-file property there, so a taskbar matches the window's WM_CLASS
with the entry's StartupWMClass, checked in test_installed_names.py); on Wayland every
window names its program's desktop entry as its app id, which the compositor takes the
name and icon from. Runs on the X display, or under Weston with E2E_SESSION=wayland."""

import errno
import os
import re

import pytest
from Xlib import X

import xwindows
from programs import TITLE, expect_one_box, main_window, running, running_server, socket_error, \
    wait_for_box

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "..", "packaging", "icons")
SESSION = os.environ.get("E2E_SESSION", "x11")


def app_id(product):
    """The id that the desktop entry and the icon are installed under."""
    return f"io.github.commandlink.{product}"


def background_colour(product):
    """The colour of the icon's square, as the installed icon file draws it."""
    with open(os.path.join(ICONS, f"{app_id(product)}.svg"), encoding="utf-8") as f:
        hex_colour = re.search(r'fill="#([0-9a-fA-F]{6})"', f.read()).group(1)
    return tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))


def shown_icon(display, pid, title):
    """The largest image of the window's _NET_WM_ICON: (width, height, ARGB values)."""
    with xwindows.x_display(display) as d:
        window = xwindows.x_window(d, pid, title)
        icon = window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    assert icon is not None and len(icon.value) > 2, f"the window {title!r} has no icon"
    values, images, i = list(icon.value), [], 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        images.append((width, height, values[i + 2:i + 2 + width * height]))
        i += 2 + width * height
    return max(images, key=lambda image: image[0] * image[1])


def assert_shows_icon_of(display, pid, title, product):
    width, height, pixels = shown_icon(display, pid, title)
    # Inside the icon's square, left of everything drawn on it.
    argb = pixels[(height // 2) * width + width * 14 // 128]
    shown = ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF)
    expected = background_colour(product)
    assert all(abs(a - b) <= 8 for a, b in zip(shown, expected)), \
        f"the window {title!r} shows an icon of colour {shown}, not the {product}'s {expected}"


@pytest.mark.skipif(SESSION != "x11", reason="X11 window properties")
def test_every_window_and_box_shows_its_programs_own_icon(desktop, server_bin, client_bin):
    with running(desktop, client_bin) as client:
        # No server yet: the client's error box comes first.
        wait_for_box(client, 20)
        assert_shows_icon_of(desktop.display, client.pid, TITLE, "Client")
        expect_one_box(client, socket_error(errno.ECONNREFUSED))
        main_window(client)
        assert_shows_icon_of(desktop.display, client.pid, "Form1", "Client")
    with running_server(desktop, server_bin) as server:
        assert_shows_icon_of(desktop.display, server.program.pid, "Form1", "Server")


@pytest.mark.skipif(SESSION != "wayland", reason="runs under Weston: set E2E_SESSION=wayland")
def test_every_window_names_its_programs_desktop_entry(desktop, server_bin, client_bin):
    # Wayland's own library writes the requests the program makes (read by libwayland,
    # not by the program).
    traced = {"WAYLAND_DEBUG": "client"}
    with running_server(desktop, server_bin, qt_env=traced) as server:
        with running(desktop, client_bin, qt_env=traced) as client:
            main_window(client)
            for program, product in ((server.program, "Server"), (client, "Client")):
                ids = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', program.output())
                assert ids, f"{program.name} set no app id"
                assert set(ids) == {app_id(product)}, f"{program.name} set the app ids {ids}"
