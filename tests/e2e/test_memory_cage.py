"""The built server in a 600 MiB memory cgroup under loads whose log is far larger than
that: a storm of peers each sending the largest message there is, eight peers sending
3 GiB, and eight peers sending flat out for a minute. The kernel must not kill it, every
line must show, each peer's in the order sent, the window must answer the accessibility
bus and X pings all along, and it must still close at once. How long it takes to answer is
printed and recorded; bench/window_answers.py measures it against the idle window. The log is read
with bounded reads only: its character count, its last lines, and samples spread over it."""

import bisect
import dataclasses
import os
import signal
import socket
import threading
import time

import pytest

from accessibility import character_count, text_between
from cgroups import Group
from programs import CONNECTED, DISCONNECTED, running_server
from test_reliability import record
from waiting import Fatal, wait_until
from wire import MAX_FIELD_BYTES, VECTOR_LINES, connect, encode_message, sees_closed
from xwindows import PingProbe

MIB = 1024 * 1024
LIMIT = 600 * MIB
EXIT_BOUND = 2.0  # seconds from closing the window to the end of the program
# What a screen reader can address of a longer log: its newest 2 Mi characters, from a
# line start (docs/log-view.md).
ACCESSIBLE_LIMIT = 2 * 1024 * 1024
READ = 65536  # characters read at a time
MARKER = ("之后", "127.0.0.1", "ok")  # sent once the load is over: it must show last


@dataclasses.dataclass
class Load:
    peers: int
    fields: tuple  # the message that each peer sends, over and over
    shown: tuple  # the lines that one message shows
    messages: int = 0  # how many each peer sends, or
    seconds: float = 0  # for how long each sends, flat out
    bound: float = 0  # how long the peers may take to send and to see the server close

    @property
    def message(self):
        return encode_message(*self.fields)


def storm():
    # U+0080, two bytes of UTF-8, shows as its code: 1 MiB of it makes 4 Mi characters.
    field = "\x80" * (MAX_FIELD_BYTES // 2)
    return Load(60, (field,) * 3, ("⟨U+0080⟩" * len(field),) * 3, messages=1, bound=120)


def three_gib():
    field = "x" * MAX_FIELD_BYTES
    return Load(8, (field,) * 3, (field,) * 3, messages=128, bound=240)


def flat_out():
    return Load(8, VECTOR_LINES, VECTOR_LINES, seconds=60, bound=60)


LOADS = {"storm": storm, "3-gib": three_gib, "flat-out": flat_out}


# --- the cage ---

class Killed(Fatal, AssertionError):
    """The server ended while it had to serve."""


class Cage(Group):
    """A cgroup of its own that holds one program to LIMIT bytes of memory, swap
    included, on cgroup v2 or v1."""

    def __init__(self):
        super().__init__("memory", "cage", {
            2: [("memory.max", LIMIT, False), ("memory.swap.max", 0, True)],
            1: [("memory.limit_in_bytes", LIMIT, False),
                ("memory.memsw.limit_in_bytes", LIMIT, True)]})

    def _field(self, name, key):
        """The value of a "key value" line of a file of the cage, 0 without one."""
        try:
            for line in self.read(name).splitlines():
                if line.split()[:1] == [key]:
                    return int(line.split()[1])
        except OSError:
            pass
        return 0

    def oom_kills(self):
        """How many processes the kernel has killed in the cage for want of memory."""
        return self._field(*(("memory.events", "oom_kill") if self.version == 2
                             else ("memory.oom_control", "oom_kill")))

    def peak_mib(self):
        """The most memory the cage has held, in MiB, or None where the kernel does not say."""
        name = "memory.peak" if self.version == 2 else "memory.max_usage_in_bytes"
        try:
            return round(int(self.read(name)) / MIB)
        except OSError:
            return None


@pytest.fixture
def cage():
    made = Cage()
    try:
        yield made
    finally:
        made.remove()


class Watch:
    """The caged server while a load runs: whether the kernel has killed it, how much the
    peers have sent, and the longest the window has taken to answer."""

    def __init__(self, server, cage):
        self.server, self.cage = server, cage
        self.lock = threading.Lock()
        self.sent = 0
        self.slowest = 0.0

    def add_sent(self, count):
        with self.lock:
            self.sent += count

    def check(self):
        code, kills = self.server.program.proc.poll(), self.cage.oom_kills()
        if code is None and not kills:
            return
        if kills:
            how = "killed by the kernel out of memory"
        elif code == -signal.SIGKILL:
            how = "killed (SIGKILL), though the cage counts no out-of-memory kill"
        else:
            how = f"ended with exit code {code}"
        raise Killed(f"server {how} in the {LIMIT // MIB} MiB cage after "
                     f"{self.sent / MIB:.0f} MiB sent; peak {self.cage.peak_mib()} MiB, "
                     f"{kills} out-of-memory kill(s)")

    def count(self):
        """The log's character count. The window tells it on its own thread, so the round
        trip is how long the window takes to answer."""
        self.check()
        started = time.perf_counter()
        try:
            return character_count(self.server.log_node)
        finally:
            self.slowest = max(self.slowest, time.perf_counter() - started)


# --- what the log should show ---

class Expected:
    """A log as runs of lines (the same lines so many times over), and what a screen
    reader is shown of it: all of it, or its newest ACCESSIBLE_LIMIT characters from the
    first line start that leaves no more."""

    def __init__(self):
        self.runs = []  # (start, unit, times); a unit: its lines, each with its line break
        self.starts = []
        self.end = 0

    def add(self, lines, times=1):
        if not lines or not times:
            return
        unit = "".join(line + "\n" for line in lines)
        if self.runs and self.runs[-1][1] == unit:
            start, _, before = self.runs.pop()
            self.starts.pop()
        else:
            start, before = self.end, 0
        self.runs.append((start, unit, before + times))
        self.starts.append(start)
        self.end += len(unit) * times

    def window_start(self):
        earliest = self.end - 1 - ACCESSIBLE_LIMIT  # the last line break is not in the text
        if earliest <= 0:
            return 0
        for start, unit, times in self.runs:
            if earliest <= start:
                return start
            if earliest < start + len(unit) * times:
                units, into = divmod(earliest - start, len(unit))
                line = 0 if into == 0 else unit.index("\n", into - 1) + 1
                return start + units * len(unit) + line
        raise AssertionError("the last line alone is longer than a screen reader's window")

    def count(self):
        return self.end - 1 - self.window_start()

    def text(self, start, end):
        """The characters from start to end, counted as a screen reader counts them."""
        base = self.window_start()
        start, end = base + start, base + end
        pieces = []
        i = bisect.bisect_right(self.starts, start) - 1
        while start < end:
            run_start, unit, times = self.runs[i]
            run_end = min(end, run_start + len(unit) * times)
            while start < run_end:
                at = (start - run_start) % len(unit)
                piece = unit[at:at + run_end - start]
                pieces.append(piece)
                start += len(piece)
            i += 1
        return "".join(pieces)


def short(text, keep=40):
    return repr(text) if len(text) <= keep else f"{text[:keep]!r}… ({len(text)} characters)"


def lines_from_the_end(node, end, long_lines):
    """The log's lines, last first, read READ characters at a time. A line longer than
    that must be one of long_lines, and is known by its first and last characters (the
    samples check the rest)."""
    while True:
        start = max(0, end - READ)
        lines = text_between(node, start, end).split("\n")
        if len(lines) == 1 and start > 0:
            line = long_line_ending_at(node, end, long_lines)
            yield line
            if end == len(line):
                return
            end -= len(line) + 1
            continue
        yield from reversed(lines if start == 0 else lines[1:])
        if start == 0:
            return
        end = start + len(lines[0])


def long_line_ending_at(node, end, long_lines):
    for line in long_lines:
        start, ends = end - len(line), min(64, len(line))
        if start < 0:
            continue
        head = text_between(node, max(0, start - 1), start + ends)
        if head == ("\n" if start else "") + line[:ends] and \
                text_between(node, end - ends, end) == line[-ends:]:
            return line
    raise AssertionError(f"a line of an unexpected length ends at offset {end}: "
                         f"…{text_between(node, end - 64, end)!r}")


def check_log(watch, load, messages):
    """Checks what a screen reader sees of the log, reading little of it: the lines from
    the end back to the first disconnection (where the peers' disconnections fall among
    the last lines is up to the server's threads) or to the start of what it sees, the
    character count that every line sent makes, and samples spread over the rest."""
    node = watch.server.log_node
    count = watch.count()
    tail, closes = [], 0
    for line in lines_from_the_end(node, count, [l for l in set(load.shown) if len(l) > READ]):
        tail.append(line)
        closes += line == DISCONNECTED
        if closes == load.peers + 1:  # with the marker's
            break
    tail.reverse()
    # Or the walk reached the start of what a screen reader sees, and that is all there is.
    whole_window = closes < load.peers + 1
    assert closes == load.peers + 1 or count <= ACCESSIBLE_LIMIT and \
        count == sum(len(line) + 1 for line in tail) - 1, \
        f"{closes} disconnections at the end of the log, where {load.peers + 1} peers left"

    # The log as it should read: the connections, the data, the tail with the data in order.
    load_tail = tail[:-len(MARKER) - 2]
    data = messages * len(load.shown)
    before = data - sum(line != DISCONNECTED for line in load_tail)
    assert before >= 0, f"{data - before} data lines at the end of the log, where {data} were sent"
    should, n = [], before
    for line in load_tail:
        if line == DISCONNECTED:
            should.append(line)
        else:
            should.append(load.shown[n % len(load.shown)])
            n += 1
    should += [CONNECTED, *MARKER, DISCONNECTED]
    wrong = next((i for i, (a, b) in enumerate(zip(tail, should)) if a != b), None)
    assert wrong is None, (f"line {wrong} of the last {len(tail)} shows {short(tail[wrong])} "
                           f"where {short(should[wrong])} was sent")

    expected = Expected()
    if not whole_window:
        expected.add([CONNECTED], load.peers)
        expected.add(load.shown, before // len(load.shown))
        expected.add(load.shown[:before % len(load.shown)])
    for line in should:
        expected.add([line])
    assert count == expected.count(), (
        f"the log shows {count} characters where the {messages} messages sent and "
        f"{load.peers + 1} peers make {expected.count()}")

    size = min(4096, count)
    for k in range(17):
        start = (count - size) * k // 16
        shows, sent = text_between(node, start, start + size), expected.text(start, start + size)
        if shows != sent:
            at = next(i for i, (a, b) in enumerate(zip(shows + "\0", sent)) if a != b)
            pytest.fail(f"at offset {start + at} of {count} the log shows "
                        f"{short(shows[at:at + 40])} where {short(sent[at:at + 40])} was sent")


# --- the peers ---

class AtRest:
    """A condition: true once the server has used less than a twentieth of a core since
    the last call at least a third of a second before. Its window's thread works flat out
    while lines are left to show, and rests once they are all shown."""

    def __init__(self, pid):
        self.pid, self.last = pid, None

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def __call__(self):
        now = (time.monotonic(), self.cpu_seconds())
        if self.last is None or now[0] - self.last[0] < 1 / 3:
            self.last = self.last or now
            return False
        rested = (now[1] - self.last[1]) / (now[0] - self.last[0]) < 0.05
        self.last = now
        return rested


def send_counted(peer, data, watch):
    view = memoryview(data)
    while view:
        sent = peer.send(view[:256 * 1024])
        watch.add_sent(sent)
        view = view[sent:]


def run_peer(peer, load, watch, go, until):
    """Sends the load on one connection, then closes its sending side and waits until the
    server closes the connection: then everything it sent has reached the log. Returns how
    many messages it sent."""
    message = load.message
    go.wait(30)
    if load.seconds:
        batch = message * (65536 // len(message))
        view, total, stop_at = memoryview(batch), 0, time.monotonic() + load.seconds
        while time.monotonic() < stop_at:
            sent = peer.send(view[total % len(batch):])
            watch.add_sent(sent)
            total += sent
        if total % len(message):  # the rest of the message under way
            send_counted(peer, message[total % len(message):], watch)
            total += len(message) - total % len(message)
        messages = total // len(message)
    else:
        for _ in range(load.messages):
            send_counted(peer, message, watch)
        messages = load.messages
    peer.shutdown(socket.SHUT_WR)
    assert sees_closed(peer, timeout=max(1.0, until - time.monotonic())), \
        "the server did not close the connection once the peer had sent everything"
    return messages


def run_load(server, watch, load):
    """Connects the peers, runs the load and the marker; returns how many messages the
    peers sent. The watch is asked all along."""
    peers = []
    try:
        for _ in range(load.peers):
            peers.append(connect())
            peers[-1].settimeout(load.seconds + load.bound)
        server.log.expect(*[CONNECTED] * load.peers)

        until = time.monotonic() + load.seconds + load.bound
        go, results, errors = threading.Barrier(load.peers), [0] * load.peers, []

        def work(i):
            try:
                results[i] = run_peer(peers[i], load, watch, go, until)
            except Exception as error:  # noqa: BLE001 - reported by the test
                errors.append(f"peer {i}: {error!r}")
        threads = [threading.Thread(target=work, args=(i,), daemon=True)
                   for i in range(load.peers)]
        for t in threads:
            t.start()
        def done():
            watch.count()  # the server lives and its window answers all along
            return not any(t.is_alive() for t in threads)
        try:
            wait_until(done, load.seconds + load.bound + 5,
                       "the peers to send and see the server close")
        except TimeoutError:
            raise AssertionError(f"the peers were not done after {load.seconds + load.bound} s: "
                                 f"{watch.sent / MIB:.0f} MiB sent") from None
        if errors:
            # A server that was killed resets its connections before it has been reaped.
            try:
                wait_until(lambda: server.program.proc.poll() is not None or watch.cage.oom_kills(),
                           5, "the server to end")
            except TimeoutError:
                pass
            watch.check()
        assert not errors, errors
    finally:
        for peer in peers:
            try:
                peer.shutdown(socket.SHUT_RDWR)  # wakes a thread still sending on it
            except OSError:
                pass
            peer.close()

    # A connection with a few lines goes ahead of others' long ones: the marker waits until
    # the window has shown everything the load's peers sent, and then comes last.
    wait_until(AtRest(server.program.pid), load.bound,
               "the server to show what the load's peers sent")
    # Still serving, and its lines come after everything the load's peers sent.
    with connect() as peer:
        peer.sendall(encode_message(*MARKER))
        peer.shutdown(socket.SHUT_WR)
        assert sees_closed(peer, timeout=30)
    end = "\n" + "\n".join([CONNECTED, *MARKER, DISCONNECTED])

    def marker_shown():
        count = watch.count()
        return text_between(server.log_node, count - len(end), count) == end
    wait_until(marker_shown, 30, "the marker's lines at the end of the log")
    return sum(results)


@pytest.mark.parametrize("name", LOADS)
def test_a_log_far_larger_than_memory_shows_whole_and_the_window_answers(
        desktop, server_bin, cage, name):
    load = LOADS[name]()
    figures, started = {}, time.monotonic()
    with running_server(desktop, server_bin, wrapper=cage.wrapper) as server:
        assert cage.holds(server.program.pid), "the server is not in the cage"
        server.log.expect()
        watch = Watch(server, cage)
        # And the window's answers to X, as a window manager pings it.
        ping = PingProbe(desktop.display, server.program.pid, "Form1")
        try:
            with ping:
                messages = run_load(server, watch, load)
            figures["messages"] = messages
            check_log(watch, load, messages)
            watch.check()

            server.program.close_window("Form1")
            closing = time.monotonic()
            code = server.program.wait_exit(timeout=10 * EXIT_BOUND)
            figures["exit_s"] = round(time.monotonic() - closing, 2)
        finally:
            figures.update(sent_mib=round(watch.sent / MIB), peak_mib=cage.peak_mib(),
                           oom_kills=cage.oom_kills(),
                           slowest_answer_ms=round(watch.slowest * 1000, 1),
                           slowest_ping_ms=round(ping.slowest * 1000, 1),
                           seconds=round(time.monotonic() - started))
            print(f"{name}: " + ", ".join(f"{k} {v}" for k, v in figures.items()))
            record(**{f"memory_cage_{name.replace('-', '_')}_{k}": v for k, v in figures.items()})
    assert code == 0, f"exit code {code}"
    assert figures["exit_s"] <= EXIT_BOUND, f"the server took {figures['exit_s']} s to exit"
    assert not ping.unanswered, \
        f"the window left {ping.unanswered} X ping(s) unanswered for {PingProbe.TIMEOUT:.0f} s"
    assert ping.answered, "the window answered no X ping"
