"""The built programs started where there is no display to show their window on: a shell
over ssh without X forwarding, a service. Each writes one line on standard error naming
itself and the problem, and exits with code 1, as after any other failure to start; no
abort, no core dump, no page of the toolkit's text. No virtual display is started here."""

import glob
import os
import re
import subprocess

import pytest

HAS_WAYLAND_PLATFORM = bool(glob.glob("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"))
needs_wayland = pytest.mark.skipif(not HAS_WAYLAND_PLATFORM,
                                   reason="no Qt Wayland platform (qt6-wayland)")


@pytest.fixture(scope="module")
def absent_display():
    """An X display that no X server listens on; above the numbers that the tests' own
    virtual displays take."""
    for number in range(5000, 6000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return f":{number}"
    raise RuntimeError("every X display from :5000 to :5999 is taken")


# (what the environment has, what the reason in the line must say); "{display}" is the
# absent X display. Every case starts from an environment with no display of any kind.
CASES = {
    "nothing": ({}, "could not connect to display"),
    "an-x-display-that-is-not-there": ({"DISPLAY": "{display}"},
                                       "could not connect to display {display}"),
    # A service has no runtime directory either.
    "nothing-as-a-service": ({"XDG_RUNTIME_DIR": None}, "could not connect to display"),
    "wayland-without-a-compositor": pytest.param(
        ({"QT_QPA_PLATFORM": "wayland"}, "Failed to create wl_display"), marks=needs_wayland),
    "a-wayland-socket-that-is-not-there": pytest.param(
        ({"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-nobody"},
         "Failed to create wl_display"), marks=needs_wayland),
    # A Wayland session's shell: Qt tries Wayland, then X11; both reasons are given.
    "a-wayland-session-with-neither": pytest.param(
        ({"XDG_SESSION_TYPE": "wayland"},
         "Failed to create wl_display (No such file or directory); could not connect to display"),
        marks=needs_wayland),
}


def environment(tmp_path, extra, display):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"):
        env.pop(name, None)
    # As a login session has one; Wayland's own library complains without it.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env["XDG_RUNTIME_DIR"] = str(runtime)
    for name, value in extra.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value.format(display=display)
    return env


@pytest.mark.parametrize("which", ["server", "client"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_without_a_display_the_program_says_so_in_one_line_and_exits_with_code_1(
        tmp_path, server_bin, client_bin, absent_display, which, case):
    extra, reason = case
    binary = server_bin if which == "server" else client_bin
    name = os.path.basename(binary)
    done = subprocess.run([binary], env=environment(tmp_path, extra, absent_display),
                          cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60)
    report = f"{name} exited with code {done.returncode}; standard error:\n{done.stderr}"
    assert done.returncode == 1, report  # an abort is -6
    lines = done.stderr.splitlines()
    assert len(lines) == 1, report
    shown = re.fullmatch(rf"{re.escape(name)}: cannot start: no display to show the window on "
                         r"\((.+)\)", lines[0])
    assert shown, report
    assert reason.format(display=absent_display) in shown.group(1), report
    assert done.stdout == ""
    assert not list(tmp_path.glob("core*")), "a core was dumped"
