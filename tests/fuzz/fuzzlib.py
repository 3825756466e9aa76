"""What the fuzz harnesses share: input decoding, the two call paths, oracles.

Each harness decodes the fuzzer's bytes with atheris.FuzzedDataProvider into
texts, indexes, masks and records, calls a function on its native body and on
its host-path body, and fails (an uncaught exception, which atheris reports
as a finding) when the two disagree, when a call raises an exception the
function does not document, or when a result breaks an invariant.

The host path is reached in two ways: a text of a str subclass (`HostStr`,
which the native bodies hand to the host path), and the testing switch that
runs every call through the Python bodies (`python_outcome`).  Outcomes,
`HostStr` and `NFD` are the tests' own (tests/support.py, put on the path
here), so that the harnesses compare exactly as the tests do.
"""

from __future__ import annotations

import os
import sys

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

import support  # noqa: E402 - from the tests' folder, put on the path above
from support import NFD, HostStr, returned  # noqa: E402, F401 - `returned` for the harnesses

import app.planning.text as mod  # noqa: E402
from app.planning._text_testing import python_bodies, python_body_calls  # noqa: E402


class Finding(AssertionError):
    """An oracle failed."""


def check(condition, *details):
    if not condition:
        raise Finding(" | ".join(repr(detail) for detail in details))


# Pieces biased to what the functions look at.  Texts are joined from these,
# from single code points of the whole range (lone surrogates and astral ones
# included) and from runs of one piece.
FRAGMENTS = [
    *"0123456789",
    *".,:;!?…@/%+-_'\"()[]{}«»“”‘’—–$€£¥₫#&*=^`|~<>",
    " ",
    "  ",
    "\t",
    "\n",
    "\r",
    "\r\n",
    "\n\n",
    "\u2028",
    "\u2029",
    "\u00a0",
    "\u3000",
    "\f",
    "\v",
    "\x1c",
    "\u0300",
    "\u0301",
    "\u0303",
    "\u0309",
    "\u0323",
    "\u0302",
    "\u0306",
    "\u031b",
    "a",
    "b",
    "x",
    "Z",
    "A",
    "N",
    "ß",
    "İ",
    "ı",
    "ſ",
    "\u212a",
    "é",
    "ạ",
    "ệ",
    "ở",
    "Đ",
    "đ",
    "ư",
    "²",
    "٣",
    "３",
    "Ⅻ",
    "😀",
    "\U00010400",
    "\u200b",
    "\u00ad",
    "\ud800",
    "\udc80",
    "www.",
    "WWW.",
    "http://",
    "https://",
    "HTTPS://",
    "mailto:",
    "tel:",
    "urn:",
    "ftp+x.y-z://",
    "a.test",
    "b.c",
    "an@b.test",
    "x.y@z.test",
    "ví@dụ.test",
    "..",
    "...",
    "?!",
    "1.000",
    "3,5",
    "10:30",
    "2024-01-05",
    "15/08/2024",
    "1.5.2024",
    " %",
    "USD",
    "usd",
    "VND",
    "EUR",
    "đồng",
    "ĐỒNG",
    "đ",
    "ngày",
    "tháng",
    "năm",
    NFD("ngày"),
    NFD("tháng"),
    "ngày 5 tháng 6 năm 2024",
    "TP.",
    "TP.HCM.",
    "Dr.",
    "Mr.",
    "v.v.",
    "N. V. An",
    "a. b",
    "Hà Nội",
    "Việt Nam",
    NFD("Việt Nam"),
    "Đà Nẵng",
    "Sông Hồng",
    "thành phố",
    "Thành phố Hồ Chí Minh",
    "sông",
    "núi",
    "chợ",
    "Bến Thành",
    "Xin chào. ",
    "Hôm nay trời đẹp",
    "bình luận",
    "đăng ký",
    "theo dõi",
    "bất ngờ",
    "thế nhưng",
    "tóm lại",
    "Tóm lại,",
    "cuối cùng",
    "bạn có",
    "Tại sao",
    "hãy tưởng tượng",
    "của",
    "những",
    "người",
    "COVID-19",
    "don't",
    "rock’n’roll",
    "một hai ba bốn năm sáu bảy tám chín mười",
]

RUN_PIECES = ["a", "x", " ", "ab ", "1", "1.", ".", "@", "-", ",", "—", "\n", "\u0301", "😀", "từ ", "Hà "]


def code_point(fdp):
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return chr(fdp.ConsumeIntInRange(0, 0x7F))
    if kind == 1:
        return chr(fdp.ConsumeIntInRange(0, 0x24FF))
    return chr(fdp.ConsumeIntInRange(0, 0x10FFFF))


def text(fdp, max_pieces=48):
    """A text of up to max_pieces pieces."""
    parts = []
    for _ in range(fdp.ConsumeIntInRange(0, max_pieces)):
        kind = fdp.ConsumeIntInRange(0, 15)
        if kind < 11:
            parts.append(fdp.PickValueInList(FRAGMENTS))
        elif kind < 13:
            parts.append(code_point(fdp))
        elif kind == 13:
            parts.append(fdp.PickValueInList(RUN_PIECES) * fdp.ConsumeIntInRange(1, 160))
        else:
            parts.append(fdp.ConsumeUnicode(6))
    return "".join(parts)


def clean_text(fdp, max_pieces=48):
    """A text without lone surrogates (for the functions that reject them)."""
    return text(fdp, max_pieces).encode("utf-8", "replace").decode("utf-8")


def index(fdp, length):
    """Mostly a valid position or range bound; sometimes any int at all."""
    kind = fdp.ConsumeIntInRange(0, 19)
    if kind < 16:
        return fdp.ConsumeIntInRange(0, max(length, 0))
    if kind == 16:
        return fdp.PickValueInList([-1, length, length + 1, -length - 1])
    if kind == 17:
        return fdp.ConsumeInt(9)
    if kind == 18:
        return fdp.PickValueInList([True, False, 2**63 - 1, -(2**63), 2**64, -(2**70), 2**31])
    return fdp.ConsumeIntInRange(0, max(length - 1, 0))


def mask(fdp, value):
    """A protected mask for value: its own, one of any bytes, short or long."""
    length = len(value)
    kind = fdp.ConsumeIntInRange(0, 7)
    if kind < 3:
        return mod._protected_literal_mask(str(value).encode("utf-8", "replace").decode("utf-8"))
    if kind == 3:
        return bytearray(fdp.ConsumeIntInRange(0, 1) for _ in range(length))
    if kind == 4:
        extra = fdp.ConsumeIntInRange(0, 8)
        return bytearray(fdp.ConsumeBytes(length + extra).ljust(length + extra, b"\x00"))
    if kind == 5:
        return bytearray(max(length - fdp.ConsumeIntInRange(1, 4), 0))
    if kind == 6:
        return bytes(length)
    return bytearray(b"\x01" * length)


# How many trailing arguments the calls of this input pass by keyword: the
# argument binding of the function objects is fuzzed along with the bodies.
keywords = 0


def invoke(call, args):
    count = min(keywords, len(args))
    if not count or getattr(call, "__module__", None) != mod.__name__:
        return call(*args)
    names = list(call.__signature__.parameters)[len(args) - count : len(args)]
    return call(*args[: len(args) - count], **dict(zip(names, args[len(args) - count :], strict=True)))


def outcome(call, *args):
    """The outcome (`support.outcome`) of one call, its trailing arguments
    passed by keyword as this input chose."""
    return support.outcome(invoke, call, args)


def expect(result, allowed, name):
    """A raised outcome must be of one of the documented kinds."""
    if result[0] == "raise":
        check(issubclass(result[1], allowed), name, "undocumented exception", result)
    return result


def python_outcome(call, *args):
    """The outcome of one call run through the module's Python bodies (the
    testing switch).  Unless it failed at argument binding (a TypeError
    before any body runs), a Python body must have served it."""
    start = python_body_calls()
    with python_bodies(check=False):
        result = outcome(call, *args)
    ran = python_body_calls() > start
    check(ran or result[:2] == ("raise", TypeError), call.__name__, "no Python body ran", args, result)
    return result


def comparable(result):
    # The wording of a type error names the argument's type, which differs
    # between the two calls; its kind must still agree.
    if (
        isinstance(result, tuple)
        and result[:1] == ("raise",)
        and issubclass(result[1], (TypeError, AttributeError))
    ):
        return result[:2]
    return result


def same(native, host, *context):
    """Outcomes must be equal as outcomes (field by field), other values by ==."""
    check(comparable(native) == comparable(host), *context, native, host)
    return native


def host_text(value):
    return HostStr(value) if type(value) is str else value


def both(function, args, allowed, python=False, host_args=None):
    """Call on the native body and on the host path (texts of a str subclass,
    or with `python` the testing switch as well); they must agree."""
    name = function.__name__
    native = expect(outcome(function, *args), allowed, name)
    if host_args is None:
        host_args = [host_text(argument) for argument in args]
    if python:
        host = python_outcome(getattr(mod, name), *host_args)
    else:
        host = outcome(function, *host_args)
    same(native, host, name, args)
    return native


def trimmed(value, start, end):
    return start < end and not value[start].isspace() and not value[end - 1].isspace()


def odd_values(value):
    span = mod.TextSpan(start=0, end=len(value), text=value, boundary_after=mod.TextBoundary.line_break)
    return [
        value,
        HostStr(value),
        value * 3,
        None,
        0,
        1,
        -1,
        2**70,
        2.5,
        True,
        b"ab",
        bytearray(len(value)),
        bytearray(b"\x01" * 3),
        memoryview(b"\x00" * 4),
        [],
        [value, ""],
        [span, span],
        [mod._Token(0, 1, "a", "a"), mod._Token(-5, 99, value, value)],
        (value,),
        {"a": 1},
        object(),
        iter([value]),
        span,
        mod.TextBoundary.end,
        mod.VoiceStyle.news,
    ]


def odd_call(names):
    """An operation calling one of names with arguments of any kind: it must
    return or raise an ordinary exception, never crash or read astray."""

    def operation(fdp):
        function = getattr(mod, fdp.PickValueInList(names))
        pool = odd_values(text(fdp, 12))
        args = [fdp.PickValueInList(pool) for _ in function.__signature__.parameters]
        try:
            invoke(function, args)
        except Exception:  # noqa: BLE001 - any ordinary exception will do
            pass

    return operation


def run(test_one_input):
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


def dispatch(operations):
    """A TestOneInput that lets the first byte choose the operation."""

    def test_one_input(data):
        global keywords
        fdp = atheris.FuzzedDataProvider(data)
        operation = operations[fdp.ConsumeIntInRange(0, len(operations) - 1)]
        keywords = fdp.ConsumeIntInRange(0, 7)
        keywords = keywords if keywords < 5 else 0
        operation(fdp)

    return test_one_input
