"""What a user gets from `cmake --install` and from the Debian package: the files and
where they go, the desktop entries, the manual pages, the software-centre metadata,
the licences, the package as lintian judges it, and the package installed into a
scratch root with its server running from there."""

import configparser
import gzip
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

import pytest

VERSION = "1.0.0.0"
PORT = 7788
BUILD_DIR = os.environ["BUILD_DIR"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
PROGRAMS = [("server", "Server"), ("client", "Client")]  # program file, product name
DOC_DIR = "share/doc/commandlink"


def app_id(product):
    return f"io.github.commandlink.{product}"


def command(exe):
    return f"commandlink-{exe}"


EXPECTED_FILES = sorted(
    [f"bin/{command(exe)}" for exe, _ in PROGRAMS]
    + [f"libexec/commandlink/{exe}" for exe, _ in PROGRAMS]
    + [f"share/applications/{app_id(p)}.desktop" for _, p in PROGRAMS]
    + [f"share/icons/hicolor/scalable/apps/{app_id(p)}.svg" for _, p in PROGRAMS]
    + [f"share/man/man1/{command(exe)}.1.gz" for exe, _ in PROGRAMS]
    + [f"share/metainfo/{app_id(p)}.metainfo.xml" for _, p in PROGRAMS]
    + [f"{DOC_DIR}/{name}"
       for name in ("changelog.gz", "copyright", "example_peer.py", "protocol.md.gz")])


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=240, **kwargs)


def tool(variable, what):
    return os.environ.get(variable) or pytest.skip(f"{what} is missing")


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


def control(deb):
    """The package's control fields."""
    out = run("dpkg-deb", "-f", deb).stdout
    return dict(re.findall(r"^(\S+): (.*(?:\n .*)*)", out, re.M))


def depends(deb):
    return {re.sub(r"\s*\(.*\)", "", d).strip() for d in control(deb)["Depends"].split(",")}


# --- the install ---

def test_install_puts_programs_commands_and_their_files_in_place_and_nothing_else(prefix):
    assert files_under(prefix) == EXPECTED_FILES
    for exe, _ in PROGRAMS:
        link = os.path.join(prefix, "bin", command(exe))
        # Relative, so that it holds in any root the files are unpacked into.
        assert os.readlink(link) == f"../libexec/commandlink/{exe}"
        assert os.path.realpath(link) == os.path.join(os.path.realpath(prefix), "libexec", "commandlink", exe)
        assert os.access(link, os.X_OK)


@pytest.mark.parametrize("exe,product", PROGRAMS)
def test_desktop_entry_is_valid_and_starts_its_command(prefix, exe, product):
    validate = tool("DESKTOP_FILE_VALIDATE", "desktop-file-validate")
    path = os.path.join(prefix, "share", "applications", f"{app_id(product)}.desktop")
    result = subprocess.run([validate, path], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    entry = parser["Desktop Entry"]
    assert (entry["Type"], entry["Name"], entry["Exec"]) == ("Application", f"CommandLink {product}",
                                                             command(exe))
    # The window's WM_CLASS comes from the command it was started by.
    assert entry["StartupWMClass"] == command(exe)
    assert entry["Comment"] and entry["Comment"] != product
    assert entry["X-AppVersion"] == VERSION
    assert "Network" in entry["Categories"].split(";")
    assert os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps",
                                       entry["Icon"] + ".svg"))


# --- manual pages ---

def manual(root, exe):
    with gzip.open(os.path.join(root, "share", "man", "man1", f"{command(exe)}.1.gz"), "rt",
                   encoding="utf-8") as page:
        return page.read()


@pytest.mark.parametrize("exe", [exe for exe, _ in PROGRAMS])
def test_manual_page_has_every_section_a_user_looks_for(prefix, exe):
    page = manual(prefix, exe)
    header = re.search(r"^\.TH (\S+) 1 (\S+) \"CommandLink (\S+)\"", page, re.M)
    assert header and header[1] == command(exe).upper() and header[3] == VERSION
    sections = re.findall(r"^\.SH (.*)$", page, re.M)
    assert sections == ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "FILES",
                        "NOTES", "EXAMPLES", "SEE ALSO"]
    assert re.search(rf"^{command(exe)} \\- \S", page, re.M), "NAME line"
    assert "7788" in page and "客户端连接:127.0.0.1" in page
    # The protocol page it points to is installed where it says.
    assert "/usr/share/doc/commandlink/protocol.md.gz" in page
    assert os.path.isfile(os.path.join(prefix, DOC_DIR, "protocol.md.gz"))
    other = "client" if exe == "server" else "server"
    assert f".BR {command(other)} (1)" in page


def test_installed_protocol_page_links_only_to_files_installed_beside_it(prefix):
    with gzip.open(os.path.join(prefix, DOC_DIR, "protocol.md.gz"), "rt", encoding="utf-8") as f:
        links = re.findall(r"\]\(([^)#]+)\)", f.read())
    local = [link for link in links if not re.match(r"\w+:", link)]
    assert "example_peer.py" in local
    missing = [link for link in local if not os.path.isfile(os.path.join(prefix, DOC_DIR, link))]
    assert not missing, f"the installed protocol page links to files not installed: {missing}"


LINTERS = {
    "groff": ("GROFF", ["-ww", "-k", "-man", "-Tutf8", "-z"]),
    "mandoc": ("MANDOC", ["-T", "lint", "-W", "all"]),
}


@pytest.mark.parametrize("linter", sorted(LINTERS))
@pytest.mark.parametrize("exe", [exe for exe, _ in PROGRAMS])
def test_manual_page_renders_without_a_warning(prefix, scratch, exe, linter):
    variable, options = LINTERS[linter]
    program = tool(variable, linter)
    path = os.path.join(scratch, f"{command(exe)}.1")
    with open(path, "w", encoding="utf-8") as out:
        out.write(manual(prefix, exe))
    result = subprocess.run([program, *options, path], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


# --- software-centre metadata ---

@pytest.mark.parametrize("exe,product", PROGRAMS)
def test_metainfo_describes_program_and_release_and_names_no_address(prefix, exe, product):
    path = os.path.join(prefix, "share", "metainfo", f"{app_id(product)}.metainfo.xml")
    component = ElementTree.parse(path).getroot()
    assert component.findtext("id") == app_id(product)
    assert component.findtext("project_license") == "MIT"
    assert component.findtext("launchable") == f"{app_id(product)}.desktop"
    assert os.path.isfile(os.path.join(prefix, "share", "applications", f"{app_id(product)}.desktop"))
    assert [b.text for b in component.iter("binary")] == [command(exe)]
    assert [r.get("version") for r in component.iter("release")] == [VERSION]
    # The project has no public address: no homepage, and no screenshot to fetch from one.
    with open(path, encoding="utf-8") as f:
        addresses = re.findall(r"\w+://[^\s<\"]+", f.read())
    assert addresses == [], f"addresses the project does not have: {addresses}"


def test_metainfo_and_desktop_entries_pass_appstream_validation(extracted):
    appstreamcli = tool("APPSTREAMCLI", "appstreamcli")
    for _, product in PROGRAMS:
        path = os.path.join(extracted, "usr", "share", "metainfo", f"{app_id(product)}.metainfo.xml")
        result = subprocess.run([appstreamcli, "validate", "--no-net", "--explain", path],
                                capture_output=True, text=True)
        print(result.stdout + result.stderr)
        assert result.returncode == 0
        assert not re.search(r"^\s*[EWI]: ", result.stdout, re.M), result.stdout
    # The whole tree: each metainfo file with the desktop entry and icon it names.
    tree = subprocess.run([appstreamcli, "validate-tree", "--no-net", extracted],
                          capture_output=True, text=True)
    print(tree.stdout + tree.stderr)
    assert tree.returncode == 0
    assert not re.search(r"^\s*[EWI]: ", tree.stdout, re.M), tree.stdout


# --- the Debian package ---

def test_deb_names_its_version_and_the_runtime_packages_it_needs(deb):
    info = control(deb)
    # A native package: the project is its own upstream, so no Debian revision.
    assert (info["Package"], info["Version"], info["Architecture"], info["Section"]) == \
        ("commandlink", VERSION, "amd64", "net")
    needs = depends(deb)
    assert {"libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins",
            "fonts-wqy-microhei", "fonts-freefont-ttf", "libc6", "libstdc++6"} <= needs
    # Every dependency is a real package: the ones the programs run with here.
    installed = run("dpkg-query", "-W", "-f", "${Package}\n", *sorted(needs)).stdout.split()
    assert sorted(installed) == sorted(needs)


def test_deb_holds_the_same_files_as_the_install(extracted):
    assert files_under(extracted) == [f"usr/{f}" for f in EXPECTED_FILES]


def test_deb_changelog_is_for_this_version(extracted):
    with gzip.open(os.path.join(extracted, "usr", DOC_DIR, "changelog.gz"), "rt", encoding="utf-8") as f:
        first = f.readline()
    assert re.match(rf"commandlink \({re.escape(VERSION)}\) \w+; urgency=\w+$", first), first


def test_copyright_is_machine_readable_mit_and_names_what_the_programs_link(deb, extracted):
    with open(os.path.join(extracted, "usr", DOC_DIR, "copyright"), encoding="utf-8") as f:
        text = f.read()
    paragraphs = [p for p in text.split("\n\n") if p.strip()]
    assert paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert re.search(r"^Files: \*\nCopyright: .+\nLicense: Expat$", text, re.M)

    def unfold(paragraph):
        body = paragraph.split("\n", 1)[1]
        return "\n".join("" if line == " ." else line[1:] for line in body.split("\n"))
    licences = {p.split("\n", 1)[0][len("License: "):]: unfold(p)
                for p in paragraphs if p.startswith("License: ")}
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
        assert licences["Expat"].strip() in f.read()
    assert licences["BSL-1.0"].startswith("Boost Software License - Version 1.0")
    assert "Asio" in paragraphs[0]

    # Every library that the packaged programs link, by the package that ships it.
    arch = control(deb)["Architecture"]
    sonames = set()
    for exe, _ in PROGRAMS:
        dynamic = run("objdump", "-p", os.path.join(extracted, "usr", "libexec", "commandlink", exe)).stdout
        sonames |= set(re.findall(r"^\s*NEEDED\s+(\S+)$", dynamic, re.M))
    owners = run("dpkg-query", "-S", *(f"*/{soname}" for soname in sorted(sonames))).stdout
    linked = {package for package, path in re.findall(rf"^([^:\s]+):{arch}: (\S+)$", owners, re.M)
              if os.path.basename(path) in sonames}
    assert linked >= {"libqt6core6", "libc6"}, linked
    unnamed = sorted(p for p in linked if not re.search(rf"\b{re.escape(p)}\b", paragraphs[0]))
    assert not unnamed, f"the copyright file does not name the licence of {unnamed}"


def test_lintian_finds_no_error_or_warning(deb):
    lintian = tool("LINTIAN", "lintian")
    # Information and pedantic tags are printed for the record; they do not fail the test.
    result = subprocess.run([lintian, "--fail-on", "error,warning", "--display-info", "--pedantic",
                             deb], capture_output=True, text=True, timeout=240)
    print(result.stdout)
    problems = re.findall(r"^[EW]: .*$", result.stdout, re.M)
    assert (result.returncode, problems) == (0, []), result.stderr


# --- the package installed into a scratch root ---

@pytest.fixture(scope="module")
def root(deb, scratch):
    """The package installed by dpkg into a root of its own, whose package database holds
    only the packages that it depends on, as this system has them: dpkg refuses the
    package if this system cannot satisfy its dependencies."""
    path = os.path.join(scratch, "root")
    admin = os.path.join(path, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    os.makedirs(os.path.join(admin, "updates"))
    names = run("dpkg-query", "-W", "-f", "${binary:Package}\n", *sorted(depends(deb))).stdout.split()
    with open(os.path.join(admin, "status"), "w", encoding="utf-8") as status:
        status.write(run("dpkg-query", "-s", *names).stdout)
    for name in names:
        open(os.path.join(admin, "info", f"{name}.list"), "w").close()
    env = dict(os.environ, PATH=os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin")
    not_root = ["--force-not-root"] if os.geteuid() != 0 else []
    dpkg = ["dpkg", f"--root={path}", "--log=/dev/null", *not_root]
    result = subprocess.run([*dpkg, "--install", deb], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "warning" not in result.stderr, result.stderr
    return path, dpkg, env


def listeners():
    return subprocess.run(["ss", "-Hltnp", f"sport = :{PORT}"],
                          capture_output=True, text=True, check=True).stdout


def test_installed_commandlink_server_runs_and_listens_on_ipv4_and_ipv6(root, scratch):
    path, dpkg, env = root
    status = run(*dpkg, "-s", "commandlink", env=env).stdout
    assert "Status: install ok installed" in status.splitlines()

    server = os.path.join(path, "usr", "bin", "commandlink-server")
    dynamic = run("objdump", "-p", os.path.realpath(server)).stdout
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


def test_purging_the_installed_package_leaves_nothing_behind(root):
    path, dpkg, env = root
    result = subprocess.run([*dpkg, "--purge", "commandlink"], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_under(os.path.join(path, "usr")) == []


# --- Windows ---

@pytest.mark.parametrize("exe,product", PROGRAMS)
def test_windows_version_resource_carries_the_version_and_names(exe, product, scratch):
    rc = os.path.join(BUILD_DIR, "packaging", f"{exe}-version.rc")
    res = os.path.join(scratch, f"{exe}.res")
    # The host preprocessor stands in for the Windows resource compiler's.
    windres = tool("WINDRES", "MinGW's windres")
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
