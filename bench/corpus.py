"""Real Vietnamese prose: the Debian New Maintainers' Guide in Vietnamese.

The guide comes from the Debian package ``maint-guide-vi`` (install it with
``apt-get install -y maint-guide-vi``).  Its HTML pages are found through
``dpkg -L`` and turned into plain text here, at benchmark time, with the
standard library's ``html.parser``; nothing of the guide is stored in this
repository.
"""

from __future__ import annotations

import glob
import os
import subprocess
from html.parser import HTMLParser

PACKAGE = "maint-guide-vi"
FALLBACK_DIR = "/usr/share/doc/maint-guide-vi/html"

# Reading order of the guide's chapters; pages not named here follow in name order.
_CHAPTER_ORDER = (
    "index",
    "start",
    "first",
    "modify",
    "dreq",
    "dother",
    "build",
    "checkit",
    "upload",
    "update",
    "advanced",
)

_BLOCK_TAGS = frozenset(
    "address article aside blockquote dd div dl dt figcaption figure footer h1 h2 h3 h4 h5 h6 "
    "header hr li main nav ol p pre section table tbody td tfoot th thead tr ul".split()
)
_SKIPPED_TAGS = frozenset(("script", "style", "head", "title"))


class _TextExtractor(HTMLParser):
    """Collects the visible text; block elements become paragraph breaks."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.blocks: list[str] = []
        self._current: list[str] = []
        self._skip_depth = 0
        self._pre_depth = 0

    def _flush(self) -> None:
        block = "".join(self._current)
        self._current = []
        if self._pre_depth:
            lines = [line.rstrip() for line in block.split("\n")]
            block = "\n".join(line for line in lines if line.strip())
        else:
            block = " ".join(block.split())
        if block:
            self.blocks.append(block)

    def handle_starttag(self, tag, attrs):
        if tag in _SKIPPED_TAGS:
            self._skip_depth += 1
        elif tag == "br":
            self._current.append("\n" if self._pre_depth else " ")
        elif tag in _BLOCK_TAGS:
            self._flush()
            if tag == "pre":
                self._pre_depth += 1

    def handle_endtag(self, tag):
        if tag in _SKIPPED_TAGS:
            self._skip_depth = max(0, self._skip_depth - 1)
        elif tag in _BLOCK_TAGS:
            self._flush()
            if tag == "pre":
                self._pre_depth = max(0, self._pre_depth - 1)

    def handle_data(self, data):
        if not self._skip_depth:
            self._current.append(data)

    def close(self):
        super().close()
        self._flush()


def html_to_text(html: str) -> str:
    parser = _TextExtractor()
    parser.feed(html)
    parser.close()
    return "\n\n".join(parser.blocks)


def _html_files() -> list[str]:
    files: list[str] = []
    try:
        listing = subprocess.run(
            ["dpkg", "-L", PACKAGE], capture_output=True, text=True, check=True, timeout=30
        ).stdout.split("\n")
        files = [path for path in listing if path.endswith(".html") and os.path.isfile(path)]
    except (OSError, subprocess.SubprocessError):
        files = []
    if not files:
        files = glob.glob(os.path.join(FALLBACK_DIR, "*.html"))

    def order(path: str) -> tuple[int, str]:
        stem = os.path.basename(path).split(".")[0]
        rank = _CHAPTER_ORDER.index(stem) if stem in _CHAPTER_ORDER else len(_CHAPTER_ORDER)
        return (rank, os.path.basename(path))

    return sorted(files, key=order)


def load_guide() -> tuple[str | None, str]:
    """(text, note): the guide as plain text, or None and the reason it is missing."""
    files = _html_files()
    if not files:
        return None, (
            f"the Debian package {PACKAGE} is not installed (apt-get install -y {PACKAGE}); "
            "the real-prose rows were not measured"
        )
    parts = []
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as handle:
            parts.append(html_to_text(handle.read()))
    text = "\n\n".join(part for part in parts if part)
    return text, f"{PACKAGE}: {len(files)} HTML pages converted with html.parser"
