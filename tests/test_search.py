"""Title and place phrases, and the ranking of search terms."""

from __future__ import annotations

import collections
import types

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st
from support import NFD, HostStr, outcome

LIMIT_MESSAGE = "limit phải nằm trong khoảng 1–100."


def texts(phrases):
    return [phrase.text for phrase in phrases]


def check_records(mod, text, tokens, phrases):
    """Phrases are _Token records spanning whole tokens of `text`."""
    starts = {token.start for token in tokens}
    ends = {token.end for token in tokens}
    for phrase in phrases:
        assert type(phrase) is mod._Token
        assert phrase.start in starts and phrase.end in ends
        assert phrase == mod._Token(
            phrase.start, phrase.end, text[phrase.start : phrase.end], mod._key(phrase.text)
        )


@pytest.mark.parametrize(
    ("text", "title", "place"),
    [
        ("Sông Hồng", ["Sông Hồng"], ["Sông Hồng"]),
        (
            "Tôi sống ở Thành phố Hồ Chí Minh",
            ["Hồ Chí Minh"],
            ["Thành phố Hồ Chí Minh", "phố Hồ Chí Minh", "Hồ Chí Minh"],
        ),
        ("An Bình Châu Đức Giang Hải Khánh", ["An Bình Châu Đức", "Giang Hải Khánh"], []),
        ("Nguyễn Văn A - Trần Thị B", ["Nguyễn Văn A - Trần", "Thị B"], []),
        ("Việt Nam – Lào — Thái Lan", ["Việt Nam – Lào — Thái"], []),
        ("Hà Nội  Huế", ["Hà Nội  Huế"], []),
        ("Hà Nội, Hà Nội.", ["Hà Nội", "Hà Nội"], []),
        ("Hà\tNội", [], []),
        ("Hà\u00a0Nội", [], []),
        ("Hà (Nội)", [], []),
        ("Núi Bà Đen\nTây Ninh", ["Núi Bà Đen", "Tây Ninh"], ["Núi Bà Đen"]),
        ("đi chợ Bến Thành mua cá, rồi về", ["Bến Thành"], ["chợ Bến Thành mua"]),
        ("về Hồ Gươm (Hà Nội) chơi", ["Hồ Gươm", "Hà Nội"], ["Hồ Gươm (Hà Nội"]),
        ("Thành. Phố Huế", ["Phố Huế"], ["Thành. Phố Huế", "Phố Huế"]),
        ("SÔNG Hồng", ["SÔNG Hồng"], ["SÔNG Hồng"]),
        (NFD("SÔNG Hồng"), [NFD("SÔNG Hồng")], [NFD("SÔNG Hồng")]),
        ("sông, Hồng", [], []),
        ("sông. Hồng", [], []),
        ("sông; hồng: núi! đảo? biển", [], []),
        ("thành phố", [], []),
        ("thành phố huế", [], ["thành phố huế", "phố huế"]),
        ("1 Hà Nội", ["Hà Nội"], []),
        ("\u0301Hà Nội Huế", ["Nội Huế"], []),
        ("ǅa Nội", [], []),
        ("", [], []),
    ],
)
def test_phrase_examples(mod, path, text, title, place):
    tokens = mod._tokens(text)
    titles = mod._title_phrases(tokens, text)
    places = mod._place_phrases(tokens, text)
    assert texts(titles) == title
    assert texts(places) == place
    check_records(mod, text, tokens, titles + places)


def test_phrase_key_is_the_key_of_the_slice(mod, path):
    # The key of a phrase comes from its whole slice: "=" and a following
    # combining solidus compose under NFC although they lie in different
    # tokens' reach.
    text = "sông =\u0338 Hồng"
    [phrase] = mod._place_phrases(mod._tokens(text), text)
    assert phrase.key == "sông \u2260 hồng"
    text = "Hà Nội  Huế"
    [phrase] = mod._title_phrases(mod._tokens(text), text)
    assert phrase.key == "hà nội  huế"


def test_every_place_prefix(mod, path):
    # Each prefix, in any case and normalisation form, starts a phrase.
    prefixes = sorted(mod._PLACE_PREFIXES) + ["thành phố"]
    forms = [form for prefix in prefixes for form in (prefix, prefix.upper(), NFD(prefix.title()))]
    text = ". ".join(f"{form} xa" for form in forms)
    phrases = mod._place_phrases(mod._tokens(text), text)
    # "thành phố" gives two phrases per form: from "thành" and from "phố".
    expected = []
    for form in forms:
        expected.append(f"{form} xa")
        if " " in form:
            expected.append(form.split(" ")[1] + " xa")
    assert texts(phrases) == expected


@pytest.mark.parametrize(
    ("text", "limit", "expected"),
    [
        ("", 6, []),
        ("Sông Hồng", 6, ["Sông Hồng", "Sông", "Hồng"]),
        ("Sông Hồng", 1, ["Sông Hồng"]),
        ("Hà Nội, Hà Nội. Hà Nội là thủ đô.", 6, ["Hà Nội", "Nội", "thủ"]),
        ("việt nam đẹp. Việt Nam giàu.", 6, ["việt", "nam", "Việt Nam", "đẹp", "giàu"]),
        ("COVID-19 năm 2024", 6, ["COVID-19", "năm"]),
        ("Những người bạn ở Huế", 6, ["Huế"]),
        ("mèo chó mèo chó gà", 6, ["mèo", "chó"]),
        ("gà chó mèo", 2, ["chó", "mèo"]),
        ("đi sông Hồng. Sông Hồng đẹp", 6, ["Sông Hồng", "sông", "Hồng", "Sông Hồng đẹp", "đẹp"]),
        # Terms are told apart by key: case and normalisation form do not matter,
        # and the written form is that of the first occurrence.
        (f"{NFD('Huế')} huế HUẾ", 6, [NFD("Huế")]),
        ("STRASSE straße", 6, ["STRASSE"]),
        # Equal count, phrase and position: the key decides, by code point.
        ("bbb aaa", 6, ["bbb", "aaa"]),
        ("zzz, aaa. aaa zzz", 6, ["zzz", "aaa"]),
        # Two phrases from one position: the shorter key first.
        ("Sông Hồng (abc", 6, ["Sông Hồng", "Sông Hồng (abc", "Sông", "Hồng", "abc"]),
        # Digits-only keys are dropped, other digits are not.
        ("2024 ２０２４ ²³⁴ 12a", 6, ["12a"]),
        # The length rule counts the key after NFC.
        (NFD("mô ló"), 6, []),
        ("ßa", 6, ["ßa"]),
        # Words and phrases longer than 200 code points are not terms.
        ("a" * 200 + " mèo", 6, ["a" * 200, "mèo"]),
        ("a" * 201 + " mèo", 6, ["mèo"]),
        ("Hà" + " " * 200 + "Nội mèo", 6, ["Nội", "mèo"]),
        ("Hà" + " " * 195 + "Nội mèo", 6, ["Hà" + " " * 195 + "Nội", "Nội", "mèo"]),
        ("A" * 250 + " Bình Châu Đức Giang", 6, ["Bình", "Châu", "Đức", "Giang"]),
    ],
)
def test_search_term_examples(mod, path, text, limit, expected):
    assert mod.extract_search_terms(text, limit) == expected


def test_stop_words_match_by_key(mod, path):
    words = sorted(mod._STOPWORDS)
    text = ", ".join(form for word in words for form in (word, word.upper(), NFD(word.title()))) + ", mèo"
    assert mod.extract_search_terms(text, 100) == ["mèo"]


@pytest.mark.parametrize("limit", [0, 101, -1, 10**30, -(10**30)])
@pytest.mark.parametrize("text", ["mèo", None])
def test_limit_out_of_range_is_checked_first(mod, path, text, limit):
    with pytest.raises(ValueError) as info:
        mod.extract_search_terms(text, limit)
    assert str(info.value) == LIMIT_MESSAGE


@pytest.mark.parametrize(
    ("limit", "expected"),
    [(1, ["aaa"]), (100, ["aaa", "bbb"]), (True, ["aaa"]), (2.0, TypeError), ("3", TypeError)],
)
def test_limit_values(mod, path, limit, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            mod.extract_search_terms("aaa bbb", limit)
    else:
        assert mod.extract_search_terms("aaa bbb", limit) == expected


@pytest.mark.parametrize("text", [None, 12, b"abc"])
def test_text_that_is_not_a_string_fails(mod, text):
    with pytest.raises(TypeError):
        mod.extract_search_terms(text)


def test_string_subclass_is_served_like_a_string(mod):
    text = "đi sông Hồng. Sông Hồng đẹp"
    assert mod.extract_search_terms(HostStr(text)) == mod.extract_search_terms(text)
    tokens = mod._tokens(text)
    assert mod._title_phrases(tokens, HostStr(text)) == mod._title_phrases(tokens, text)


@pytest.mark.parametrize(
    ("name", "replacement", "call", "expected"),
    [
        ("_STOPWORDS", frozenset({"mèo"}), lambda m: m.extract_search_terms("mèo theo chó"), ["theo", "chó"]),
        (
            "_PLACE_PREFIXES",
            frozenset({"mèo"}),
            lambda m: texts(m._place_phrases(m._tokens("mèo đen, sông Hồng"), "mèo đen, sông Hồng")),
            ["mèo đen"],
        ),
        (
            "_PLACE_PREFIXES",
            frozenset(),
            lambda m: m.extract_search_terms("đi sông Hồng. Sông Hồng đẹp"),
            ["sông", "Hồng", "Sông Hồng", "đẹp"],
        ),
        ("_title_phrases", lambda tokens, text: [], lambda m: m.extract_search_terms("Hà Nội"), ["Nội"]),
        (
            "_place_phrases",
            lambda tokens, text: [],
            lambda m: m.extract_search_terms("đi sông Hồng. Sông Hồng đẹp"),
            ["sông", "Hồng", "Sông Hồng", "đẹp"],
        ),
        ("_key", str.lower, lambda m: m.extract_search_terms("STRASSE straße"), ["STRASSE", "straße"]),
        (
            "_Token",
            collections.namedtuple("Other", "start end text key"),
            lambda m: type(m._title_phrases(m._tokens("Hà Nội"), "Hà Nội")[0]).__name__,
            "Other",
        ),
        # A counter that counts every key once.
        (
            "Counter",
            lambda keys: dict.fromkeys(keys, 1),
            lambda m: m.extract_search_terms("mèo chó chó"),
            ["mèo", "chó"],
        ),
    ],
)
def test_rebinding_is_honoured(mod, monkeypatch, name, replacement, call, expected):
    monkeypatch.setattr(mod, name, replacement)
    assert call(mod) == expected


def test_rebinding_tokens_is_honoured(mod, monkeypatch):
    tokens = mod._tokens
    monkeypatch.setattr(mod, "_tokens", lambda text: tokens(text)[1:])
    assert mod.extract_search_terms("Sông Hồng chảy") == ["Hồng", "chảy"]


# ---------------------------------------------------------------------------
# Generated input.

WORDS = [
    "Hà", "Nội", "Hồ", "Chí", "Minh", "Sông", "sông", "SÔNG", "Hồng", "hồng", "thành", "Thành", "phố",
    "Phố", "hồ", "núi", "Núi", "chợ", "đường", "Đảo", "biển", "cầu", "của", "những", "Người", "theo",
    "mèo", "chó", "đẹp", "Việt", "Nam", "việt", "nam", "2024", "COVID-19", "12a", "don't", "ǅa",
    "STRASSE", "straße", "İstanbul", NFD("Hồng"), NFD("Thành"), NFD("phố"), NFD("sông"), NFD("Việt"),
    "\u0338", "A" * 201, "đ" * 199, "²³",
]  # fmt: skip
GAPS = [
    " ", " ", " ", "  ", ", ", ". ", " - ", " – ", " — ", "\n", "\t", " (", ") ", "\u00a0", "! ", "; ",
    ": ", "? ", " =", "--", " \ud800 ", " " * 150, "…",
]  # fmt: skip
PROSE = st.lists(st.tuples(st.sampled_from(WORDS), st.sampled_from(GAPS)), max_size=40).map(
    lambda parts: "".join(word + gap for word, gap in parts)
)
TEXTS = PROSE | st.text(
    alphabet=st.sampled_from(list("aAđĐ  ,.-\u0301\u0338=\n") + ["ß", "İ", "ồ"]), max_size=40
)


def expected_ranking(mod, text):
    """The terms of `text` in rank order, recounted from the phrase functions."""
    tokens = mod._tokens(text)
    phrases = [
        p for p in mod._title_phrases(tokens, text) + mod._place_phrases(tokens, text) if len(p.text) <= 200
    ]
    meaningful = [
        t
        for t in tokens
        if len(t.key) >= 3 and len(t.text) <= 200 and t.key not in mod._STOPWORDS and not t.key.isdigit()
    ]
    counts = collections.Counter()
    first = {}
    for candidate in phrases + meaningful:
        counts[candidate.key] += 1
        first.setdefault(candidate.key, candidate)
    phrase_keys = {p.key for p in phrases}
    order = sorted(counts, key=lambda k: (-counts[k], k not in phrase_keys, first[k].start, k))
    return [first[k].text for k in order]


# Words at the candidate length limit whose keys are longer than their text
# (case folding to two or three code points), need NFC, or hold joiners
# on either side of the limit.
LONG_WORDS = [
    word[:length]
    for word in ["ß" * 210, "\ufb03" * 210, NFD("ồ" * 105), "a-" * 105, "a\u2019" * 105, "Ab" * 105]
    for length in (199, 200, 201)
]


@pytest.mark.parametrize("word", LONG_WORDS)
def test_candidates_at_the_length_limit_as_python_would(mod, python_bodies, word):
    text = f"{word} {word}, Hà {word} Nội {word}"
    terms = mod.extract_search_terms(text, 100)
    with python_bodies():
        assert mod.extract_search_terms(text, 100) == terms
    assert terms == expected_ranking(mod, text)


@settings(max_examples=400, deadline=None)
@given(TEXTS, st.integers(1, 100))
def test_search_terms_rank_all_candidates(mod, python_bodies, text, limit):
    terms = mod.extract_search_terms(text, limit)
    assert terms == expected_ranking(mod, text)[:limit]
    keys = [mod._key(term) for term in terms]
    assert len(set(keys)) == len(keys) <= limit
    assert all(term in text for term in terms)
    with python_bodies():
        assert mod.extract_search_terms(text, limit) == terms
    with python_bodies():
        assert mod.extract_search_terms(text, limit) == terms


@settings(max_examples=400, deadline=None)
@given(TEXTS)
def test_phrases_native_equals_host(mod, python_bodies, text):
    tokens = mod._tokens(text)
    titles = mod._title_phrases(tokens, text)
    places = mod._place_phrases(tokens, text)
    with python_bodies():
        assert mod._title_phrases(tokens, text) == titles
        assert mod._place_phrases(tokens, text) == places
    check_records(mod, text, tokens, titles + places)
    # Title phrases never overlap and have two to four tokens.
    for before, after in zip(titles, titles[1:], strict=False):
        assert before.end < after.start
    for phrase in titles + places:
        assert 2 <= sum(phrase.start <= t.start < phrase.end for t in tokens) <= 5


POSITIONS = st.integers(-3, 12) | st.sampled_from([True, 2**70, 1.0])
FIELDS = st.sampled_from(["Hà", "hà", "sông", "thành", "phố", "", "\u0301a", 7, None, "x" * 9])


@st.composite
def odd_tokens(draw):
    """Token lists as a caller may pass them: any positions, any fields."""
    kind = draw(st.sampled_from([types.SimpleNamespace, "token", "token", "token"]))
    items = []
    for _ in range(draw(st.integers(0, 6))):
        fields = dict(start=draw(POSITIONS), end=draw(POSITIONS), text=draw(FIELDS), key=draw(FIELDS))
        items.append(fields)
    container = draw(st.sampled_from([list, list, list, tuple]))
    return kind, container, items


@settings(max_examples=400, deadline=None)
@given(odd_tokens(), st.text(alphabet=st.sampled_from(list("aH -–,.\n\t")), max_size=10))
# A phrase keeps its tokens' position objects: a bool end stays a bool.
@example(
    (
        "token",
        list,
        [dict(start=0, end=0, text="Hà", key="Hà"), dict(start=0, end=True, text="Hà", key="Hà")],
    ),
    "H",
)
def test_phrases_of_any_token_list_as_python_would(mod, python_bodies, shape, text):
    kind, container, items = shape
    make = mod._Token if kind == "token" else kind
    tokens = container(make(**fields) for fields in items)
    for name in ("_title_phrases", "_place_phrases"):
        function = getattr(mod, name)
        native = outcome(lambda: function(tokens, text))  # noqa: B023
        with python_bodies():
            host = outcome(lambda: function(tokens, text))  # noqa: B023
        assert native == host


# Every code point of the BMP and a sample beyond it as a token of its own, in
# a title phrase and after a joiner: the scan reads each code point's facts
# (token character, upper case, digit, fold, NFC) from one table.
EVERY_CODE_POINT = [chr(c) for c in range(0x10000) if not 0xD800 <= c < 0xE000] + [
    chr(c) for c in range(0x10000, 0x110000, 97)
]


@pytest.mark.parametrize("start", range(0, len(EVERY_CODE_POINT), 8192))
def test_search_terms_of_every_code_point_as_python_would(mod, python_bodies, start):
    # Twenty code points a text, so that all their candidates rank within the limit.
    texts = [
        " ".join(f"{c * 3} Hà {c}x-{c} N{c}" for c in EVERY_CODE_POINT[at : at + 20])
        for at in range(start, min(start + 8192, len(EVERY_CODE_POINT)), 20)
    ]
    terms = [mod.extract_search_terms(text, 100) for text in texts]
    with python_bodies():
        assert [mod.extract_search_terms(text, 100) for text in texts] == terms
