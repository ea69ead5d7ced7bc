"""IBus, the input method of Debian's desktops, with its pinyin engine, on a test display:
the programs type Chinese through it as their users do."""

import os
import shutil
import subprocess

from processes import kill_group, spawn
from waiting import wait_until

ENGINE = "libpinyin"
ENGINE_BINARY = "/usr/libexec/ibus-engine-libpinyin"


def missing():
    """What of IBus and its pinyin engine is not installed; empty when all is."""
    absent = [name for name in ("ibus-daemon", "ibus") if shutil.which(name) is None]
    return absent + ([ENGINE_BINARY] if not os.access(ENGINE_BINARY, os.X_OK) else [])


class PinyinInputMethod:
    """An IBus daemon on the desktop's display with the pinyin engine selected. Its
    settings, address and caches stay in the desktop's own directory."""

    def __init__(self, desktop):
        self.desktop = desktop
        home = os.path.join(desktop.workdir, "ibus")
        # IBus and Qt's IBus plugin both find the daemon's address under XDG_CONFIG_HOME.
        self.env = dict(os.environ, DISPLAY=desktop.display, XDG_RUNTIME_DIR=desktop.runtime_dir,
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"),
                        GSETTINGS_BACKEND="memory")
        # What the programs get: Qt reads both.
        self.qt_env = {"QT_IM_MODULE": "ibus", "XDG_CONFIG_HOME": self.env["XDG_CONFIG_HOME"]}
        self._daemon = None

    def start(self):
        # No panel (its candidate window) and no emoji picker: the test reads the text
        # being composed where the programs draw it. Settings are kept in memory.
        self._daemon = spawn(["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                              "--config=/usr/libexec/ibus-memconf", "--cache=none", "--verbose"],
                             os.path.join(self.desktop.workdir, "ibus-daemon.log"), env=self.env)
        wait_until(lambda: self._ibus("engine", ENGINE).returncode == 0 or self.engine() == ENGINE,
                   20, f"IBus to take the {ENGINE} engine")
        wait_until(lambda: self.engine() == ENGINE, 20, f"IBus to use the {ENGINE} engine")
        return self

    def engine(self):
        return self._ibus("engine").stdout.strip()

    def _ibus(self, *args):
        return subprocess.run(["ibus", *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def stop(self):
        kill_group(self._daemon)
        self._daemon = None
