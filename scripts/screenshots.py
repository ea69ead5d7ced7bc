"""Takes the pictures for the README: starts the server and then the client on a private
X display, presses "发送" a few times, and saves a PNG of each window.

Usage (inside a D-Bus session): python3 screenshots.py SERVER CLIENT OUTPUT_DIR"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from PIL import Image  # noqa: E402
from Xlib import X  # noqa: E402

from desktop import Desktop, _x_display, _x_window, find_widget, press, text_of, wait_until  # noqa: E402

PRESSES = 3


def listens(pid):
    out = subprocess.run(["ss", "-Hltnp", "sport = :7788"], capture_output=True, text=True).stdout
    return f"pid={pid}," in out


def save_window(display_name, program, path, x, y):
    """Moves the window to (x, y), where nothing covers it, and saves what it shows."""
    with _x_display(display_name) as d:
        window = _x_window(d, program.pid, "Form1")
        window.configure(x=x, y=y, stack_mode=X.Above)
        d.sync()
        time.sleep(1.0)  # let the program repaint what the move exposed
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        Image.frombytes("RGB", (geometry.width, geometry.height), image.data, "raw", "BGRX").save(path)
    print(f"saved {path} ({geometry.width}x{geometry.height})")
    return geometry.height


def main(server_bin, client_bin, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    desktop = Desktop().start()
    try:
        server = desktop.launch(server_bin)
        log = find_widget(server.window("Form1"), "text")
        wait_until(lambda: listens(server.pid), 10, "the server to listen on port 7788")

        client = desktop.launch(client_bin)
        button = find_widget(client.window("Form1"), "push button", "发送")
        for n in range(1, PRESSES + 1):
            press(button)
            # One line for the connection, three for each command.
            wait_until(lambda: len(text_of(log).split("\n")) == 1 + 3 * n, 10, f"command {n} in the log")

        height = save_window(desktop.display, server, os.path.join(out_dir, "server.png"), 0, 0)
        save_window(desktop.display, client, os.path.join(out_dir, "client.png"), 0, height + 20)
    finally:
        desktop.stop()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
