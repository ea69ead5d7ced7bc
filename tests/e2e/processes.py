"""Processes that the tests start: each leads its own process group, and dies with the
tests even when they are killed before they can clean up."""

import ctypes
import os
import signal
import subprocess


def _own_session():
    """Runs in each child before exec."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def spawn(args, log_path, env=None, pass_fds=()):
    """Starts args with standard output and error going to log_path."""
    with open(log_path, "wb") as log:
        return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=_own_session,
                                pass_fds=pass_fds)


def kill_group(proc, timeout=5.0):
    """Ends a process started by spawn, and everything it started."""
    if proc is None or proc.returncode is not None:
        return  # already reaped: its group id may belong to someone else by now
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=timeout)
            break
        except subprocess.TimeoutExpired:
            continue
    # The group can outlive its leader (daemons it forked).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
