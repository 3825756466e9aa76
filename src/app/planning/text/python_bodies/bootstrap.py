# Executed once in the namespace of app.planning.text while the module loads
# (module.cpp runs it, then removes every helper name it leaves behind).
#
# It builds the namespace in its fixed order: the host imports, the
# application imports, the constants, the compiled patterns and _Token.  The
# names it binds at its top level are the namespace names the native code
# knows (the build lists them from this file: tools/embed_python.py).  The
# functions are added afterwards by module.cpp.  It also prepares the Python
# bodies of the functions (the *.py files beside this one), which serve calls
# whose module names were rebound since import; their defs declare the
# functions (parameters, annotations, defaults, docstrings).

from collections import Counter
from collections.abc import Iterable
from dataclasses import dataclass
from decimal import Decimal, ROUND_HALF_UP
import re
import unicodedata


def __apt_import_names(__module_name, __names):
    import sys

    # The import statement's own machinery (as importlib.import_module would
    # find and load it), so that the application's modules are accounted as
    # their own imports and not as time of this one.
    __import__(__module_name, None, None, ("__name__",), 0)
    module = sys.modules[__module_name]
    values = []
    for name in __names:
        try:
            value = getattr(module, name)
        except AttributeError:
            value = sys.modules.get(f"{module.__name__}.{name}")
            if value is None:
                raise ImportError(f"cannot import name {name}") from None
        values.append(value)
    return values


(ScriptSectionRole, VoiceStyle) = __apt_import_names(
    "app.editing.models", ("ScriptSectionRole", "VoiceStyle")
)
(
    DEFAULT_MAX_SECTION_CHARS,
    MAX_MAX_SECTION_CHARS,
    MAX_SECTION_COUNT,
    MIN_MAX_SECTION_CHARS,
    DurationEstimate,
    LocalPlannerError,
    ScriptRevisionChange,
    ScriptRevisionResult,
    TextBoundary,
    TextSpan,
) = __apt_import_names(
    "app.planning.contracts",
    (
        "DEFAULT_MAX_SECTION_CHARS",
        "MAX_MAX_SECTION_CHARS",
        "MAX_SECTION_COUNT",
        "MIN_MAX_SECTION_CHARS",
        "DurationEstimate",
        "LocalPlannerError",
        "ScriptRevisionChange",
        "ScriptRevisionResult",
        "TextBoundary",
        "TextSpan",
    ),
)
(ScriptRevisionPermission,) = __apt_import_names("app.projects.models", ("ScriptRevisionPermission",))

DURATION_METHOD = "vietnameseSyllableRateV1"
STYLE_RATES = {
    VoiceStyle.natural: Decimal("3.20"),
    VoiceStyle.news: Decimal("3.45"),
    VoiceStyle.storytelling: Decimal("2.85"),
}
PAUSE_SECONDS = {
    "comma": Decimal("0.18"),
    "clause": Decimal("0.28"),
    "dash": Decimal("0.20"),
    "terminal": Decimal("0.42"),
    "lineBreak": Decimal("0.25"),
    "paragraphBreak": Decimal("0.65"),
}
MINIMUM_SECTION_SECONDS = Decimal("0.35")
ROUNDING_SECONDS = Decimal("0.01")

_CLOSING_PUNCTUATION = "\"'\u201d\u2019\u00bb)]}"
_SAFE_SPLIT_PUNCTUATION = ";:,\u2014\u2013"
_COMMON_ABBREVIATIONS = frozenset(
    {
        "bs.",
        "dr.",
        "gs.",
        "h.",
        "mr.",
        "mrs.",
        "p.",
        "pgs.",
        "q.",
        "th.",
        "ths.",
        "tp.",
        "tp.hcm.",
        "ts.",
        "v.d.",
        "v.v.",
        "vd.",
    }
)
_STOPWORDS = frozenset(
    {
        "ai", "anh", "ấy", "bạn", "bởi", "các", "cái", "cho", "chúng", "có",
        "của", "cũng", "đang", "đây", "đến", "điều", "đó", "được", "gì", "hay",
        "họ", "hơn", "khi", "không", "là", "lại", "làm", "lên", "lúc", "mà",
        "một", "mình", "mỗi", "những", "nơi", "nếu", "ngay", "người", "như", "nhưng",
        "ở", "ra", "rằng", "rồi", "sau", "sẽ", "sự", "tại", "theo", "thì",
        "trong", "trước", "từ", "và", "vào", "về", "vì", "với", "vừa", "vẫn",
    }
)  # fmt: skip
_PLACE_PREFIXES = frozenset({"biển", "cầu", "chợ", "đảo", "đường", "hồ", "núi", "phố", "sông"})
_CTA_PHRASES = (
    "bình luận",
    "chia sẻ",
    "đăng ký",
    "đặt hàng",
    "liên hệ",
    "mua ngay",
    "nhấn vào",
    "theo dõi",
    "truy cập",
    "tải xuống",
)
_CLIMAX_PHRASES = (
    "bất ngờ",
    "bước ngoặt",
    "cao trào",
    "đỉnh điểm",
    "điều quan trọng nhất",
    "nhưng rồi",
    "quan trọng nhất",
    "thế nhưng",
)
_HOOK_PREFIXES = (
    "bạn có",
    "bạn đã",
    "bạn biết",
    "có bao giờ",
    "điều gì",
    "đừng",
    "hãy tưởng tượng",
    "làm thế nào",
    "tại sao",
)
_CONCLUSION_PHRASES = (
    "cuối cùng",
    "do đó",
    "kết luận",
    "nhìn chung",
    "như vậy",
    "sau cùng",
    "tóm lại",
    "vì vậy",
)


def __apt_compile(__pattern, __flags=0):
    # The build compiled these patterns with this interpreter's engine
    # (tools/embed_python.py): the pattern object is made from that code,
    # the same object re.compile would make, without parsing and compiling
    # again.  Another engine or Unicode database compiles anew.
    import _sre

    built = __apt_patterns.get((__pattern, int(__flags)))
    if built is not None and __apt_patterns.get("engine") == (
        _sre.MAGIC,
        _sre.CODESIZE,
        unicodedata.unidata_version,
    ):
        compiled = _sre.compile(*built)
        # Kept in re's own cache as re.compile keeps what it compiles.
        cache = getattr(re, "_cache", None)
        if type(cache) is dict and len(cache) < getattr(re, "_MAXCACHE", 0):
            cache[str, __pattern, int(__flags)] = compiled
        return compiled
    return re.compile(__pattern, __flags)


_NON_WHITESPACE_PATTERN = __apt_compile(r"\S+")
_EMAIL_LOCAL_SPECIALS = frozenset("!#$%&'*+/=?^_`{|}~.-")
_URI_PATTERN = __apt_compile(r"(?i)(?<![\w.+-])(?:[a-z][a-z0-9+.-]{1,31}://|mailto:|tel:|urn:|www\.)[^\s]+")
_URI_TRAILING_PUNCTUATION = _CLOSING_PUNCTUATION + ".,!?;:\u2026"
_DATE_PATTERN = __apt_compile(
    r"(?<![\w])(?:\d{4}[-/.]\d{1,2}[-/.]\d{1,2}|\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4}"
    r"|(?:ngày\s+)?\d{1,2}\s+tháng\s+\d{1,2}(?:\s+năm\s+\d{2,4})?)(?![\w])",
    re.IGNORECASE,
)
_NUMBER_BODY = r"[+-]?\d+(?:[.,]\d+)*(?:\s*%)?"
_CURRENCY_PATTERN = __apt_compile(
    r"(?<![\w])(?:(?:USD|VND|EUR|GBP|JPY)\s*"
    + _NUMBER_BODY
    + r"|[$€£¥₫]\s*"
    + _NUMBER_BODY
    + r"|"
    + _NUMBER_BODY
    + r"\s*(?:USD|VND|EUR|GBP|JPY|₫|đồng|đ))(?![\w])",
    re.IGNORECASE,
)
_NUMBER_PATTERN = __apt_compile(r"(?<![\w])" + _NUMBER_BODY + r"(?![\w])")


class _Token:
    start: "int"
    end: "int"
    text: "str"
    key: "str"


def __apt_make_record(cls):
    # The dataclass machinery resolves string annotations through
    # sys.modules[cls.__module__]; a module executed outside the import system
    # is not registered there, so register it for the duration of the call.
    import sys

    name = cls.__module__
    if name in sys.modules:
        return dataclass(frozen=True)(cls)
    sys.modules[name] = __apt_module__
    try:
        return dataclass(frozen=True)(cls)
    finally:
        del sys.modules[name]


_Token = __apt_make_record(_Token)


def __apt_prepare(__sources, __function_names):
    """The Python bodies by name, the module names each function reads, and
    the factory of the functions' __signature__."""
    import types

    module_globals = globals()
    # The bodies run in a copy of the namespace as built so far: their default
    # values (the module functions take them) are evaluated against the
    # module's names as bound at import, and nothing they define lands in it.
    scratch = dict(module_globals)
    for code in __sources:
        exec(code, scratch)

    # Rebind every function of the Python bodies to the module namespace, so that
    # the names it reads are looked up where callers may rebind them.
    rebuilt = {}
    for key, value in scratch.items():
        if isinstance(value, types.FunctionType) and module_globals.get(key) is not value:
            clone = types.FunctionType(
                value.__code__, module_globals, value.__name__, value.__defaults__, value.__closure__
            )
            clone.__qualname__ = value.__qualname__
            clone.__kwdefaults__ = value.__kwdefaults__
            clone.__annotations__ = dict(value.__annotations__)
            rebuilt[value] = clone
    for clone in rebuilt.values():
        if clone.__kwdefaults__:
            clone.__kwdefaults__ = {k: rebuilt.get(v, v) for k, v in clone.__kwdefaults__.items()}

    bodies = {}
    for name in __function_names:
        value = scratch.get(name)
        if not isinstance(value, types.FunctionType):
            raise ImportError(f"no Python body declares {name}")
        bodies[name] = rebuilt[value]

    known = {key for key in module_globals if not key.startswith("__")} | set(__function_names)

    def names_of(code):
        found = set(code.co_names)
        for const in code.co_consts:
            if isinstance(const, types.CodeType):
                found |= names_of(const)
        return found

    def direct(function):
        found = names_of(function.__code__)
        for helper in (function.__kwdefaults__ or {}).values():
            if isinstance(helper, types.FunctionType):
                found |= direct(helper)
        return found & known

    direct_names = {name: direct(body) for name, body in bodies.items()}
    dependencies = {}
    for name in __function_names:
        seen = set()
        todo = [name]
        while todo:
            current = todo.pop()
            for dependency in direct_names.get(current, ()):
                if dependency not in seen:
                    seen.add(dependency)
                    if dependency in direct_names:
                        todo.append(dependency)
        dependencies[name] = tuple(sorted(seen))

    def make_signature(names, annotations, defaults):
        import inspect

        parameters = []
        defaults = tuple(defaults or ())
        first_default = len(names) - len(defaults)
        for index, parameter in enumerate(names):
            default = defaults[index - first_default] if index >= first_default else inspect.Parameter.empty
            parameters.append(
                inspect.Parameter(
                    parameter,
                    inspect.Parameter.POSITIONAL_OR_KEYWORD,
                    default=default,
                    annotation=annotations.get(parameter, inspect.Parameter.empty),
                )
            )
        return inspect.Signature(
            parameters, return_annotation=annotations.get("return", inspect.Signature.empty)
        )

    return bodies, dependencies, make_signature
