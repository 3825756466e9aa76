"""Write the Unicode tables of app.planning.text from the building interpreter.

The host interpreter is the authority on every character fact the library uses
(``str.isspace``, ``isdecimal``, ``isdigit``, ``isupper``, ``isalnum``,
``unicodedata.category``, ``str.casefold``, NFC, and the case-insensitive
matching of ``re``).  This script asks the interpreter that runs the build and
writes the answers as compact C++ tables, stamped with the Unicode version;
the module compares that stamp with ``unicodedata.unidata_version`` at import.

Usage: python tools/gen_unicode.py OUTPUT.inc
"""

from __future__ import annotations

import _sre
import re
import sys
import unicodedata
from re import _casefix

MAX = 0x110000
BLOCK = 256
CCC_BLOCK = 32

SPACE, DECIMAL, DIGIT, UPPER, ALNUM, CAT_L, CAT_M, CAT_N, NFC_CHECK, FOLDS, DECOMPOSES = (
    1 << i for i in range(11)
)

# Code points of the composition table fit in 17 bits each.
COMPOSITION_BITS = 17
COMPOSITION_MULTIPLIER = 0x9E3779B97F4A7C15

# Hangul syllables decompose and compose by arithmetic, not by table.
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3

# Letters that occur in the case-insensitive patterns of the module (lower case,
# NFC).  Every code point that ``re`` matches against one of them under
# IGNORECASE is listed in the generated table.
CI_LITERALS = "abcdefghijklmnopqrstuvwxyz" + "đồàáă"


def canonical_decompositions() -> dict[int, list[int]]:
    """One-level canonical decomposition of every code point that has one."""
    table = {}
    for cp in range(MAX):
        decomposition = unicodedata.decomposition(chr(cp))
        if decomposition and not decomposition.startswith("<"):
            table[cp] = [int(p, 16) for p in decomposition.split()]
    if any(HANGUL_FIRST <= cp <= HANGUL_LAST for cp in table):
        raise SystemExit("the host tables a Hangul syllable decomposition")
    return table


def full_decompositions(single: dict[int, list[int]]) -> dict[int, list[int]]:
    """The recursively expanded canonical decomposition, checked against NFD."""

    def expand(cp: int) -> list[int]:
        return [d for part in single[cp] for d in expand(part)] if cp in single else [cp]

    full = {cp: expand(cp) for cp in single}
    for cp, parts in full.items():
        if "".join(map(chr, parts)) != unicodedata.normalize("NFD", chr(cp)):
            raise SystemExit(f"full decomposition of U+{cp:04X} differs from NFD")
    return full


def primary_composites(single: dict[int, list[int]]) -> dict[tuple[int, int], int]:
    """(first, second) -> composite for the pairs NFC composes.

    A two-part canonical decomposition is a primary composite unless NFC does
    not give the character back from it (composition exclusions and
    decompositions that begin with a non-starter); singletons never compose.
    """
    pairs = {}
    for cp, parts in single.items():
        if len(parts) == 2 and unicodedata.normalize("NFC", chr(parts[0]) + chr(parts[1])) == chr(cp):
            if unicodedata.combining(chr(cp)) or unicodedata.combining(chr(parts[0])):
                raise SystemExit(f"composite U+{cp:04X} is not made of a starter")
            pairs[parts[0], parts[1]] = cp
    return pairs


def composition_hash(pairs: dict[tuple[int, int], int]) -> list[int]:
    """Open-addressing table of the primary composites, at most half full.

    Each slot holds (first << 34 | second << 17 | composite), 0 when empty; the
    slot of a pair is hashed from (first << 17 | second) by Fibonacci hashing
    and collisions go to the next slot.  The native lookup does the same.
    """
    size = 1 << (2 * len(pairs) - 1).bit_length()
    shift = 64 - (size.bit_length() - 1)
    slots = [0] * size
    for (first, second), composite in sorted(pairs.items()):
        if max(first, second, composite) >> COMPOSITION_BITS:
            raise SystemExit(f"composite U+{composite:04X} does not fit the packed table")
        key = first << COMPOSITION_BITS | second
        h = ((key * COMPOSITION_MULTIPLIER) & (1 << 64) - 1) >> shift
        while slots[h]:
            h = (h + 1) & (size - 1)
        slots[h] = key << COMPOSITION_BITS | composite
    return slots


def composition_seconds(pairs: dict[tuple[int, int], int]) -> set[int]:
    """Code points that can be the second half of a canonical composition."""
    seconds = set(range(0x1161, 0x1176)) | set(range(0x11A8, 0x11C3))  # Hangul V, T
    seconds.update(second for _, second in pairs)
    return seconds


def flags_of(cp: int, seconds: set[int], decomposes: dict[int, list[int]]) -> int:
    ch = chr(cp)
    value = 0
    if ch.isspace():
        value |= SPACE
    if ch.isdecimal():
        value |= DECIMAL
    if ch.isdigit():
        value |= DIGIT
    if ch.isupper():
        value |= UPPER
    if ch.isalnum():
        value |= ALNUM
    major = unicodedata.category(ch)[0]
    value |= {"L": CAT_L, "M": CAT_M, "N": CAT_N}.get(major, 0)
    if 0xD800 <= cp < 0xE000:
        needs_nfc = False  # lone surrogates never reach the tables' users
    else:
        needs_nfc = unicodedata.combining(ch) != 0 or cp in seconds or unicodedata.normalize("NFC", ch) != ch
    if needs_nfc:
        value |= NFC_CHECK
    if ch.casefold() != ch:
        value |= FOLDS
    if cp in decomposes:
        value |= DECOMPOSES
    return value


def ci_pairs() -> list[tuple[int, int]]:
    """(code point >= 0x80, literal) for every non-ASCII match of a literal under re.I."""
    lower = [_sre.unicode_tolower(cp) for cp in range(MAX)]
    pairs = []
    for literal in CI_LITERALS:
        lo = _sre.unicode_tolower(ord(literal))
        wanted = {lo, *_casefix._EXTRA_CASES.get(lo, ())}
        pattern = re.compile(re.escape(literal), re.IGNORECASE)
        for cp in range(0x80, MAX):
            if lower[cp] in wanted:
                if not pattern.fullmatch(chr(cp)):
                    raise SystemExit(f"re disagrees on U+{cp:04X} for {literal!r}")
                pairs.append((cp, ord(literal)))
    # The ASCII range is handled by ASCII lower-casing; check that this is right.
    for literal in CI_LITERALS:
        pattern = re.compile(re.escape(literal), re.IGNORECASE)
        for cp in range(0x80):
            expected = chr(cp).lower() == literal
            if bool(pattern.fullmatch(chr(cp))) != expected:
                raise SystemExit(f"ASCII case rule fails on U+{cp:04X} for {literal!r}")
    pairs.sort()
    return pairs


def main() -> None:
    output = sys.argv[1]
    single = canonical_decompositions()
    decompositions = full_decompositions(single)
    pairs = primary_composites(single)
    seconds = composition_seconds(pairs)
    flags = [flags_of(cp, seconds, decompositions) for cp in range(MAX)]
    # The native key code skips the NFC test below U+0300.
    if any(flags[cp] & NFC_CHECK for cp in range(0x300)):
        raise SystemExit("a code point below U+0300 may change under NFC")
    # The native NFC copies unflagged code points and normalises each run of
    # flagged ones together with the code point before it.  That is right
    # only if text before an unflagged code point cannot interact with it: it
    # and the first code point of its decomposition are starters that never
    # come second in a composition.
    for cp, parts in decompositions.items():
        if not flags[cp] & NFC_CHECK and flags[parts[0]] & NFC_CHECK:
            raise SystemExit(f"U+{cp:04X} decomposes to a code point NFC may join to what precedes")

    combining = [unicodedata.combining(chr(cp)) for cp in range(MAX)]
    ccc_end = max(cp for cp in range(MAX) if combining[cp]) // CCC_BLOCK + 1
    ccc_blocks: dict[tuple[int, ...], int] = {}
    ccc_index = []
    ccc_data: list[int] = []
    for start in range(0, ccc_end * CCC_BLOCK, CCC_BLOCK):
        block = tuple(combining[start : start + CCC_BLOCK])
        if block not in ccc_blocks:
            ccc_blocks[block] = len(ccc_blocks)
            ccc_data.extend(block)
        ccc_index.append(ccc_blocks[block])
    if len(ccc_blocks) > 256:
        raise SystemExit("too many combining class blocks for an 8-bit index")

    pool: list[int] = []
    decomposition_rows = []
    for cp in sorted(decompositions):
        parts = decompositions[cp]
        decomposition_rows.append((cp, len(pool), len(parts)))
        pool.extend(parts)
    if len(pool) >= 1 << 16 or max(len(p) for p in decompositions.values()) > 255:
        raise SystemExit("decomposition pool too large for its 16-bit offsets")
    compositions = composition_hash(pairs)

    blocks: dict[tuple[int, ...], int] = {}
    index = []
    data: list[int] = []
    for start in range(0, MAX, BLOCK):
        block = tuple(flags[start : start + BLOCK])
        if block not in blocks:
            blocks[block] = len(blocks)
            data.extend(block)
        index.append(blocks[block])

    folds = []
    for cp in range(MAX):
        if flags[cp] & FOLDS:
            folded = [ord(c) for c in chr(cp).casefold()]
            if len(folded) > 3:
                raise SystemExit(f"casefold of U+{cp:04X} longer than 3")
            folds.append((cp, len(folded), *(folded + [0] * (3 - len(folded)))))

    ci = ci_pairs()

    def rows(values, per_line=16):
        values = list(values)
        return "\n".join(
            "    " + ", ".join(str(v) for v in values[i : i + per_line]) + ","
            for i in range(0, len(values), per_line)
        )

    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by tools/gen_unicode.py from the building interpreter's\n")
        out.write(f"// Unicode database {unicodedata.unidata_version} (Python {sys.version.split()[0]}).\n")
        out.write("// Do not edit.\n\n")
        out.write(f'constexpr const char kGeneratedUnidataVersion[] = "{unicodedata.unidata_version}";\n')
        out.write(f"constexpr unsigned kBlockShift = {BLOCK.bit_length() - 1};\n")
        out.write(f"constexpr std::uint16_t kFlagIndex[{len(index)}] = {{\n{rows(index)}\n}};\n")
        out.write(f"constexpr std::uint16_t kFlagData[{len(data)}] = {{\n{rows(data)}\n}};\n")
        out.write(f"constexpr FoldEntry kFoldTable[{len(folds)}] = {{\n")
        for cp, n, a, b, c in folds:
            out.write(f"    {{{cp}, {n}, {{{a}, {b}, {c}}}}},\n")
        out.write("};\n")
        out.write(f"constexpr CaseInsensitivePair kCaseInsensitive[{len(ci)}] = {{\n")
        for cp, literal in ci:
            out.write(f"    {{{cp}, {literal}}},\n")
        out.write("};\n")
        out.write("// Canonical combining classes; code points past the table have class 0.\n")
        out.write(f"constexpr unsigned kCccShift = {CCC_BLOCK.bit_length() - 1};\n")
        out.write(f"constexpr std::uint8_t kCccIndex[{len(ccc_index)}] = {{\n{rows(ccc_index, 32)}\n}};\n")
        out.write(f"constexpr std::uint8_t kCccData[{len(ccc_data)}] = {{\n{rows(ccc_data, 32)}\n}};\n")
        out.write("// Full canonical decompositions (Hangul syllables excepted), by code point.\n")
        out.write(f"constexpr DecompositionEntry kDecompositions[{len(decomposition_rows)}] = {{\n")
        for i in range(0, len(decomposition_rows), 6):
            chunk = decomposition_rows[i : i + 6]
            out.write("    " + " ".join(f"{{{cp}, {offset}, {n}}}," for cp, offset, n in chunk) + "\n")
        out.write("};\n")
        out.write(f"constexpr std::uint32_t kDecompositionPool[{len(pool)}] = {{\n{rows(pool)}\n}};\n")
        out.write("// Primary composites: (first << 34 | second << 17 | composite) in an\n")
        out.write("// open-addressing table; see composition_hash in tools/gen_unicode.py.\n")
        out.write(f"constexpr unsigned kCompositionBits = {COMPOSITION_BITS};\n")
        out.write(f"constexpr std::uint64_t kCompositionMultiplier = {COMPOSITION_MULTIPLIER:#x};\n")
        out.write(f"constexpr std::uint64_t kCompositionSlots[{len(compositions)}] = {{\n")
        out.write(rows(compositions, 8) + "\n};\n")


if __name__ == "__main__":
    main()
