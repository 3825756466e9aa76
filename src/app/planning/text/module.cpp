// Module set-up: multi-phase initialisation, the once-per-process rule, and
// the namespace built in its fixed order (bootstrap.py for the imports,
// constants, patterns and _Token; then the function objects).

#include <cstring>
#include <span>

#include "binding.hpp"
#include "derived.hpp"
#include "function.hpp"
#include "native_bodies.hpp"
#include "unicode.hpp"

// marshal.h needs Python.h before it.
#include <marshal.h>

namespace apt {

// Rows must stand in the order of Fn: build_namespace uses the row index for the state's function
// and body slots, but the row's id to look up its data names. The array has Fn::count elements, so
// a row left out would leave a zeroed last entry, whose null name build_namespace would then read.
// A row's nparams has to agree with the parameters it lists, since unused places in params are
// just null.
const FunctionEntry kFunctions[static_cast<int>(Fn::count)] = {
    {Fn::_key,
     "_key",
     "_key(value: str) -> str",
     nullptr,
     1,
     {{"value", "str"}},
     "str",
     Defaults::none,
     native__key},
    {Fn::_is_token_character,
     "_is_token_character",
     "_is_token_character(character: str) -> bool",
     nullptr,
     1,
     {{"character", "str"}},
     "bool",
     Defaults::none,
     native__is_token_character},
    {Fn::_is_email_local_character,
     "_is_email_local_character",
     "_is_email_local_character(character: str) -> bool",
     nullptr,
     1,
     {{"character", "str"}},
     "bool",
     Defaults::none,
     native__is_email_local_character},
    {Fn::_is_valid_email_span,
     "_is_valid_email_span",
     "_is_valid_email_span(text: str, start: int, at: int, end: int) -> bool",
     nullptr,
     4,
     {{"text", "str"}, {"start", "int"}, {"at", "int"}, {"end", "int"}},
     "bool",
     Defaults::none,
     native__is_valid_email_span},
    {Fn::_email_spans,
     "_email_spans",
     "_email_spans(text: str, start: int, end: int) -> list[tuple[int, int]]",
     nullptr,
     3,
     {{"text", "str"}, {"start", "int"}, {"end", "int"}},
     "list[tuple[int, int]]",
     Defaults::none,
     native__email_spans},
    {Fn::_protected_literal_mask,
     "_protected_literal_mask",
     "_protected_literal_mask(text: str) -> bytearray",
     nullptr,
     1,
     {{"text", "str"}},
     "bytearray",
     Defaults::none,
     native__protected_literal_mask},
    {Fn::_literal_spans,
     "_literal_spans",
     "_literal_spans(text: str) -> list[tuple[int, int]]",
     nullptr,
     1,
     {{"text", "str"}},
     "list[tuple[int, int]]",
     Defaults::none,
     native__literal_spans},
    {Fn::_explicit_token_spans,
     "_explicit_token_spans",
     "_explicit_token_spans(text: str, explicit_tokens: Iterable[str]) -> list[tuple[int, int]]",
     nullptr,
     2,
     {{"text", "str"}, {"explicit_tokens", "Iterable[str]"}},
     "list[tuple[int, int]]",
     Defaults::none,
     native__explicit_token_spans},
    {Fn::extract_protected_tokens,
     "extract_protected_tokens",
     "extract_protected_tokens(text: str, explicit_tokens: Iterable[str] = ()) -> list[str]",
     "Extract factual literals without claiming semantic understanding.\n\nThe returned list preserves "
     "source order and repeated occurrences. Longer\noverlapping spans win so a date or currency amount is "
     "not reduced to its\ncomponent numbers.",
     2,
     {{"text", "str"}, {"explicit_tokens", "Iterable[str]"}},
     "list[str]",
     Defaults::empty_tuple,
     native_extract_protected_tokens},
    {Fn::find_missing_protected_tokens,
     "find_missing_protected_tokens",
     "find_missing_protected_tokens(original_script: str, revised_script: str, explicit_tokens: "
     "Iterable[str] = ()) -> list[str]",
     "Return exact protected-token occurrences lost by a rewrite.",
     3,
     {{"original_script", "str"}, {"revised_script", "str"}, {"explicit_tokens", "Iterable[str]"}},
     "list[str]",
     Defaults::empty_tuple,
     native_find_missing_protected_tokens},
    {Fn::_tokens,
     "_tokens",
     "_tokens(text: str) -> list[_Token]",
     nullptr,
     1,
     {{"text", "str"}},
     "list[_Token]",
     Defaults::none,
     native__tokens},
    {Fn::_change,
     "_change",
     "_change(changes: list[ScriptRevisionChange], kind: str, count: int) -> None",
     nullptr,
     3,
     {{"changes", "list[ScriptRevisionChange]"}, {"kind", "str"}, {"count", "int"}},
     "None",
     Defaults::none,
     native__change},
    {Fn::_normalize_punctuation_spacing,
     "_normalize_punctuation_spacing",
     "_normalize_punctuation_spacing(text: str) -> tuple[str, int]",
     nullptr,
     1,
     {{"text", "str"}},
     "tuple[str, int]",
     Defaults::none,
     native__normalize_punctuation_spacing},
    {Fn::revise_script,
     "revise_script",
     "revise_script(text: str, permission: ScriptRevisionPermission) -> ScriptRevisionResult",
     "Apply only the explicitly permitted deterministic text operations.",
     2,
     {{"text", "str"}, {"permission", "ScriptRevisionPermission"}},
     "ScriptRevisionResult",
     Defaults::none,
     native_revise_script},
    {Fn::_trim_range,
     "_trim_range",
     "_trim_range(text: str, start: int, end: int) -> tuple[int, int]",
     nullptr,
     3,
     {{"text", "str"}, {"start", "int"}, {"end", "int"}},
     "tuple[int, int]",
     Defaults::none,
     native__trim_range},
    {Fn::_previous_token,
     "_previous_token",
     "_previous_token(text: str, index: int) -> str",
     nullptr,
     2,
     {{"text", "str"}, {"index", "int"}},
     "str",
     Defaults::none,
     native__previous_token},
    {Fn::_is_protected_period,
     "_is_protected_period",
     "_is_protected_period(text: str, index: int, protected: bytearray) -> bool",
     nullptr,
     3,
     {{"text", "str"}, {"index", "int"}, {"protected", "bytearray"}},
     "bool",
     Defaults::none,
     native__is_protected_period},
    {Fn::_raise_section_limit,
     "_raise_section_limit",
     "_raise_section_limit() -> None",
     nullptr,
     0,
     {},
     "None",
     Defaults::none,
     native__raise_section_limit},
    {Fn::_sentence_ranges,
     "_sentence_ranges",
     "_sentence_ranges(text: str, start: int, end: int, protected: bytearray, maximum_ranges: int) -> "
     "list[tuple[int, int, TextBoundary]]",
     nullptr,
     5,
     {{"text", "str"},
      {"start", "int"},
      {"end", "int"},
      {"protected", "bytearray"},
      {"maximum_ranges", "int"}},
     "list[tuple[int, int, TextBoundary]]",
     Defaults::none,
     native__sentence_ranges},
    {Fn::_is_safe_split_punctuation,
     "_is_safe_split_punctuation",
     "_is_safe_split_punctuation(text: str, index: int, protected: bytearray) -> bool",
     nullptr,
     3,
     {{"text", "str"}, {"index", "int"}, {"protected", "bytearray"}},
     "bool",
     Defaults::none,
     native__is_safe_split_punctuation},
    {Fn::_split_long_range,
     "_split_long_range",
     "_split_long_range(text: str, start: int, end: int, boundary: TextBoundary, maximum: int, protected: "
     "bytearray, maximum_spans: int) -> list[TextSpan]",
     nullptr,
     7,
     {{"text", "str"},
      {"start", "int"},
      {"end", "int"},
      {"boundary", "TextBoundary"},
      {"maximum", "int"},
      {"protected", "bytearray"},
      {"maximum_spans", "int"}},
     "list[TextSpan]",
     Defaults::none,
     native__split_long_range},
    {Fn::segment_vietnamese_text,
     "segment_vietnamese_text",
     "segment_vietnamese_text(text: str, max_section_chars: int = DEFAULT_MAX_SECTION_CHARS) -> "
     "list[TextSpan]",
     nullptr,
     2,
     {{"text", "str"}, {"max_section_chars", "int"}},
     "list[TextSpan]",
     Defaults::default_max_section_chars,
     native_segment_vietnamese_text},
    {Fn::_terminal_count,
     "_terminal_count",
     "_terminal_count(text: str, protected: bytearray) -> int",
     nullptr,
     2,
     {{"text", "str"}, {"protected", "bytearray"}},
     "int",
     Defaults::none,
     native__terminal_count},
    {Fn::estimate_vietnamese_duration,
     "estimate_vietnamese_duration",
     "estimate_vietnamese_duration(span_or_text: TextSpan | str, style_id: VoiceStyle = VoiceStyle.natural) "
     "-> DurationEstimate",
     nullptr,
     2,
     {{"span_or_text", "TextSpan | str"}, {"style_id", "VoiceStyle"}},
     "DurationEstimate",
     Defaults::voice_natural,
     native_estimate_vietnamese_duration},
    {Fn::_contains_phrase,
     "_contains_phrase",
     "_contains_phrase(text: str, phrases: tuple[str, ...]) -> bool",
     nullptr,
     2,
     {{"text", "str"}, {"phrases", "tuple[str, ...]"}},
     "bool",
     Defaults::none,
     native__contains_phrase},
    {Fn::assign_section_roles,
     "assign_section_roles",
     "assign_section_roles(spans: list[TextSpan], durations: list[DurationEstimate]) -> "
     "list[ScriptSectionRole]",
     nullptr,
     2,
     {{"spans", "list[TextSpan]"}, {"durations", "list[DurationEstimate]"}},
     "list[ScriptSectionRole]",
     Defaults::none,
     native_assign_section_roles},
    {Fn::_title_phrases,
     "_title_phrases",
     "_title_phrases(tokens: list[_Token], text: str) -> list[_Token]",
     nullptr,
     2,
     {{"tokens", "list[_Token]"}, {"text", "str"}},
     "list[_Token]",
     Defaults::none,
     native__title_phrases},
    {Fn::_place_phrases,
     "_place_phrases",
     "_place_phrases(tokens: list[_Token], text: str) -> list[_Token]",
     nullptr,
     2,
     {{"tokens", "list[_Token]"}, {"text", "str"}},
     "list[_Token]",
     Defaults::none,
     native__place_phrases},
    {Fn::extract_search_terms,
     "extract_search_terms",
     "extract_search_terms(text: str, limit: int = 6) -> list[str]",
     nullptr,
     2,
     {{"text", "str"}, {"limit", "int"}},
     "list[str]",
     Defaults::six,
     native_extract_search_terms},
};

// The data names each native body reads from their current binding, checking
// their kind at every call (derived.hpp); the dependency check skips them.
// Every other name a body depends on must still hold its import-time object.
std::span<const char* const> current_data_names(Fn fn) {
  // The arrays are static because the function returns a span that points into them. The strings
  // have to match the Python names letter for letter, since build_namespace compares them as text.
  static constexpr const char* kClosing[] = {"_CLOSING_PUNCTUATION"};
  static constexpr const char* kPeriod[] = {"_COMMON_ABBREVIATIONS", "_CLOSING_PUNCTUATION"};
  static constexpr const char* kSafeSplit[] = {"_SAFE_SPLIT_PUNCTUATION"};
  static constexpr const char* kSectionLimit[] = {"MAX_SECTION_COUNT"};
  static constexpr const char* kSentences[] = {"MAX_SECTION_COUNT", "_COMMON_ABBREVIATIONS",
                                               "_CLOSING_PUNCTUATION"};
  static constexpr const char* kSplit[] = {"MAX_SECTION_COUNT", "_SAFE_SPLIT_PUNCTUATION"};
  // This is the union of kSentences and kSplit. A name left out of a list stays in the identity
  // check, so rebinding it in the module would then fail that check for the function.
  static constexpr const char* kSegment[] = {"MAX_SECTION_COUNT", "_COMMON_ABBREVIATIONS",
                                             "_CLOSING_PUNCTUATION", "_SAFE_SPLIT_PUNCTUATION"};
  static constexpr const char* kDuration[] = {
      "STYLE_RATES",      "PAUSE_SECONDS",         "MINIMUM_SECTION_SECONDS",
      "ROUNDING_SECONDS", "_COMMON_ABBREVIATIONS", "_CLOSING_PUNCTUATION"};
  static constexpr const char* kEmailLocal[] = {"_EMAIL_LOCAL_SPECIALS"};
  static constexpr const char* kLiterals[] = {"_EMAIL_LOCAL_SPECIALS", "_URI_TRAILING_PUNCTUATION"};
  static constexpr const char* kRoles[] = {"_CTA_PHRASES", "_CLIMAX_PHRASES", "_HOOK_PREFIXES",
                                           "_CONCLUSION_PHRASES"};
  static constexpr const char* kPlaces[] = {"_PLACE_PREFIXES"};
  static constexpr const char* kSearch[] = {"_STOPWORDS", "_PLACE_PREFIXES"};
  switch (fn) {
    case Fn::_is_email_local_character:
    case Fn::_is_valid_email_span:
    case Fn::_email_spans:
      return kEmailLocal;
    case Fn::_protected_literal_mask:
    case Fn::_literal_spans:
    case Fn::extract_protected_tokens:
    case Fn::find_missing_protected_tokens:
      return kLiterals;
    case Fn::_previous_token:
      return kClosing;
    case Fn::_is_protected_period:
    case Fn::_terminal_count:
    case Fn::_normalize_punctuation_spacing:
    case Fn::revise_script:
      return kPeriod;
    case Fn::_is_safe_split_punctuation:
      return kSafeSplit;
    case Fn::_raise_section_limit:
      return kSectionLimit;
    case Fn::_sentence_ranges:
      return kSentences;
    case Fn::_split_long_range:
      return kSplit;
    case Fn::segment_vietnamese_text:
      return kSegment;
    case Fn::estimate_vietnamese_duration:
      return kDuration;
    case Fn::assign_section_roles:
      return kRoles;
    case Fn::_place_phrases:
      return kPlaces;
    case Fn::extract_search_terms:
      return kSearch;
    default:
      // An empty span exempts nothing, so all dependencies of such a function, _key or _tokens for
      // example, stay under the identity check.
      return {};
  }
}

namespace {

// The size travels with the data because marshalled bytes may contain zeros and so can't be
// measured like a C string.
struct Code {
  const char* filename;
  const unsigned char* data;  // marshalled code object
  std::size_t size;
};

#include "python_sources.inc"  // kBootstrap, kPythonBodyCode, kPatterns

// Returns a new reference, or null with a Python exception set. The marshal format is tied to the
// Python version, so the bytes must come from an interpreter that matches the one loading them.
PyObject* load_code(const Code& code) {
  return PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(code.data),
                                        static_cast<Py_ssize_t>(code.size));
}

// module_exec sets this before it fills the namespace and clears it again if that fails. Both
// module_create and module_exec read it to tell a first import from a repeated one.
PyObject* g_module = nullptr;  // the module once executed (strong)

// Entry i is the name whose object goes into s.objects[i], so the macro list has to keep the order
// of the Name enumerators.
const char* const kNamespaceNames[] = {
#define APT_STRING(name) #name,
    APT_NAMESPACE_NAMES(APT_STRING)
#undef APT_STRING
};

// Undoes a set-up that failed at any step: Py_CLEAR skips slots that are still null, and it nulls
// a slot before dropping the reference, so code run by a destructor doesn't find a dying object
// there. The dict is a borrowed pointer and is only forgotten, not released.
void clear_state() {
  State& s = state();
  for (auto& p : s.objects) Py_CLEAR(p);
  for (auto& p : s.functions) Py_CLEAR(p);
  for (auto& p : s.python_bodies) Py_CLEAR(p);
  for (auto& p : s.members) Py_CLEAR(p);
  Py_CLEAR(g_signature_factory);
  s.dict = nullptr;
  s.tables_match = false;
}

// Members of the contract enumerations that the native code compares with or
// returns.  A contract module without them only loses the native path.
void read_members() {
  struct Want {
    Name owner;
    const char* name;
  };
  // The rows must expand in the order of Member, because row i fills s.members[i].
  static constexpr Want kWants[] = {
#define APT_WANT(slot, owner, name) {Name::owner, #name},
      APT_MEMBERS(APT_WANT)
#undef APT_WANT
  };
  State& s = state();
  for (int i = 0; i < static_cast<int>(Member::count); ++i) {
    s.members[i] = PyObject_GetAttrString(at_import(kWants[i].owner), kWants[i].name);
    // The slot stays null for a missing member. The exception has to be cleared, since a pending
    // one would disturb the Python calls that follow and make a successful import look failed.
    if (s.members[i] == nullptr) PyErr_Clear();
  }
}

// Returns a new reference or null. Null alone is ambiguous: without a pending exception it means
// the function has no default, with one it means the lookup failed, and the caller has to check
// which.
PyObject* default_for(const FunctionEntry& entry, PyObject* dict) {
  switch (entry.defaults) {
    case Defaults::none:
      return nullptr;
    case Defaults::empty_tuple:
      return PyTuple_New(0);
    case Defaults::six:
      return PyLong_FromLong(6);
    case Defaults::default_max_section_chars: {
      // The value is read when the function object is made, as Python evaluates a default when it
      // runs a def, so rebinding the constant later doesn't change the default. The dict lookup
      // returns a borrowed reference, hence the Py_XNewRef below.
      PyObject* value = PyDict_GetItemWithError(dict, APT_STR("DEFAULT_MAX_SECTION_CHARS"));
      if (value == nullptr && !PyErr_Occurred())
        PyErr_SetString(PyExc_NameError, "name 'DEFAULT_MAX_SECTION_CHARS' is not defined");
      return Py_XNewRef(value);
    }
    case Defaults::voice_natural: {
      PyObject* style = PyDict_GetItemWithError(dict, APT_STR("VoiceStyle"));
      if (style == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'VoiceStyle' is not defined");
        return nullptr;
      }
      // The attribute lookup already returns a new reference, so none is added here, unlike in the
      // case above.
      return PyObject_GetAttrString(style, "natural");
    }
  }
  return nullptr;
}

// The steps build on each other: the bootstrap code fills the dict, __apt_prepare turns the body
// sources into bodies and dependency names, the bound objects are recorded, and then the functions
// are created and given their dependencies. On false the state may be half filled, and module_exec
// is the one that empties it.
bool build_namespace(PyObject* module) {
  State& s = state();
  PyObject* dict = PyModule_GetDict(module);
  s.dict = dict;

  // Goes in before any code runs with this dict as its globals, because that code finds the
  // built-in names through this entry.
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins || PyDict_SetItemString(dict, "__builtins__", builtins.get()) < 0) return false;

  // This entry and __apt_patterns are there for the bootstrap phase only; the helper loop below
  // deletes both.
  if (PyDict_SetItemString(dict, "__apt_module__", module) < 0) return false;
  // The patterns' matcher code, compiled at build time (bootstrap.py, __apt_compile).
  Ref patterns = Ref::steal(load_code(kPatterns));
  if (!patterns || PyDict_SetItemString(dict, "__apt_patterns", patterns.get()) < 0) return false;
  Ref code = Ref::steal(load_code(kBootstrap));
  if (!code) return false;
  // The dict serves as both globals and locals, so top-level assignments of the bootstrap code
  // land in the module's namespace, as in an ordinary import.
  Ref done = Ref::steal(PyEval_EvalCode(code.get(), dict, dict));
  if (!done) return false;

  // Host-path bodies and dependencies.
  const auto nsources = sizeof(kPythonBodyCode) / sizeof(kPythonBodyCode[0]);
  // __apt_prepare receives this list in the order of kPythonBodyCode and the names below in the
  // order of Fn.
  Ref sources = Ref::steal(PyList_New(0));
  if (!sources) return false;
  for (std::size_t i = 0; i < nsources; ++i) {
    Ref loaded = Ref::steal(load_code(kPythonBodyCode[i]));
    if (!loaded || PyList_Append(sources.get(), loaded.get()) < 0) return false;
  }
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(Fn::count)));
  if (!names) return false;
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    PyObject* name = PyUnicode_InternFromString(kFunctions[i].name);
    if (!name) return false;
    // The tuple takes over the reference to the name, so there is nothing to release here, and an
    // early return frees the names stored so far along with the tuple.
    PyTuple_SET_ITEM(names.get(), i, name);
  }
  // This lookup returns a borrowed reference and reports a missing key without an exception, so
  // the error is set by hand. The call has to come before the loop below, which deletes the helper
  // from the dict.
  PyObject* prepare = PyDict_GetItemString(dict, "__apt_prepare");
  if (prepare == nullptr) {
    PyErr_SetString(PyExc_ImportError, "bootstrap incomplete");
    return false;
  }
  Ref prepared = Ref::steal(PyObject_CallFunctionObjArgs(prepare, sources.get(), names.get(), nullptr));
  if (!prepared) return false;
  // Removes the helpers so that they don't show up as module attributes. Deleting a missing key
  // raises KeyError, so the bootstrap phase must leave each of these six names in the dict or the
  // import fails.
  for (const char* helper : {"__apt_prepare", "__apt_import_names", "__apt_make_record", "__apt_module__",
                             "__apt_compile", "__apt_patterns"})
    if (PyDict_DelItemString(dict, helper) < 0) return false;
  // The result has to be a tuple of at least three items, as the macro checks nothing: bodies by
  // function name, dependency names by function name, and the signature factory. The first two are
  // borrowed and stay valid while `prepared` lives; the factory outlives this call and so gets its
  // own reference.
  PyObject* bodies = PyTuple_GET_ITEM(prepared.get(), 0);
  PyObject* dependencies = PyTuple_GET_ITEM(prepared.get(), 1);
  g_signature_factory = Py_NewRef(PyTuple_GET_ITEM(prepared.get(), 2));

  // The namespace names as bound at import.
  for (int i = 0; i < static_cast<int>(Name::count); ++i) {
    // Records what each name means at import. The state holds its own reference, so the object
    // stays alive even if the module's name is later rebound or deleted. A single missing name
    // ends the import.
    PyObject* value = PyDict_GetItemString(dict, kNamespaceNames[i]);
    if (value == nullptr) {
      PyErr_Format(PyExc_ImportError, "cannot import name %s", kNamespaceNames[i]);
      return false;
    }
    s.objects[i] = Py_NewRef(value);
  }

  // The functions, in definition order.
  if (!ready_function_type()) return false;
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    const FunctionEntry& entry = kFunctions[i];
    Ref default_value = Ref::steal(default_for(entry, dict));
    // A null default is normal for Defaults::none; only a pending exception turns it into a
    // failure.
    if (!default_value && PyErr_Occurred()) return false;
    Ref function = Ref::steal(new_function(entry, default_value.get()));
    if (!function) return false;
    if (PyDict_SetItemString(dict, entry.name, function.get()) < 0) return false;
    // The dict holds a reference of its own, so release() hands the one from new_function to the
    // state, where clear_state drops it.
    s.functions[i] = function.release();
    PyObject* body = PyDict_GetItemString(bodies, entry.name);
    if (body == nullptr) {
      PyErr_Format(PyExc_ImportError, "no Python body for %s", entry.name);
      return false;
    }
    // The body is borrowed from a dict that goes away with `prepared` when this function returns,
    // so the state needs its own reference.
    s.python_bodies[i] = Py_NewRef(body);
  }

  // Each function's dependencies: (name, object bound now) pairs.
  for (int i = 0; i < static_cast<int>(Fn::count); ++i) {
    // A separate loop, run after all functions are in the dict, so that a function can depend on
    // one that comes later in the table.
    PyObject* dep_names = PyDict_GetItemString(dependencies, kFunctions[i].name);
    if (dep_names == nullptr || !PyTuple_Check(dep_names)) {
      PyErr_SetString(PyExc_ImportError, "bootstrap dependencies incomplete");
      return false;
    }
    // The names the native body reads from their current binding are left
    // out of the identity check.
    const std::span<const char* const> current = current_data_names(kFunctions[i].id);
    const auto is_current = [&](PyObject* name) {
      for (const char* data_name : current)
        if (PyUnicode_CompareWithASCIIString(name, data_name) == 0) return true;
      return false;
    };
    const Py_ssize_t all = PyTuple_GET_SIZE(dep_names);
    // Counts first because a tuple is filled in place and can't have empty slots at the end. With
    // three dependencies of which one is read from its current binding, n is 2 and slots 0 and 1
    // are filled.
    Py_ssize_t n = 0;
    for (Py_ssize_t k = 0; k < all; ++k)
      if (!is_current(PyTuple_GET_ITEM(dep_names, k))) ++n;
    Ref interned = Ref::steal(PyTuple_New(n));
    Ref objects = Ref::steal(PyTuple_New(n));
    if (!interned || !objects) return false;
    Py_ssize_t slot = 0;
    for (Py_ssize_t k = 0; k < all; ++k) {
      PyObject* name = PyTuple_GET_ITEM(dep_names, k);
      if (is_current(name)) continue;
      // Interning consumes the reference it is given and may replace the pointer by an equal
      // string. The name is only borrowed from dep_names, so it needs a reference first, which the
      // tuple then takes over.
      Py_INCREF(name);
      PyUnicode_InternInPlace(&name);
      PyTuple_SET_ITEM(interned.get(), slot, name);
      // Looks in the module's dict alone, so a built-in name among the dependencies would end the
      // import unless the module binds it too. Slot k of `objects` always belongs to slot k of
      // `interned`.
      PyObject* value = PyDict_GetItemWithError(dict, name);
      if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
        return false;
      }
      PyTuple_SET_ITEM(objects.get(), slot, Py_NewRef(value));
      ++slot;
    }
    set_dependencies(s.functions[i], interned.get(), objects.get());
  }

  read_members();
  // The word lists and character sets the segmentation reads, derived from
  // the objects just bound (the calls that take no tables of their own).
  if (!init_segmentation_tables()) return false;
  if (!init_literal_tables()) return false;

  // The generated tables serve the native code only when they were made from
  // the Unicode database of this host; otherwise every call takes the Python body.
  PyObject* unicodedata = at_import(Name::unicodedata);
  Ref version = Ref::steal(PyObject_GetAttrString(unicodedata, "unidata_version"));
  if (!version) return false;
  s.tables_match = PyUnicode_CompareWithASCIIString(version.get(), uni::tables_version()) == 0;
  return true;
}

// The module keeps Python objects in process-wide variables, and those must not be shared between
// interpreters. The first call records the interpreter's ID and later calls compare with it. An ID
// of -1 means the query itself failed; it isn't kept, so the next import tries again.
bool check_single_interpreter() {
  static std::int64_t main_interpreter = -1;
  const std::int64_t current = PyInterpreterState_GetID(PyThreadState_Get()->interp);
  if (main_interpreter == -1) {
    main_interpreter = current;
    return current != -1;
  }
  if (main_interpreter != current) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return false;
  }
  return true;
}

PyObject* module_create(PyObject* module_spec, PyModuleDef*) {
  if (!check_single_interpreter()) return nullptr;
  // A repeated import gets the existing module object, which module_exec then recognises and
  // leaves alone. As g_module is set before the namespace is built, an import nested in the set-up
  // receives the partly filled module instead of starting a second one.
  if (g_module != nullptr) return Py_NewRef(g_module);
  Ref name = Ref::steal(PyObject_GetAttrString(module_spec, "name"));
  if (!name) return nullptr;
  return PyModule_NewObject(name.get());
}

int module_exec(PyObject* module) {
  // Running the step again on the same module does nothing and succeeds; a different module object
  // is refused, because the state can describe only one.
  if (g_module != nullptr) {
    if (g_module == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'text' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  g_module = Py_NewRef(module);
  if (!build_namespace(module)) {
    // The state goes first, while g_module still keeps the module alive, since s.dict is borrowed
    // from it. With g_module null again, a later import creates a new module object.
    clear_state();
    Py_CLEAR(g_module);
    return -1;
  }
  return 0;
}

// The import system runs the create slot and then the exec slot; the zero entry marks the end of
// the array.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// Multi-phase initialisation needs a module state size that isn't negative. It is 0 because the
// data lives in process-wide variables, so there is also nothing for the traverse, clear and free
// hooks to handle.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "text", nullptr, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace apt

// Returns the definition rather than a finished module, which is what makes the import system go
// through the slots. The part of the name after PyInit_ must equal the last part of the module's
// import name.
PyMODINIT_FUNC PyInit_text() { return PyModuleDef_Init(&apt::module_def); }
