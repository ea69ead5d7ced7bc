"""A cgroup of the tests' own that holds one program under limits that a test sets, on
cgroup v2 or v1. Making one takes root, or on v2 a subtree delegated to the user; where
none can be had, the test that asks for one is skipped, saying why."""

import itertools
import os
import subprocess

import pytest

from waiting import wait_until


def hierarchy(controller):
    """(version, mount point) of the cgroup hierarchy that has this controller, or
    (None, None)."""
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        for line in mounts:
            _, where, kind, options = line.split()[:4]
            if kind == "cgroup" and controller in options.split(","):
                return 1, where
            if kind == "cgroup2":
                try:
                    with open(os.path.join(where, "cgroup.controllers"), encoding="ascii") as c:
                        if controller in c.read().split():
                            return 2, where
                except OSError:
                    continue
    return None, None


def _own_v2_group():
    """The path of this process's cgroup v2 group, from the root of the hierarchy."""
    with open("/proc/self/cgroup", encoding="utf-8") as groups:
        for line in groups:
            number, _, path = line.rstrip("\n").split(":", 2)
            if number == "0":
                return path
    return "/"


class Group:
    """A new cgroup with the controller, its limits written (limits: {version: [(file,
    value, whether the file may be absent)]}), into which a process can be moved."""

    _numbers = itertools.count()

    def __init__(self, controller, name, limits=None):
        self.controller = controller
        self.version, self.root = hierarchy(controller)
        if self.version is None:
            pytest.skip(f"no {controller} cgroup controller is mounted here")
        self.path = self._make(f"commandlink-e2e-{name}-{os.getpid()}-{next(self._numbers)}")
        try:
            for file, value, optional in (limits or {}).get(self.version, ()):
                self.write(file, value, if_there=optional)
            # A process can be moved into it (the wrapper does the same for the program).
            moved = subprocess.run(self.wrapper + ("true",), capture_output=True, text=True,
                                   timeout=30)
            if moved.returncode != 0:
                raise OSError(0, moved.stderr.strip() or f"exit code {moved.returncode}")
        except OSError as error:
            self.remove()
            pytest.skip(f"no {controller} cgroup to be had: {self.path} refuses its limits or "
                        f"a process ({error.strerror})")

    def _make(self, name):
        """Creates the group under the first parent that can have it: on v1 the root; on
        v2 the root, or else beside this process's own group (a delegated subtree). Not
        under our own group: on v2 only the root may hold processes and also give its
        children a controller."""
        parents = [self.root]
        if self.version == 2:
            beside = os.path.dirname(_own_v2_group().rstrip("/"))
            if beside not in ("", "/"):
                parents.append(os.path.join(self.root, beside.lstrip("/")))
        reasons = []
        for parent in parents:
            if self.version == 2 and self.controller not in \
                    self.read("cgroup.subtree_control", parent).split():
                reasons.append(f"the {self.controller} controller is not enabled for the "
                               f"children of {parent} (its cgroup.subtree_control)")
                continue
            path = os.path.join(parent, name)
            try:
                os.mkdir(path)
                return path
            except OSError as error:
                root = "; it takes root" if isinstance(error, PermissionError) else ""
                reasons.append(f"cannot create {path} ({error.strerror}{root})")
        pytest.skip(f"no {self.controller} cgroup to be had: " + "; ".join(reasons))

    @property
    def wrapper(self):
        """A command that moves itself into the group and then runs the one it is given."""
        return ("sh", "-c", 'echo $$ > "$1" && shift && exec "$@"', "sh",
                os.path.join(self.path, "cgroup.procs"))

    def read(self, name, where=None):
        with open(os.path.join(where or self.path, name), encoding="ascii") as f:
            return f.read()

    def write(self, name, value, if_there=False):
        path = os.path.join(self.path, name)
        if if_there and not os.path.exists(path):
            return
        with open(path, "w", encoding="ascii") as f:
            f.write(str(value))

    def holds(self, pid):
        here = "/" + os.path.relpath(self.path, self.root)
        with open(f"/proc/{pid}/cgroup", encoding="utf-8") as groups:
            for line in groups:
                _, controllers, path = line.rstrip("\n").split(":", 2)
                if self.version == 2 and controllers == "" or \
                        self.version == 1 and self.controller in controllers.split(","):
                    return path == here
        return False

    def remove(self):
        def removed():
            try:
                os.rmdir(self.path)
            except FileNotFoundError:
                pass
            except OSError:  # busy until its last process is gone
                return False
            return True
        wait_until(removed, 10, f"the cgroup {self.path} to be removed")
