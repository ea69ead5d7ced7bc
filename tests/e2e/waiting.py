"""Waiting for a condition, bounded, instead of sleeping and hoping."""

import time

_POLL = 0.05


class Fatal(Exception):
    """Raised by a condition when waiting longer cannot help (the program has exited)."""


def wait_until(condition, timeout=10.0, what="condition"):
    """Polls condition() until it returns something truthy; returns that value.
    Errors raised while polling (objects vanishing from the tree) count as 'not yet',
    except Fatal, which ends the wait at once."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Fatal:
            raise
        except Exception as error:  # noqa: BLE001 - reported below if it persists
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}{detail}")
        time.sleep(_POLL)
