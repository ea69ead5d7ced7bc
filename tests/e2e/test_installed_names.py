"""The programs as the package installs them: program files named server and client in
a folder of their own, started through commands with other names. Their boxes keep the
title of the program file itself, however they were started, and their windows match
what their desktop entries say."""

import configparser
import errno
import os
import shutil
import socket

import pytest

import xwindows
from accessibility import Log, click, find_widget
from programs import CONNECTED, DISCONNECTED, expect_one_box, main_window, open_boxes, running, \
    socket_error, widgets
from waiting import wait_until
from wire import HOST, PORT, connect, reset


def desktop_entry(product):
    path = os.path.join(os.environ["DESKTOP_ENTRIES"], f"io.github.commandlink.{product}.desktop")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    assert parser.read(path, encoding="utf-8"), f"no desktop entry {path}"
    return parser["Desktop Entry"]


@pytest.fixture
def installed(tmp_path, server_bin, client_bin):
    """The package's layout: the programs copied to libexec/commandlink/, and the
    commands in bin/ as relative links to them. Returns the root."""
    programs = tmp_path / "libexec" / "commandlink"
    programs.mkdir(parents=True)
    (tmp_path / "bin").mkdir()
    for name, built in (("server", server_bin), ("client", client_bin)):
        shutil.copy2(built, programs / name)
        os.symlink(f"../libexec/commandlink/{name}", tmp_path / "bin" / f"commandlink-{name}")
    return tmp_path


def start(desktop, installed, command, how):
    """Runs a command the way a user would: by its full path, by a path relative to the
    working directory, or by its name alone through PATH, as a desktop entry does."""
    bin_dir = str(installed / "bin")
    if how == "full path":
        return running(desktop, os.path.join(bin_dir, command))
    if how == "relative path":
        return running(desktop, os.path.join(".", "bin", command), wrapper=("env", "-C", str(installed)))
    return running(desktop, command, wrapper=("env", f"PATH={bin_dir}:{os.environ['PATH']}"))


@pytest.fixture
def no_server():
    """Nothing listens on the port: a connection to it is refused."""
    with pytest.raises(ConnectionRefusedError):
        connect().close()


def wm_class(desktop, program):
    """The WM_CLASS (instance, class) of the program's window Form1."""
    with xwindows.x_display(desktop.display) as d:
        return xwindows.x_window(d, program.pid, "Form1").get_wm_class()


@pytest.mark.parametrize("how", ["full path", "relative path", "name on PATH"])
def test_client_boxes_keep_the_program_files_title_however_it_was_started(
        desktop, installed, no_server, how):
    entry = desktop_entry("Client")
    assert entry["Exec"] == "commandlink-client"
    with start(desktop, installed, entry["Exec"], how) as client:
        # Nothing listens: the connection at start-up fails, shown in the standard error
        # box, captioned with the title of the program file, client.
        expect_one_box(client, socket_error(errno.ECONNREFUSED), timeout=20)
        main_window(client)
        assert wm_class(desktop, client) == (entry["StartupWMClass"], entry["StartupWMClass"])


def test_server_started_as_its_desktop_entry_says_listens_and_matches_the_entry(
        desktop, installed, no_server):
    entry = desktop_entry("Server")
    assert entry["Exec"] == "commandlink-server"
    with start(desktop, installed, entry["Exec"], "name on PATH") as server:
        log = Log(find_widget(main_window(server), "text"))
        assert wm_class(desktop, server) == (entry["StartupWMClass"], entry["StartupWMClass"])
        with connect():
            log.expect(CONNECTED)
        log.expect(DISCONNECTED)
        server.close_window("Form1")
        assert server.wait_exit() == 0


def test_client_keeps_its_title_after_its_program_file_is_removed(desktop, installed, no_server):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((HOST, PORT))
        listener.listen()
        listener.settimeout(20)
        with start(desktop, installed, "commandlink-client", "full path") as client:
            peer, _ = listener.accept()
            _, button = widgets(main_window(client))

            # As when the package is removed, or upgraded, under the running program.
            os.remove(installed / "libexec" / "commandlink" / "client")
            os.remove(installed / "bin" / "commandlink-client")
            reset(peer)
            # A press shows the error once the reset has reached the client.
            wait_until(lambda: click(button) or open_boxes(client), 15, "an error box for a press")
            expect_one_box(client, socket_error(errno.ECONNRESET, errno.EPIPE))
