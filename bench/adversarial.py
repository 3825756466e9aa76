"""Adversarial inputs: texts that make a naive implementation quadratic.

Each entry builds a text of exactly `size` code points.  They aim at window
searches that rescan (e-mail and URI scans, the look-behind/look-ahead of the
literal patterns, abbreviation and initial checks, the long-range splitter's
cut search), at runs that grow one token or one literal without end, and at
edits that a naive string rebuild would make quadratic (punctuation spacing,
line-break runs).
"""

from __future__ import annotations

from collections.abc import Callable

_LETTERS = "aăâbcdđeêghiklmnoôơpqrstuưvxy"


def _repeat(unit: str) -> Callable[[int], str]:
    def build(size: int) -> str:
        return (unit * (size // len(unit) + 1))[:size]

    build.__doc__ = unit
    return build


def _spaced_words(size: int) -> str:
    # Words separated by runs of thousands of spaces.
    return _repeat("từ" + " " * 4998)(size)


def _words_then_run(size: int) -> str:
    # Many short words, then one unbroken run filling the second half.
    words = _repeat("ab ")(size // 2)
    return words + "x" * (size - len(words))


def _distinct_words(size: int) -> str:
    parts: list[str] = []
    total = 0
    index = 0
    base = len(_LETTERS)
    while total < size:
        value = index
        word = []
        while True:
            value, digit = divmod(value, base)
            word.append(_LETTERS[digit])
            if not value:
                break
        piece = "".join(word) + "an "  # at least three code points, never a stop word
        parts.append(piece)
        total += len(piece)
        index += 1
    return "".join(parts)[:size]


def _combining_run(size: int) -> str:
    return "e" + "\u0301" * (size - 1)


def _mixed_combining_run(size: int) -> str:
    # Marks of two combining classes (230 and 220) in alternation: canonical
    # ordering has to sort the whole run, which an insertion sort does in
    # quadratic time.
    return "e" + _repeat("\u0301\u0323")(size - 1)


# name -> (builder, what it aims at)
INPUTS: dict[str, tuple[Callable[[int], str], str]] = {
    '"a@" repeated': (_repeat("a@"), "an e-mail candidate at every other code point"),
    '"a@a." repeated': (_repeat("a@a."), "one unbroken run of e-mail-like pieces"),
    '"1." repeated': (_repeat("1."), "1.1.1.1... chain: numbers, dates, decimal points"),
    '"1," repeated': (_repeat("1,"), "1,1,1,... chain of decimal commas"),
    '"1 " repeated': (_repeat("1 "), "numbers whose optional '\\s*%' / currency tail never comes"),
    '"1 tháng " repeated': (_repeat("1 tháng "), "Vietnamese dates that never complete"),
    '"ngày " repeated': (_repeat("ngày "), "date prefix without a number"),
    '"1 USD " repeated': (_repeat("1 USD "), "a currency amount every six code points"),
    '"$1" repeated': (_repeat("$1"), "currency symbols glued to numbers"),
    "no spaces": (_repeat("a"), "one token / one run as long as the text"),
    "spaces only": (_repeat(" "), "nothing but white space"),
    "words 5000 spaces apart": (_spaced_words, "thousands of spaces between words"),
    "short words, then a long run": (_words_then_run, "cut search before an unbroken run"),
    "distinct words": (_distinct_words, "every word a new key"),
    '"Dr. " repeated': (_repeat("Dr. "), "an abbreviation at every full stop"),
    '"TP.HCM. " repeated': (_repeat("TP.HCM. "), "dotted abbreviations"),
    '"N. " repeated': (_repeat("N. "), "initials followed by a capital"),
    '"a. " repeated': (_repeat("a. "), "a sentence every three code points"),
    '"." repeated': (_repeat("."), "one ellipsis as long as the text"),
    '"!?" repeated': (_repeat("!?"), "one run of terminal punctuation"),
    '"www." repeated': (_repeat("www."), "URI prefix at every fourth code point"),
    '"www.a " repeated': (_repeat("www.a "), "a short URI every six code points"),
    '"ab.http://" repeated': (_repeat("ab.http://"), "URI schemes glued together"),
    '"\\n" repeated': (_repeat("\n"), "one line-break run as long as the text"),
    '" \\n" repeated': (_repeat(" \n"), "line-break run with blanks between the breaks"),
    '"\\r\\n" repeated': (_repeat("\r\n"), "CR LF line breaks"),
    '" ," repeated': (_repeat(" ,"), "a space to delete before every comma"),
    '",a" repeated': (_repeat(",a"), "a space to insert after every comma"),
    "combining marks run": (_combining_run, "one letter followed by a run of combining marks"),
    "mixed combining marks run": (
        _mixed_combining_run,
        "one letter followed by marks of two combining classes in alternation (canonical ordering)",
    ),
    '"Hà " repeated': (_repeat("Hà "), "capitalised words: title phrases"),
    '"sông " repeated': (_repeat("sông "), "a place prefix at every word"),
    '"thành phố " repeated': (_repeat("thành phố "), "the two-word place prefix"),
}
