"""Takes the pictures for the README: starts the server and then the client on a private
X display, presses "发送" a few times, and saves a PNG of each window.

Usage (inside a D-Bus session): python3 screenshots.py SERVER CLIENT OUTPUT_DIR"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from PIL import Image  # noqa: E402

import xwindows  # noqa: E402
from accessibility import click  # noqa: E402
from desktop import Desktop  # noqa: E402
from programs import CONNECTED, ServerWindow, main_window, widgets  # noqa: E402
from wire import VECTOR_LINES  # noqa: E402

PRESSES = 3


def save_window(display_name, program, path, x, y):
    """Moves the window to (x, y), where nothing covers it, and saves what it shows."""
    xwindows.move_to_top(display_name, program.pid, "Form1", x, y)
    time.sleep(1.0)  # let the program repaint what the move exposed
    width, height, pixels = xwindows.window_pixels(display_name, program.pid, "Form1")
    Image.frombytes("RGB", (width, height), pixels, "raw", "BGRX").save(path)
    print(f"saved {path} ({width}x{height})")
    return height


def main(server_bin, client_bin, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    desktop = Desktop().start()
    try:
        # The window shows once the server listens.
        server = ServerWindow(desktop.launch(server_bin))
        client = desktop.launch(client_bin)
        server.log.expect(CONNECTED)
        _, button = widgets(main_window(client))
        for _ in range(PRESSES):
            click(button)
            server.log.expect(*VECTOR_LINES)

        height = save_window(desktop.display, server.program, os.path.join(out_dir, "server.png"), 0, 0)
        save_window(desktop.display, client, os.path.join(out_dir, "client.png"), 0, height + 20)
    finally:
        desktop.stop()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
