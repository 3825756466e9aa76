"""Other tools measured on the same texts, next to the library's functions.

Sentence splitting: pysbd, blingfire, underthesea's ``sent_tokenize`` and a
naive ``re.split`` baseline, next to ``segment_vietnamese_text``.  URL and
e-mail extraction: urlextract, next to ``extract_protected_tokens`` (and
``_literal_spans``, which finds only e-mail addresses and URIs).  Keyword
extraction: yake, next to ``extract_search_terms``.

A peer that cannot be imported is reported with the reason, never dropped.
"""

from __future__ import annotations

import importlib.metadata
import json
import os
import re
import subprocess
import sys
import tempfile
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

# Packages whose presence among a peer's dependencies would mean a
# deep-learning framework comes along.
HEAVY_FRAMEWORKS = (
    "torch",
    "tensorflow",
    "tensorflow-cpu",
    "jax",
    "jaxlib",
    "keras",
    "paddlepaddle",
    "mxnet",
)

_NAIVE_SPLIT = re.compile(r"(?<=[.!?…])\s+")


@dataclass(frozen=True)
class Peer:
    name: str
    task: str  # "sentences", "links" or "keywords"
    package: str | None  # PyPI distribution, None for the library and the baseline
    load: Callable[[Any], Callable[[str], Any]]
    pieces: Callable[[Any], list[str]]
    note: str = ""
    library_function: str | None = None


def _load_pysbd(lib):
    import pysbd

    segmenter = pysbd.Segmenter(language="en", clean=False)
    return segmenter.segment


def _load_blingfire(lib):
    import blingfire

    return blingfire.text_to_sentences


def _load_underthesea(lib):
    from underthesea import sent_tokenize

    return sent_tokenize


def _load_urlextract(lib):
    from urlextract import URLExtract

    extractor = URLExtract(extract_email=True, limit=10**9)
    return extractor.find_urls


def _load_yake(lib):
    import yake

    extractor = yake.KeywordExtractor(lan="vi", n=3, top=6)
    return extractor.extract_keywords


def _strip(pieces):
    return [piece.strip() for piece in pieces if piece.strip()]


PEERS: tuple[Peer, ...] = (
    Peer(
        "segment_vietnamese_text (this library)",
        "sentences",
        None,
        lambda lib: lib.m.segment_vietnamese_text,
        lambda result: [span.text for span in result],
        "sections as TextSpan records; sentences longer than 600 code points are cut",
        "segment_vietnamese_text",
    ),
    Peer(
        "naive re.split",
        "sentences",
        None,
        lambda lib: _NAIVE_SPLIT.split,
        _strip,
        're.split(r"(?<=[.!?…])\\s+", text)',
    ),
    Peer("pysbd", "sentences", "pysbd", _load_pysbd, _strip, "English rules (pysbd has no Vietnamese)"),
    Peer(
        "blingfire",
        "sentences",
        "blingfire",
        _load_blingfire,
        lambda result: _strip(result.split("\n")),
        "text_to_sentences",
    ),
    Peer("underthesea sent_tokenize", "sentences", "underthesea", _load_underthesea, _strip, ""),
    Peer(
        "extract_protected_tokens (this library)",
        "links",
        None,
        lambda lib: lib.m.extract_protected_tokens,
        list,
        "also finds dates, amounts and numbers",
        "extract_protected_tokens",
    ),
    Peer(
        "_literal_spans (this library)",
        "links",
        None,
        lambda lib: lib.m._literal_spans,
        list,
        "e-mail and URI spans only",
        "_literal_spans",
    ),
    Peer(
        "urlextract",
        "links",
        "urlextract",
        _load_urlextract,
        list,
        "URLExtract(extract_email=True).find_urls; needs a known top-level domain",
    ),
    Peer(
        "extract_search_terms (this library)",
        "keywords",
        None,
        lambda lib: lib.m.extract_search_terms,
        list,
        "6 terms",
        "extract_search_terms",
    ),
    Peer(
        "yake",
        "keywords",
        "yake",
        _load_yake,
        lambda result: [term for term, _score in result],
        "KeywordExtractor(lan='vi', n=3, top=6)",
    ),
)

TASK_TITLES = {
    "sentences": "Sentence splitting",
    "links": "URL and e-mail extraction",
    "keywords": "Keyword extraction",
}

# Probe texts for the qualitative comparison of the splitters.
PROBES: tuple[tuple[str, str], ...] = (
    ('"TP.HCM."', "Tôi sống ở TP.HCM. Anh ấy sống ở Huế."),
    ('"Dr."', "Hôm qua Dr. Minh đến. Ông ấy nói nhiều."),
    ('initials "N. V. An"', "Ông N. V. An đến muộn. Mọi người chờ."),
    ("decimals", "Giá là 3.14 đô và lãi 3,5 phần trăm. Thế thôi."),
    ('"..."', "Chờ đã... rồi sao? Được rồi."),
    ("URL with dots", "Xem www.example.com/a.b.html hôm nay. Rồi đi."),
)


def version_of(package: str | None) -> str:
    if package is None:
        return ""
    try:
        return importlib.metadata.version(package)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def load(peer: Peer, lib) -> tuple[Callable[[str], Any] | None, str]:
    """(callable, status): status is "ok" or why the peer cannot be used."""
    if peer.package is not None and version_of(peer.package) == "not installed":
        return None, f"not installed (pip install {peer.package})"
    try:
        function = peer.load(lib)
    except Exception as error:  # noqa: BLE001 - any import failure is reported
        return None, f"import failed: {type(error).__name__}: {error}"
    return function, "ok"


def check_dependencies(packages: list[str]) -> dict[str, dict[str, Any]]:
    """Ask pip what installing each peer would bring, without installing."""
    found: dict[str, dict[str, Any]] = {}
    for package in packages:
        # The version measured, where one is installed.
        installed = version_of(package)
        requirement = package if installed == "not installed" else f"{package}=={installed}"
        with tempfile.TemporaryDirectory() as scratch:
            report = os.path.join(scratch, "report.json")
            command = [
                sys.executable,
                "-m",
                "pip",
                "install",
                "--dry-run",
                "--ignore-installed",
                "--quiet",
                "--report",
                report,
                requirement,
            ]
            try:
                done = subprocess.run(command, capture_output=True, text=True, timeout=300)
            except (OSError, subprocess.SubprocessError) as error:
                found[package] = {"checked": False, "error": str(error)}
                continue
            if done.returncode != 0 or not os.path.exists(report):
                found[package] = {"checked": False, "error": done.stderr.strip()[-500:]}
                continue
            with open(report) as handle:
                data = json.load(handle)
        names = sorted(item["metadata"]["name"].lower().replace("_", "-") for item in data.get("install", []))
        heavy = [name for name in names if name in HEAVY_FRAMEWORKS]
        found[package] = {"checked": True, "requirement": requirement, "would_install": names, "heavy": heavy}
    return found
