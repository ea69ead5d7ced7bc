import os

import pytest

from desktop import new_desktop
from programs import running_server


@pytest.fixture(scope="session")
def desktop():
    """One virtual display and accessibility bus for the whole run: an X server, or a
    Wayland compositor when E2E_SESSION=wayland (read by the tests, not the programs)."""
    d = new_desktop(os.environ.get("E2E_SESSION", "x11")).start()
    try:
        yield d
    finally:
        d.stop()


def binary_from_env(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set; point it at the built binary")
    if not os.access(path, os.X_OK):
        pytest.fail(f"{variable}={path} is not an executable file")
    return path


@pytest.fixture(scope="session")
def server_bin():
    return binary_from_env("SERVER_BIN")


@pytest.fixture(scope="session")
def client_bin():
    return binary_from_env("CLIENT_BIN")


@pytest.fixture
def server(desktop, server_bin):
    """The built server, listening, with its window and an empty log (a programs.ServerWindow)."""
    with running_server(desktop, server_bin) as server:
        server.log.expect()
        yield server
