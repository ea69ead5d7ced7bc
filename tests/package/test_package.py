"""What a user gets from `cmake --install` and from the Debian package."""

import configparser
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

VERSION = "1.0.0.0"
PORT = 7788
BUILD_DIR = os.environ["BUILD_DIR"]
PROGRAMS = [("server", "Server"), ("client", "Client")]  # executable, product name


def app_id(product):
    return f"io.github.commandlink.{product}"


EXPECTED_FILES = sorted(
    [f"bin/{exe}" for exe, _ in PROGRAMS]
    + [f"share/applications/{app_id(p)}.desktop" for _, p in PROGRAMS]
    + [f"share/icons/hicolor/scalable/apps/{app_id(p)}.svg" for _, p in PROGRAMS])


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=240, **kwargs)


@pytest.fixture(scope="module")
def scratch():
    path = tempfile.mkdtemp(prefix="package-test-", dir=BUILD_DIR)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def prefix(scratch):
    path = os.path.join(scratch, "prefix")
    run(os.environ["CMAKE"], "--install", BUILD_DIR, "--prefix", path)
    return path


@pytest.fixture(scope="module")
def deb(scratch):
    out = os.path.join(scratch, "cpack")
    run(os.environ["CPACK"], "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
        "-B", out, cwd=scratch)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    assert debs == [f"commandlink_{VERSION}_amd64.deb"]
    return os.path.join(out, debs[0])


@pytest.fixture(scope="module")
def extracted(deb, scratch):
    root = os.path.join(scratch, "extracted")
    run("dpkg-deb", "-x", deb, root)
    return root


def test_install_puts_both_programs_entries_and_icons_in_place_and_nothing_else(prefix):
    assert files_under(prefix) == EXPECTED_FILES
    for exe, _ in PROGRAMS:
        assert os.access(os.path.join(prefix, "bin", exe), os.X_OK)


@pytest.mark.parametrize("exe,product", PROGRAMS)
def test_desktop_entry_is_valid_and_names_its_program(prefix, exe, product):
    validate = os.environ.get("DESKTOP_FILE_VALIDATE") or pytest.skip("desktop-file-validate is missing")
    path = os.path.join(prefix, "share", "applications", f"{app_id(product)}.desktop")
    result = subprocess.run([validate, path], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    entry = parser["Desktop Entry"]
    assert (entry["Type"], entry["Name"], entry["Exec"]) == ("Application", product, exe)
    assert entry["Comment"] and entry["Comment"] != product
    assert entry["X-AppVersion"] == VERSION
    assert "Network" in entry["Categories"].split(";")
    assert os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps",
                                       entry["Icon"] + ".svg"))


def test_deb_names_its_version_and_the_runtime_packages_it_needs(deb):
    fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").stdout
    info = dict(line.split(": ", 1) for line in fields.splitlines())
    assert (info["Package"], info["Version"], info["Architecture"]) == ("commandlink", VERSION, "amd64")
    depends = {re.sub(r"\s*\(.*\)", "", d).strip() for d in info["Depends"].split(",")}
    assert {"libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins",
            "fonts-wqy-microhei", "libc6", "libstdc++6"} <= depends
    # Every dependency is a real package: the ones the programs run with here.
    installed = run("dpkg-query", "-W", "-f", "${Package}\n", *sorted(depends)).stdout.split()
    assert sorted(installed) == sorted(depends)


def test_deb_holds_the_same_files_as_the_install(extracted):
    assert files_under(extracted) == [f"usr/{f}" for f in EXPECTED_FILES]


def listeners():
    return subprocess.run(["ss", "-Hltnp", f"sport = :{PORT}"],
                          capture_output=True, text=True, check=True).stdout


def test_server_from_the_deb_runs_and_listens_on_ipv4_and_ipv6(extracted, scratch):
    server = os.path.join(extracted, "usr", "bin", "server")
    dynamic = run("objdump", "-p", server).stdout
    search_paths = re.findall(r"^\s*(?:RPATH|RUNPATH)\s+(.*)$", dynamic, re.M)
    assert not [p for p in search_paths if BUILD_DIR in p], "it looks for libraries in the build tree"

    assert listeners() == "", "something already listens on the port"
    runtime = tempfile.mkdtemp(dir=scratch)
    os.chmod(runtime, 0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    proc = subprocess.Popen([server], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 20
        while f"pid={proc.pid}," not in listeners():
            assert proc.poll() is None, f"server exited: {proc.stdout.read().decode(errors='replace')}"
            assert time.monotonic() < deadline, "the server did not listen"
            time.sleep(0.05)
        ours = [line for line in listeners().splitlines() if f"pid={proc.pid}," in line]
        addresses = {line.split()[3] for line in ours}
        assert {f"0.0.0.0:{PORT}", f"[::]:{PORT}"} <= addresses, ours
        with socket.create_connection(("127.0.0.1", PORT), timeout=10):
            pass
    finally:
        proc.terminate()
        proc.wait(timeout=10)


@pytest.mark.parametrize("exe,product", PROGRAMS)
def test_windows_version_resource_carries_the_version_and_names(exe, product, scratch):
    rc = os.path.join(BUILD_DIR, "packaging", f"{exe}-version.rc")
    res = os.path.join(scratch, f"{exe}.res")
    # The host preprocessor stands in for the Windows resource compiler's.
    windres = os.environ.get("WINDRES") or pytest.skip("MinGW's windres is missing")
    run(windres, "--preprocessor=cpp", "--preprocessor-arg=-nostdinc", "-DRC_INVOKED", "-D_WIN32",
        "-I/usr/share/mingw-w64/include", "-i", rc, "-O", "res", "-o", res)
    decompiled = run(windres, "-i", res, "-O", "rc").stdout
    assert re.search(r"FILEVERSION 1, 0, 0, 0\b", decompiled)
    assert re.search(r"PRODUCTVERSION 1, 0, 0, 0\b", decompiled)
    strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', decompiled))
    assert strings == {
        "FileDescription": product, "FileVersion": VERSION, "InternalName": exe,
        "OriginalFilename": f"{exe}.exe", "ProductName": product, "ProductVersion": VERSION,
    }
