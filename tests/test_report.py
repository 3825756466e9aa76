"""The --html report: its structure, its escaping of the script's own text, and the page in a real browser.

The structure and escaping tests parse the page with html.parser and run
everywhere; the browser tests drive headless Chromium over the DevTools
protocol (through a pipe, no sockets) and are skipped only where no
`chromium` is installed.
"""

from __future__ import annotations

import base64
import dataclasses
import fcntl
import io
import itertools
import json
import os
import select
import shutil
import struct
import subprocess
import time
import zlib
from decimal import Decimal
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import urlsplit

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from app.editing.models import ScriptSectionRole
from app.planning.textplan import cli, report, timeline
from app.planning.textplan.core import (
    LOST,
    RESPACED,
    TokenLoss,
    clock_text,
    plan_script,
    role_words,
    sample_script,
)

HOSTILE = (
    "Mở đầu <img src=x onerror=alert(1)> và </div><script>document.title='pwned'</script> nhé.\n"
    "Giá 1.200 đồng & \"trích dẫn\" 'đơn' <b>đậm</b> <!-- chú thích --> ]]> </p></span></svg>&amp;.\n\n"
    'Xem https://kenh.vn/a?x=1&y="2" hoặc www.song.vn/b, javascript:alert(1) hay http://a.vn/<b>x</b> nhé! '
    'Cuối cùng https://x.vn/"onmouseover="alert(1) và <style>*{display:none}</style> hết.'
)

# Every element the page is made of; anything else would have come from a script's text.
ALLOWED_TAGS = {
    "html", "head", "meta", "title", "style", "body", "main", "header", "footer", "section", "div", "p",
    "h1", "h2", "h3", "span", "mark", "a", "b", "small", "ul", "li", "table", "thead", "tbody", "tr", "th",
    "td", "details", "summary", "svg", "g", "rect", "text", "line",
}  # fmt: skip
VOID = {"meta", "br", "img", "input", "link", "hr", "area", "base", "col", "embed", "source", "track", "wbr"}


# --- a small DOM from html.parser --------------------------------------------------------------------


class Node:
    def __init__(self, tag: str, attrs: dict[str, str | None]) -> None:
        self.tag = tag
        self.attrs = attrs
        self.children: list[Node | str] = []

    def iter(self):
        yield self
        for child in self.children:
            if isinstance(child, Node):
                yield from child.iter()

    def text(self) -> str:
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def classes(self) -> set[str]:
        return set((self.attrs.get("class") or "").split())

    def find_all(self, predicate):
        return [n for n in self.iter() if predicate(n)]


class _Builder(HTMLParser):
    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {})
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        node = Node(tag, dict(attrs))
        self.stack[-1].children.append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.stack[-1].children.append(Node(tag, dict(attrs)))

    def handle_endtag(self, tag):
        for depth in range(len(self.stack) - 1, 0, -1):
            if self.stack[depth].tag == tag:
                del self.stack[depth:]
                return

    def handle_data(self, data):
        self.stack[-1].children.append(data)


def parse(page: str) -> Node:
    builder = _Builder()
    builder.feed(page)
    builder.close()
    return builder.root


def by_class(root: Node, name: str) -> list[Node]:
    return root.find_all(lambda n: name in n.classes())


def sections_of(root: Node) -> list[Node]:
    return root.find_all(lambda n: "data-section" in n.attrs)


def check_page_is_made_of_text(page: str, original: str, plan) -> Node:
    """The invariants every page holds whatever the script: only the page's own elements and
    attributes, the script's text as text, links only to http(s)."""
    root = parse(page)
    tags = {n.tag for n in root.iter()} - {"#document"}
    assert tags <= ALLOWED_TAGS, tags - ALLOWED_TAGS
    for node in root.iter():
        for name, value in node.attrs.items():
            assert not name.startswith("on") and name != "style" and name != "src", (node.tag, name)
            if name == "href":
                assert node.tag == "a" and value is not None
                assert value.startswith(("http://", "https://")), value
                assert value == report.link_target(node.text())
                assert node.attrs.get("rel") == "noopener noreferrer"
                # What the link reads is where it goes: nothing hidden, no user info before the host.
                assert not any(report.is_hidden(c) for c in node.text()), ascii(node.text())
                assert "@" not in urlsplit(value).netloc, value
        # Every bidi control of the script's text stands alone in an isolate that shows it.
        if "cc" in node.classes():
            (character,) = node.text()
            assert node.attrs["data-cp"] == f"U+{ord(character):04X}"
        else:
            for child in node.children:
                if isinstance(child, str) and node.tag not in ("style", "title"):
                    assert not report.BIDI_CONTROLS & set(child), (node.tag, ascii(child))
    (script,) = by_class(root, "script")
    assert script.text() == plan.revision.revised_script
    (original_node,) = by_class(root, "original")
    assert original_node.text() == original
    numbers = [int(n.attrs["data-section"]) for n in sections_of(root)]
    assert numbers == list(range(1, len(plan.sections) + 1))
    for node, section in zip(sections_of(root), plan.sections, strict=True):
        assert node.text() == section.span.text
    (head,) = root.find_all(lambda n: n.tag == "head")
    (title,) = [c for c in head.children if isinstance(c, Node) and c.tag == "title"]
    assert title.text() == f"Narration plan: {report.visible_text(plan.source)}"
    assert not report.BIDI_CONTROLS & set(title.text())
    return root


# --- the page, parsed --------------------------------------------------------------------------------


def test_sample_page_shows_the_plan():
    original = sample_script()
    plan = plan_script(original, source="bundled sample (sample_script.txt)")
    page = report.render(plan, original)
    root = check_page_is_made_of_text(page, original, plan)

    head = next(n for n in root.iter() if n.tag == "head")
    metas = [c for c in head.children if isinstance(c, Node)]
    assert metas[0].attrs == {"charset": "utf-8"}
    assert metas[1].attrs == {
        "http-equiv": "Content-Security-Policy",
        "content": report.CONTENT_SECURITY_POLICY,
    }
    assert "default-src 'none'" in report.CONTENT_SECURITY_POLICY
    assert "url(" not in page and "@import" not in page

    # Sections: role, seconds and boundary at hand.
    for node, section in zip(sections_of(root), plan.sections, strict=True):
        seconds = f"{Decimal(str(section.duration.seconds)):.2f}"
        assert node.attrs["data-role"] == section.role.value
        assert node.attrs["data-seconds"] == seconds
        assert node.attrs["data-boundary"] == section.span.boundary_after.value
        assert f"r-{section.role.value}" in node.classes()
        assert node.attrs["title"].startswith(
            f"Section {section.number} · {role_words(section.role)} · {seconds} s"
        )
        assert report.BOUNDARY_MARKS[section.span.boundary_after.value][1] in node.attrs["title"]

    # The protected tokens marked in place, in order; the lost one marked in the original.
    (script,) = by_class(root, "script")
    assert [n.text() for n in by_class(script, "tok")] == plan.protected_tokens
    links = script.find_all(lambda n: n.tag == "a")
    assert [a.attrs["href"] for a in links] == ["https://kenh-song.vn/song-hong"]
    # The library's loss check reports "12,5 %", which the revision only respaced: no alarm, and it
    # is marked in the original as respaced, not lost.
    assert plan.lost_tokens == ["12,5 %"]
    (original_node,) = by_class(root, "original")
    assert [n.text() for n in by_class(original_node, "respaced")] == ["12,5 %"]
    assert by_class(original_node, "lost") == [] == root.find_all(lambda n: "lost" in n.classes())
    (respaced,) = root.find_all(lambda n: n.tag == "ul" and "respaced" in n.classes())
    assert respaced.text() == "12,5 % → 12,5%"
    (card,) = [c for c in by_class(root, "card") if "Lost tokens" in c.text()]
    assert card.text() == "Lost tokens0 1 respaced" and "alert" not in card.classes()

    # Each section carries where it stands and its role in words, beside its badge.
    for node, section in zip(sections_of(root), plan.sections, strict=True):
        (when,) = by_class(node, "when")
        assert when.attrs["data-label"] == f"{report.time_range(section)} · {role_words(section.role)}"
        assert node.attrs["data-start"] == f"{section.start_seconds:.2f}"
        assert node.attrs["data-end"] == f"{section.end_seconds:.2f}"
    assert report.time_range(plan.sections[0]) == "0:00.0–0:04.8"
    assert report.time_range(plan.sections[-1]) == "1:13.7–1:22.1"

    # The section table: every section with start–end, role, seconds, first words and its terms.
    (table,) = by_class(root, "sections")
    head = [th.text() for th in table.find_all(lambda n: n.tag == "th")]
    assert head == [name for name, _ in report.SECTION_COLUMNS]
    rows = [tr for tr in table.find_all(lambda n: n.tag == "tr") if "data-row" in tr.attrs]
    assert len(rows) == len(plan.sections)
    for tr, section in zip(rows, plan.sections, strict=True):
        cells = [td for td in tr.children if isinstance(td, Node)]
        assert [td.attrs["data-label"] for td in cells] == head
        number, when, role, seconds, words, terms = cells
        assert (number.text(), when.text(), role.text(), seconds.text()) == (
            str(section.number),
            f"{clock_text(section.start_seconds)}–{clock_text(section.end_seconds)}",
            role_words(section.role),
            f"{Decimal(str(section.duration.seconds)):.2f}",
        )
        assert " ".join(section.span.text.split()).startswith(words.text().removesuffix("…"))
        assert [li.text() for li in terms.find_all(lambda n: n.tag == "li")] == section.search_terms
    assert rows[0].text().startswith("10:00.0–0:04.8hook4.80Bạn có biết vì sao sông Hồng")
    # Roles in words where a person reads them; their values stay in the data.
    assert plan.sections[-1].role is ScriptSectionRole.call_to_action
    assert rows[-1].text().startswith("101:13.7–1:22.1call to action8.41Hãy theo dõi")
    assert "call to action 1 section, 8.41 s · 0:00:08" in root.text()

    # Totals in seconds and h:mm:ss, style, revision, terms and the legend of every role.
    text = root.text()
    assert "82.09 s 0:01:22" in text and "natural" in text and "normalizeOnly" in text
    assert "development 5 sections, 44.93 s · 0:00:45" in text
    assert plan.revision.revision_summary in text
    (changes,) = by_class(root, "changes")
    rows = [
        [td.text() for td in tr.children if isinstance(td, Node)]
        for tr in changes.find_all(lambda n: n.tag == "tr")
    ]
    assert rows[1:] == [[c.kind, str(c.count)] for c in plan.revision.changes]
    (terms,) = root.find_all(lambda n: n.tag == "ul" and "terms" in n.classes())
    assert [li.text() for li in terms.children if isinstance(li, Node)] == plan.search_terms
    (legend,) = root.find_all(lambda n: n.attrs.get("aria-label") == "Roles")
    assert [b.text() for b in legend.find_all(lambda n: n.tag == "b")] == [
        role_words(r) for r in ScriptSectionRole
    ]

    # Search terms and the protected tokens each under their own heading.
    headings = {
        n.attrs["id"]: n.text() for n in root.find_all(lambda n: n.tag in ("h2", "h3") and "id" in n.attrs)
    }
    assert headings["h-terms"] == "Search terms" and headings["h-tokens"] == "Protected tokens"
    assert (
        headings["h-lost"] == "Lost by the revision" and headings["h-respaced"] == "Respaced by the revision"
    )
    (tokens_panel,) = root.find_all(lambda n: n.attrs.get("aria-labelledby") == "h-tokens")
    (terms_panel,) = root.find_all(lambda n: n.attrs.get("aria-labelledby") == "h-terms")
    assert [n.text() for n in by_class(tokens_panel, "tok")] == plan.protected_tokens
    assert by_class(terms_panel, "tok") == []


def test_a_real_loss_is_the_alarm():
    """A token whose characters the revision does not hold at their place is lost: marked in the
    original, listed, and the card raises the alarm; a respaced one beside it stays calm."""
    original = sample_script() + "\nGiá 7 USD."
    plan = plan_script(original)
    losses = [TokenLoss("12,5 %", RESPACED, "12,5%"), TokenLoss("7 USD", LOST, None)]
    plan = dataclasses.replace(plan, lost_tokens=["12,5 %", "7 USD"], token_losses=losses)
    root = check_page_is_made_of_text(report.render(plan, original), original, plan)
    (original_node,) = by_class(root, "original")
    assert [n.text() for n in by_class(original_node, "lost")] == ["7 USD"]
    assert [n.text() for n in by_class(original_node, "respaced")] == ["12,5 %"]
    (lost,) = root.find_all(lambda n: n.tag == "ul" and "lost" in n.classes())
    assert [li.text() for li in lost.find_all(lambda n: n.tag == "li")] == ["7 USD"]
    (card,) = [c for c in by_class(root, "card") if "Lost tokens" in c.text()]
    assert card.text() == "Lost tokens1 1 respaced" and "alert" in card.classes()


@pytest.mark.parametrize(
    "script, source",
    [
        (HOSTILE, "standard input"),
        ("Xin chào.", "<img src=x onerror=alert(1)>\"&'.txt"),
        ("<script>alert(1)</script>", "</title><script>alert(2)</script>"),
        ("a & b &lt; c &#60;img&#62; \"q\" 'q'\n\n<![CDATA[ x ]]> <?php ?> <!doctype html>", "x"),
        ("Xem javascript:alert(1), data:text/html,<b>x</b> và vbscript:msgbox(1).", "x"),
        ("Xem https://kenh.vn/\u202efdp.exe và www.kenh.vn@evil.example nhé.", "evil\u202etxt.exe"),
    ],
)
def test_script_markup_stays_text(script, source):
    plan = plan_script(script, source=source)
    check_page_is_made_of_text(report.render(plan, script), script, plan)


_PIECES = st.sampled_from(
    [
        "<", ">", "&", '"', "'", "/", "=", "!", "-", " ", "\n", "\n\n", ".", "?", ";", ":", "`",
        "<img src=x onerror=alert(1)>", "</div>", "<script>", "</script>", "<!--", "-->", "&amp;",
        "&#x3c;", "https://a.vn/", "www.b.vn", "javascript:", "a@b.vn", "12,5 %", "1.200 đồng",
        "Sông Hồng", "chảy qua", "Hà Nội", "Tóm lại,", "Hãy theo dõi", "\u00a0", "\ufeff",
        "\u202e", "\u202d", "\u202c", "\u2066", "\u2069", "\u200f", "\u061c", "\u200b", "\u200d",
        "@evil.example", "www.kenh.vn@", "user:pw@",
    ]
)  # fmt: skip


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(_PIECES, max_size=40).map("".join), st.booleans())
def test_any_script_stays_text(script, preserve):
    from app.projects.models import ScriptRevisionPermission

    permission = (
        ScriptRevisionPermission.preserve_exactly if preserve else ScriptRevisionPermission.normalize_only
    )
    plan = plan_script(script, permission=permission)
    check_page_is_made_of_text(report.render(plan, script), script, plan)


@pytest.mark.parametrize(
    "token, target",
    [
        ("https://kenh.vn/a?x=1&y=2", "https://kenh.vn/a?x=1&y=2"),
        ("HTTP://KENH.VN/A", "HTTP://KENH.VN/A"),
        ("www.song.vn/b", "https://www.song.vn/b"),
        ("WWW.song.vn", "https://WWW.song.vn"),
        ("javascript:alert(1)", None),
        ("JaVaScRiPt://x.vn/%0aalert(1)", None),
        ("data:text/html,x", None),
        ("ftp://x.vn/a", None),
        ("http://", None),
        ("https:///path", None),
        ('https://x.vn/"onmouseover="alert(1', None),
        ("http://a.vn/<b>x</b>", None),
        ("https://x.vn/a b", None),
        ("https://x.vn/\x00", None),
        ("https://[::1", None),
        ("a@b.vn", None),
        # User info: the host is what follows it.
        ("www.kenh.vn@evil.example", None),
        ("https://kenh.vn@evil.example/a", None),
        ("https://user:pw@kenh.vn/", None),
        ("https://kenh.vn%2F@evil.example/", None),
        # Characters that reorder or hide a part of what the link reads.
        ("https://kenh.vn/\u202efdp.exe", None),
        *((f"https://kenh.vn/a{chr(c)}b", None) for c in sorted(map(ord, report.BIDI_CONTROLS))),
        ("https://ke\u200bnh.vn/a", None),
        ("https://kenh.vn/a\u00adb", None),
        ("https://kenh.vn/a\u2060b", None),
        ("https://kenh.vn/a\ufeffb", None),
        ("https://kenh.vn/a\u3164b", None),
        ("https://kenh.vn/a\ufe0fb", None),
        ("https://kenh.vn/a\U000e0041", None),
        ("https://kenh.vn/a\x7fb", None),
        ("https://kenh.vn/a\u0085b", None),
        ("https://kenh.vn/a\u2028b", None),
        ("https://kenh.vn/\ue000", None),
        ("https://kenh.vn/שלום", None),
        ("https://kenh.vn/\u0663", None),
        # Hosts that a browser reads otherwise than they are written.
        ("https://k\u0435nh.vn/", None),
        ("https://\uff45vil.example/", None),
        ("https://kenh\u3002vn/", None),
        ("https://tiếng-việt.vn/", None),
        ("http://%65vil.example/", None),
        ("http://2130706433/", None),
        ("http://0x7f.1/", None),
        ("http://127.1/", None),
        ("https://kenh.vn:99999/", None),
        ("https://kenh.vn:abc/", None),
        ("https://kenh.vn/tiếng-việt?q=Hà%20Nội#đầu", "https://kenh.vn/tiếng-việt?q=Hà%20Nội#đầu"),
        ("http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"),
        ("https://[::1]/a", "https://[::1]/a"),
        ("https://kenh.vn./a", "https://kenh.vn./a"),
        ("https://v2.kenh-song.vn/a@b", "https://v2.kenh-song.vn/a@b"),
    ],
)
def test_link_targets(token, target):
    assert report.link_target(token) == target


@pytest.mark.parametrize(
    "text, tokens, spans",
    [
        ("năm 2024 có 20 người", ["20"], [(12, 14)]),
        ("mã A10x và số 10.", ["10"], [(14, 16)]),
        ("1.200 và 200", ["200"], [(9, 12)]),
        ("200 rồi 200", ["200", "200"], [(0, 3), (8, 11)]),
        ("không có gì", ["7"], []),
        ("a@b.vn, xem https://b.vn.", ["a@b.vn", "https://b.vn"], [(0, 6), (12, 24)]),
        ("12,5 % rồi 12,5%", ["12,5 %", "12,5%"], [(0, 6), (11, 16)]),
    ],
)
def test_locate_tokens(text, tokens, spans):
    assert report.locate_tokens(text, tokens) == spans
    assert [text[a:b] for a, b in spans] == [t for t in tokens if any(text[a:b] == t for a, b in spans)]


def _long_script(sentences: int) -> str:
    words = "sông hồng phù sa dòng nước chảy qua núi rừng tây bắc đồng bằng mùa lũ".split()
    lines = []
    for i in range(sentences):
        sentence = " ".join(words[(i * 7 + k) % len(words)] for k in range(3 + i % 17)).capitalize() + "."
        lines.append(sentence + ("\n" if i % 9 == 8 else " "))
    return "".join(lines)


@pytest.mark.parametrize("sentences", [1, 500])
def test_timeline_svg_lays_the_sections_end_to_end(sentences):
    plan = plan_script(_long_script(sentences))
    assert len(plan.sections) == sentences
    root = parse(report.render(plan, _long_script(sentences)))
    (svg,) = root.find_all(lambda n: n.tag == "svg")
    bars = svg.find_all(lambda n: "data-bar" in n.attrs)
    assert [int(b.attrs["data-bar"]) for b in bars] == list(range(1, sentences + 1))
    edge = 0.0
    total = float(plan.total_seconds)
    previous = None
    for bar, section in zip(bars, plan.sections, strict=True):
        (rect,) = bar.find_all(lambda n: n.tag == "rect")
        x, width = float(rect.attrs["x"]), float(rect.attrs["width"])
        assert x == pytest.approx(edge, abs=0.011)
        assert width == pytest.approx(max(1000 * float(section.duration.seconds) / total, 0.5), abs=0.011)
        colour = timeline.role_colour(section.role)
        if width >= 5:
            assert rect.attrs["fill"] == colour and rect.attrs["stroke"] == "#ffffff"
        else:
            assert rect.attrs["fill"] in (colour, timeline.lighter(colour)) and "stroke" not in rect.attrs
            if rect.attrs["fill"] != colour:
                assert previous is not None and previous[0] is section.role and previous[1] == colour
        previous = (section.role, rect.attrs["fill"])
        labels = bar.find_all(lambda n: n.tag == "text")
        if labels:
            assert labels[0].text() == str(section.number)
            assert width >= len(str(section.number)) * 7.5 + 6
        edge = x + width
    assert edge == pytest.approx(1000, abs=0.02)
    if sentences == 1:
        assert bars[0].find_all(lambda n: n.tag == "text")
    ticks = svg.find_all(lambda n: "tick" in n.classes())
    assert ticks[0].text() == "0:00" and 2 <= len(ticks) <= 11


# --- the command ------------------------------------------------------------------------------------


def run(argv):
    out = io.StringIO()
    code = cli.main(argv, stdin=io.StringIO(""), stdout=out)
    return code, out.getvalue()


def test_html_option_writes_the_page(tmp_path):
    target = tmp_path / "plan.html"
    code, out = run(["--html", str(target)])
    assert code == 0 and out.endswith(f"Report: {target}\n") and "Total duration:" in out
    page = target.read_bytes().decode("utf-8")
    original = sample_script()
    plan = plan_script(original, source="bundled sample (sample_script.txt)")
    assert page == report.render(plan, original)

    # With --json and --timeline: the document alone on stdout, both files written.
    pytest.importorskip("matplotlib")
    again, picture = tmp_path / "again.HTM", tmp_path / "t.png"
    code, out = run(["--json", "--html", str(again), "--timeline", str(picture)])
    assert code == 0 and json.loads(out)["sections"]
    assert again.read_bytes().decode("utf-8") == page and picture.stat().st_size > 0


@pytest.mark.parametrize(
    "output, problem",
    [
        ("plan.txt", "cannot write {output}: the file name must end in .html or .htm"),
        ("plan", "cannot write {output}: the file name must end in .html or .htm"),
        ("script.html", "cannot write {output}: it is the input script (script.html)"),
        ("link.html", "cannot write {output}: it is the input script"),
        ("folder.html", "cannot write {output}: it is a directory"),
        ("missing/plan.html", "cannot write {output}: there is no directory"),
        ("dangling.html", "cannot write {output}: No such file or directory"),
    ],
)
def test_html_output_errors_are_one_line(output, problem, tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Path("script.html").write_text("Xin chào các bạn.", encoding="utf-8")
    Path("link.html").symlink_to("script.html")
    Path("folder.html").mkdir()
    Path("dangling.html").symlink_to(tmp_path / "nowhere" / "x.html")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    code, out = run(["script.html", "--html", output])
    err = capsys.readouterr().err
    assert code == 2 and out == ""
    assert err.count("\n") == 1 and err.startswith("plan-script: error: ") and "Traceback" not in err
    assert problem.format(output=output) in err
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


# --- in a real browser -------------------------------------------------------------------------------

CHROMIUM = shutil.which("chromium")
needs_chromium = pytest.mark.skipif(
    CHROMIUM is None, reason="headless browser tests need Debian's chromium (apt-get install chromium)"
)
_TIMEOUT = 60.0


def _browser_environment() -> dict[str, str]:
    """This environment without what a sanitizer run preloads into the tests (not meant for the browser)."""
    return {
        key: value
        for key, value in os.environ.items()
        if key not in ("LD_PRELOAD", "PYTHONMALLOC") and not key.startswith(("ASAN_", "UBSAN_", "LSAN_"))
    }


def _above_four(fd: int) -> int:
    """`fd` moved to a descriptor number of 10 or more (the original is closed)."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class DevTools:
    """Headless Chromium driven over --remote-debugging-pipe (NUL-separated JSON on fds 3 and 4)."""

    def __init__(self, profile: Path, log: Path) -> None:
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser's ends go to descriptors 3 and 4 in the child: move them out of the way first.
        to_browser_r, from_browser_w = (_above_four(fd) for fd in (to_browser_r, from_browser_w))
        self._log = log
        with open(log, "wb") as stderr:
            self.process = subprocess.Popen(
                [
                    "bash",
                    "-c",
                    f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w} {to_browser_r}<&- {from_browser_w}>&-',
                    str(CHROMIUM),
                    "--headless",
                    "--remote-debugging-pipe",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--no-first-run",
                    "--no-default-browser-check",
                    "--disable-extensions",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    # Whatever a page asks for cannot resolve: no request leaves the machine.
                    "--host-resolver-rules=MAP * ~NOTFOUND",
                    f"--user-data-dir={profile}",
                    "about:blank",
                ],
                pass_fds=(to_browser_r, from_browser_w),
                env=_browser_environment(),
                stdin=subprocess.DEVNULL,
                stdout=stderr,
                stderr=stderr,
            )
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next = 0
        self.events: list[dict] = []

    def _message(self, deadline: float) -> dict:
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._from_browser], [], [], max(left, 0))
            if not ready:
                raise AssertionError(
                    f"no answer from chromium: {self._log.read_text(errors='replace')[-2000:]}"
                )
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise AssertionError(f"chromium went away: {self._log.read_text(errors='replace')[-2000:]}")
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method: str, params: dict | None = None, session: str | None = None) -> dict:
        self._next += 1
        message: dict = {"id": self._next, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + _TIMEOUT
        while True:
            answer = self._message(deadline)
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method: str, session: str) -> dict:
        deadline = time.monotonic() + _TIMEOUT
        seen = 0
        while True:
            for event in self.events[seen:]:
                if event.get("method") == method and event.get("sessionId") == session:
                    return event
            seen = len(self.events)
            self.events.append(self._message(deadline))

    def close(self) -> None:
        try:
            self.call("Browser.close")
        except AssertionError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)


class Visit:
    def __init__(
        self,
        browser: DevTools,
        session: str,
        requests: list[str],
        blocked: dict[str | None, str | None],
        messages: list[str],
    ) -> None:
        self.browser, self.session = browser, session
        self.requests = requests  # every URL the page asked for, in order
        self.blocked = blocked  # URL -> why the browser did not fetch it ("csp", ...), for failed ones
        self.messages = messages  # what the page logged: console, errors, policy violations

    def value(self, expression: str):
        result = self.browser.call(
            "Runtime.evaluate", {"expression": expression, "returnByValue": True}, self.session
        )
        assert "exceptionDetails" not in result, result
        return result["result"].get("value")

    def screenshot(self) -> bytes:
        return base64.b64decode(
            self.browser.call("Page.captureScreenshot", {"format": "png"}, self.session)["data"]
        )


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    if CHROMIUM is None:
        pytest.skip("headless browser tests need Debian's chromium (apt-get install chromium)")
    where = tmp_path_factory.mktemp("chromium")
    devtools = DevTools(where / "profile", where / "chromium.log")
    yield devtools
    devtools.close()


def visit(browser: DevTools, page: Path) -> Visit:
    """Load `page` in a new tab of 1280 × 2000 and return the tab, with every URL it requested."""
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Network", "Page", "Log", "Runtime"):
        browser.call(f"{domain}.enable", session=session)
    browser.call(
        "Emulation.setDeviceMetricsOverride",
        {"width": 1280, "height": 2000, "deviceScaleFactor": 1, "mobile": False},
        session,
    )
    start = len(browser.events)
    browser.call("Page.navigate", {"url": page.as_uri()}, session)
    browser.wait_for("Page.loadEventFired", session)
    mine = [e for e in browser.events[start:] if e.get("sessionId") == session]
    urls = {
        e["params"]["requestId"]: e["params"]["request"]["url"]
        for e in mine
        if e.get("method") == "Network.requestWillBeSent"
    }
    blocked = {
        urls.get(e["params"]["requestId"]): e["params"].get("blockedReason")
        for e in mine
        if e.get("method") == "Network.loadingFailed"
    }
    messages = [
        e["params"]["entry"]["text"] if e["method"] == "Log.entryAdded" else json.dumps(e["params"])[:500]
        for e in mine
        if e.get("method") in ("Log.entryAdded", "Runtime.consoleAPICalled", "Runtime.exceptionThrown")
    ]
    return Visit(browser, session, list(urls.values()), blocked, messages)


def _png_size_and_colours(data: bytes) -> tuple[int, int, int]:
    """Width, height and (roughly) how many distinct byte values the picture holds."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        if data[at + 4 : at + 8] == b"IDAT":
            chunks.append(data[at + 8 : at + 8 + length])
        at += 12 + length
    return width, height, len(set(zlib.decompress(b"".join(chunks))))


@needs_chromium
@pytest.mark.parametrize("kind", ["sample", "hostile"])
def test_page_in_the_browser(kind, browser, tmp_path):
    script = tmp_path / "script.txt"
    script.write_text(sample_script() if kind == "sample" else HOSTILE, encoding="utf-8")
    page = tmp_path / "plan.html"
    code, out = run([str(script), "--json", "--html", str(page)])
    assert code == 0
    document = json.loads(out)
    title = f"Narration plan: {script}"

    # As written, and again with the Content-Security-Policy taken out: the escaping alone keeps
    # every piece of script-borne markup as text.
    bare = tmp_path / "bare.html"
    markup = page.read_text(encoding="utf-8")
    csp = f'<meta http-equiv="Content-Security-Policy" content="{report._e(report.CONTENT_SECURITY_POLICY)}">'
    assert csp in markup
    bare.write_text(markup.replace(csp, ""), encoding="utf-8")
    for loaded in (page, bare):
        tab = visit(browser, loaded)
        assert tab.requests == [loaded.as_uri()], tab.requests
        assert tab.messages == []
        assert tab.value("document.title") == title
        numbers = tab.value("[...document.querySelectorAll('[data-section]')].map(e => +e.dataset.section)")
        assert numbers == [s["number"] for s in document["sections"]]
        texts = tab.value("[...document.querySelectorAll('[data-section]')].map(e => e.textContent)")
        assert texts == [s["text"] for s in document["sections"]]
        assert (
            tab.value("document.querySelector('.script').textContent")
            == document["revision"]["revisedScript"]
        )
        assert (
            tab.value("document.querySelectorAll('img, script, iframe, object, embed, link, base').length")
            == 0
        )
        assert tab.value("document.querySelectorAll('style').length") == 1
        handlers = "[...document.querySelectorAll('*')].flatMap(e => [...e.attributes].map(a => a.name))"
        assert not [name for name in tab.value(handlers) if name.startswith("on")]
        assert tab.value("document.querySelectorAll('svg rect').length") == len(document["sections"])
        shown = tab.value("getComputedStyle(document.querySelector('[data-section]')).display")
        assert shown == "inline"
    if kind == "sample":
        width, height, colours = _png_size_and_colours(tab.screenshot())
        assert (width, height) == (1280, 2000) and colours > 50
        (tmp_path / "plan.png").write_bytes(tab.screenshot())


@needs_chromium
def test_the_network_check_sees_a_request(browser, tmp_path):
    """The listener the page tests rely on does see what a page asks for (here a blocked probe)."""
    page = tmp_path / "probe.html"
    page.write_text('<!DOCTYPE html><img src="https://probe.invalid/p.png"><p>x</p>', encoding="utf-8")
    tab = visit(browser, page)
    assert "https://probe.invalid/p.png" in tab.requests
    assert tab.blocked.get("https://probe.invalid/p.png") != "csp"
    # The report's policy stops the same probe before anything is fetched.
    plan = plan_script("Xin chào.")
    guarded = tmp_path / "guarded.html"
    guarded.write_text(
        report.render(plan, "Xin chào.").replace("</main>", '<img src="https://probe.invalid/p.png"></main>'),
        encoding="utf-8",
    )
    tab = visit(browser, guarded)
    assert tab.blocked["https://probe.invalid/p.png"] == "csp"
    assert any("Content Security Policy" in message for message in tab.messages), tab.messages


# --- bidirectional text, as drawn --------------------------------------------------------------------

_RLO, _LRO, _PDF, _LRI, _RLI, _PDI, _RLM = "\u202e\u202d\u202c\u2066\u2067\u2069\u200f"
BIDI_SCRIPTS = {
    "RLO inside a link": f"Mở đầu. Xem https://kenh.vn/{_RLO}fdp.exe nhé. Câu ba. Câu bốn dài hơn.",
    "RLO before a link": f"Mở đầu. {_RLO}Xem https://kenh.vn/tai-lieu.pdf nhé. Câu ba. Câu bốn.",
    "RLO inside a token": f"Mở đầu. Giá https://kenh.vn/g{_RLO}ia và 12,5 % nhé. Câu ba. Câu bốn.",
    "RLO inside a section": f"Mở đầu. Câu hai {_RLO}đảo ngược cả phần sau. Câu ba. Câu bốn. Câu năm.",
    "RLO across sections": f"Mở đầu. Câu hai {_RLO}đảo. Câu ba vẫn thế. Câu bốn {_PDF}hết. Câu năm.",
    "LRO across sections": f"Mở đầu. Câu hai {_LRO}שלום עולם. Câu ba 12 {_PDF}. Câu bốn שלום.",
    "LRO inside RLO": f"{_RLO}Mở đầu {_LRO}xuôi. Câu hai. Câu ba {_PDF}. Câu bốn {_PDF}. Câu năm.",
    "RLI across sections": f"Mở đầu. Câu hai {_RLI}mở. Câu ba https://a.vn/b nhé. Câu bốn {_PDI}. Câu năm.",
    "LRI never closed": f"Mở đầu. Câu hai {_LRI}mở. Câu ba www.song.vn/a{_LRI} nhé. Câu bốn {_PDI}.",
    "RLM inside a token": f"Mở đầu. Xem https://kenh.vn/a{_RLM}b và số 1{_RLM}00 nhé. Câu ba. Câu bốn.",
    "every control": "Mở đầu. " + " ".join(f"Câu {c}số {i}." for i, c in enumerate(sorted(report.BIDI_CONTROLS))),
}  # fmt: skip

_BIDI_CLASS = "".join(f"\\u{ord(c):04x}" for c in sorted(report.BIDI_CONTROLS))
# Takes every bidi control out of the page's text, in place.
_STRIP_BIDI = f"""(() => {{
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode())
    node.data = node.data.replace(/[{_BIDI_CLASS}]/g, '');
}})()"""
# For each link, where each of its characters is drawn: [top, left] in text order.
_LINK_GLYPHS = """[...document.querySelectorAll('a')].map(a => {
  const text = a.firstChild, out = [];
  for (let at = 0; at < text.length; ) {
    const next = at + (text.data.codePointAt(at) > 0xffff ? 2 : 1);
    const range = document.createRange();
    range.setStart(text, at); range.setEnd(text, next);
    const box = range.getClientRects()[0];
    if (box) out.push([box.top, box.left]);
    at = next;
  }
  return {text: a.textContent, glyphs: out};
})"""


def _labels(tab: Visit) -> dict[tuple[int, str], tuple[str, tuple[float, ...]]]:
    """Each section's drawn labels: its badge ("before"), its cut mark ("after") and where it stands
    ("when", the ::before of its first child); their text and box."""
    snapshot = tab.browser.call("DOMSnapshot.captureSnapshot", {"computedStyles": []}, tab.session)
    strings = snapshot["strings"]
    document = snapshot["documents"][0]
    nodes, layout = document["nodes"], document["layout"]
    kinds = nodes["pseudoType"]
    pseudo = {node: strings[kind] for node, kind in zip(kinds["index"], kinds["value"], strict=True)}
    sections, whens = {}, set()
    for index, attributes in enumerate(nodes["attributes"]):
        names = [strings[i] for i in attributes]
        if "data-section" in names[::2]:
            sections[index] = int(names[names.index("data-section") + 1])
        if "class" in names[::2] and names[names.index("class") + 1] == "when":
            whens.add(index)
    labels = {}
    for node, text, bounds in zip(layout["nodeIndex"], layout["text"], layout["bounds"], strict=True):
        owner = nodes["parentIndex"][node]
        if text < 0 or pseudo.get(node) not in ("before", "after"):
            continue
        if owner in sections:
            labels[(sections[owner], pseudo[node])] = (strings[text], tuple(bounds))
        elif owner in whens and nodes["parentIndex"][owner] in sections:
            labels[(sections[nodes["parentIndex"][owner]], "when")] = (strings[text], tuple(bounds))
    return labels


def _clip(tab: Visit, bounds: tuple[float, ...]) -> bytes:
    x, y, width, height = bounds
    clip = {"x": x, "y": y, "width": width, "height": height, "scale": 1}
    data = tab.browser.call("Page.captureScreenshot", {"format": "png", "clip": clip}, tab.session)["data"]
    return base64.b64decode(data)


def _drawn_in_order(glyphs: list[list[float]]) -> bool:
    """Whether the characters are drawn left to right, line after line."""
    return all(
        (b[1] > a[1] and abs(b[0] - a[0]) < 2) or b[0] > a[0] + 2 for a, b in itertools.pairwise(glyphs)
    )


@needs_chromium
@pytest.mark.parametrize("name", BIDI_SCRIPTS)
def test_bidi_controls_reorder_nothing_but_their_own_text(name, browser, tmp_path):
    """A person sees each section's badge as its number and seconds, each cut mark after its
    section, and every link in the order of its address, whatever bidi controls the script holds:
    the page looks just as it does with every control taken out of its text."""
    script = BIDI_SCRIPTS[name]
    plan = plan_script(script)
    page = tmp_path / "plan.html"
    page.write_text(report.render(plan, script), encoding="utf-8")
    tab = visit(browser, page)
    labels = _labels(tab)
    for section in plan.sections:
        badge, _ = labels[(section.number, "before")]
        assert badge == f"{section.number} · {Decimal(str(section.duration.seconds)):.2f} s"
        when, _ = labels[(section.number, "when")]
        assert when == f"{report.time_range(section)} · {role_words(section.role)}"
    pictures = {key: _clip(tab, bounds) for key, (_, bounds) in labels.items()}
    panels = {
        selector: tab.value(
            f"(r => [r.x, r.y, r.width, r.height])(document.querySelector('{selector}').getBoundingClientRect())"
        )
        for selector in (".script", ".original")
    }
    panel_pictures = {selector: _clip(tab, bounds) for selector, bounds in panels.items()}
    links = tab.value(_LINK_GLYPHS)
    for link in links:
        assert not report.BIDI_CONTROLS & set(link["text"]), ascii(link["text"])
        assert _drawn_in_order(link["glyphs"]), (link["text"], link["glyphs"])

    tab.value(_STRIP_BIDI)
    stripped = _labels(tab)
    assert {key: bounds for key, (_, bounds) in stripped.items()} == {
        key: bounds for key, (_, bounds) in labels.items()
    }
    for key, (_, bounds) in stripped.items():
        assert _clip(tab, bounds) == pictures[key], key
    for selector, bounds in panels.items():
        assert _clip(tab, bounds) == panel_pictures[selector], selector


# --- the page at every width, and on paper -----------------------------------------------------------

WIDE = (
    "Xem https://kenh-song.vn/" + "tai-lieu-" * 24 + "het.pdf nhé. Từ " + "dài" * 60 + " ở đây. "
    "Câu có" + " " * 90 + "nhiều khoảng trắng. Thư gửi " + "lien.he." * 12 + "x@kenh-song.vn nhé. "
    + " ".join(f"Câu {i} có {i * 1000:,} người, {i},5 % và ngày {i % 28 + 1} tháng 5 năm 2024." for i in range(1, 31))
)  # fmt: skip
LAYOUTS = {
    # name: (viewport width, emulated media); 688 px is an A4 page inside the page's print margins.
    "desktop": (1280, "screen"),
    "narrow": (400, "screen"),
    "paper": (688, "print"),
}
# Where anything drawn lies outside the card or panel it belongs to (the picture's inside excepted),
# and which boxes scroll inside.
_OVERFLOWS = """(() => {
  const out = [];
  for (const e of document.querySelectorAll('main *')) {
    if (e.closest('svg') && e.tagName !== 'svg') continue;
    const box = e.parentElement.closest('.card, .panel') || document.querySelector('main');
    const edge = box.getBoundingClientRect();
    for (const r of e.getClientRects())
      if (r.width && (r.left < edge.left - 0.5 || r.right > edge.right + 0.5))
        out.push(`${e.tagName}.${e.className} [${r.left}, ${r.right}] outside [${edge.left}, ${edge.right}]`);
  }
  for (const e of document.querySelectorAll('.card, .panel, .card *, .panel *'))
    if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible')
      out.push(`${e.tagName}.${e.className} scrolls: ${e.scrollWidth} > ${e.clientWidth}`);
  return out;
})()"""


@needs_chromium
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", ["sample", "wide"])
def test_page_fits_every_width_and_paper(kind, layout, browser, tmp_path):
    """On a desktop, at 400 px and on paper: no sideways scrolling, nothing drawn outside its card or
    panel, every section's badge and place shown, and the section table lists every section."""
    from app.projects.models import ScriptRevisionPermission

    if kind == "sample":
        original, source = sample_script(), "bundled sample (sample_script.txt)"
        plan = plan_script(original, source=source)
    else:
        original, source = WIDE, "/tmp/" + "thu-muc-rat-dai/" * 12 + "kich-ban.txt"
        permission = ScriptRevisionPermission.improve_without_changing_meaning
        plan = plan_script(original, source=source, permission=permission)
    page = tmp_path / "plan.html"
    page.write_text(report.render(plan, original), encoding="utf-8")
    width, media = LAYOUTS[layout]
    tab = visit(browser, page)
    tab.browser.call(
        "Emulation.setDeviceMetricsOverride",
        {"width": width, "height": 1000, "deviceScaleFactor": 1, "mobile": False},
        tab.session,
    )
    tab.browser.call("Emulation.setEmulatedMedia", {"media": media}, tab.session)
    assert tab.value("matchMedia('print').matches") == (media == "print")

    assert tab.value("document.documentElement.scrollWidth") <= tab.value("innerWidth")
    assert tab.value(_OVERFLOWS) == []

    labels = _labels(tab)
    for section in plan.sections:
        badge, bounds = labels[(section.number, "before")]
        assert badge == f"{section.number} · {Decimal(str(section.duration.seconds)):.2f} s" and bounds[2] > 0
        when, bounds = labels[(section.number, "when")]
        assert when == f"{report.time_range(section)} · {role_words(section.role)}" and bounds[2] > 0
    rows = tab.value(
        "[...document.querySelectorAll('table.sections tbody tr')]"
        ".map(tr => [tr.getBoundingClientRect().height, ...[...tr.cells].map(td => td.innerText.trim())])"
    )
    assert [row[1:5] for row in rows] == [
        [str(s.number), report.time_range(s), role_words(s.role), f"{Decimal(str(s.duration.seconds)):.2f}"]
        for s in plan.sections
    ]
    assert all(row[0] > 0 for row in rows)
