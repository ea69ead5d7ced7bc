"""server/UnicodeTables.inc is what scripts/generate-unicode-tables.py makes today from
Debian's unicode-data: nobody edited it by hand, and it was regenerated when the package
last moved to a new Unicode version."""

import difflib
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ["SOURCE_DIR"]
TABLES = "server/UnicodeTables.inc"
GENERATOR = "scripts/generate-unicode-tables.py"
SHOWN_LINES = 20  # of the difference


def test_unicode_tables_are_what_the_generator_makes(tmp_path):
    regenerated = tmp_path / "UnicodeTables.inc"
    with open(regenerated, "w", encoding="utf-8") as out:
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, GENERATOR)], stdout=out,
                       check=True)
    with open(os.path.join(SOURCE_DIR, TABLES), encoding="utf-8") as f:
        committed = f.read()
    fresh = regenerated.read_text(encoding="utf-8")
    if committed == fresh:
        return
    diff = list(difflib.unified_diff(committed.splitlines(), fresh.splitlines(),
                                     f"{TABLES} (committed)", f"{TABLES} (regenerated)",
                                     n=0, lineterm=""))
    pytest.fail(f"{TABLES} differs from what {GENERATOR} makes from /usr/share/unicode.\n"
                f"Rerun the generator and commit its output:\n"
                f"    /usr/bin/python3 {GENERATOR} > {TABLES}\n"
                f"The first differing lines:\n" + "\n".join(diff[:SHOWN_LINES]),
                pytrace=False)
