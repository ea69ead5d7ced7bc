"""Reading and using the windows through the accessibility tree, as a screen reader does.
Import pyatspi only once the accessibility bus is up (Desktop.start does that)."""

from waiting import wait_until


def _pyatspi():
    import pyatspi
    return pyatspi


def _atspi():
    _pyatspi()  # picks the Atspi version before gi loads it
    from gi.repository import Atspi
    return Atspi


def descendants(node, max_depth=12, max_nodes=5000):
    """All nodes under node, breadth first, bounded."""
    node.clearCache()
    found, queue = [], [(node, 0)]
    while queue and len(found) < max_nodes:
        current, depth = queue.pop(0)
        if depth >= max_depth:
            continue
        for i in range(current.childCount):
            child = current.getChildAtIndex(i)
            if child is not None:
                found.append(child)
                queue.append((child, depth + 1))
    return found


def find_widget(root, role, name=None, timeout=10.0):
    """The first node under root with this role name (and name, if given)."""
    def find():
        for node in descendants(root):
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
        return None
    label = f"{role} {name!r}" if name is not None else role
    return wait_until(find, timeout, f"{label} under {root.name!r}")


def text_of(node):
    """The whole text, read as a screen reader reads a long one: a piece at a time, each as
    long as the program answers (the server's log bounds one answer)."""
    Text = _atspi().Text
    count = Text.get_character_count(node)
    pieces, start = [], 0
    while start < count:
        piece = Text.get_text(node, start, count)
        if not piece:
            break
        pieces.append(piece)
        start += len(piece.encode("utf-16-le")) // 2  # offsets count UTF-16 units
    return "".join(pieces)


def character_count(node):
    return _atspi().Text.get_character_count(node)


def text_between(node, start, end):
    """The characters from start to end: a bounded read where text_of reads everything."""
    return _atspi().Text.get_text(node, start, end)


def insert_text(node, offset, text):
    """Inserts text at offset of an editable text, as a screen reader's user types."""
    assert _atspi().EditableText.insert_text(node, offset, text, len(text)), "insert refused"


def is_showing(node):
    return node.getState().contains(_pyatspi().STATE_SHOWING)


def is_focused(node):
    return node.getState().contains(_pyatspi().STATE_FOCUSED)


def rect_in(node, window):
    """The node's place and size relative to the window's top-left corner."""
    Atspi = _atspi()
    origin, e = (Atspi.Component.get_extents(n, Atspi.CoordType.SCREEN) for n in (window, node))
    return (e.x - origin.x, e.y - origin.y, e.width, e.height)


def press(button):
    """Starts a press of the button, as a screen reader does. The program clicks it a
    moment later (an animated click); several presses within it merge into one."""
    _atspi().Action.do_action(button, 0)


def click(button, timeout=10.0):
    """Presses the button and returns once the program has handled the click: the button
    shows as pressed from the press until its click runs, and the program answers the
    question only when its handler has returned or opened a box of its own."""
    press(button)
    pressed = _pyatspi().STATE_PRESSED
    wait_until(lambda: not button.getState().contains(pressed), timeout,
               f"the click on {button.name!r} to be handled")


def wait_for_text(node, expected, timeout=10.0):
    """Waits until node shows exactly expected; returns what it shows last."""
    seen = [None]

    def matches():
        seen[0] = text_of(node)
        return seen[0] == expected
    try:
        wait_until(matches, timeout, "text")
    except TimeoutError:
        pass
    return seen[0]


def log_lines(node):
    """The lines that a log widget shows."""
    return text_of(node).split("\n")


class Log:
    """A log widget's whole text, checked as a whole after each step."""

    def __init__(self, node):
        self.node = node
        self.lines = []

    def expect(self, *new_lines):
        self.lines.extend(new_lines)
        expected = "\n".join(self.lines)
        assert wait_for_text(self.node, expected, timeout=15) == expected
