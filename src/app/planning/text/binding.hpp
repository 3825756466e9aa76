// The binding side of the library: owning references, the module's import-time
// objects, code-point views of host strings and small helpers for building
// results.  Only the binding units (module.cpp, function.cpp, bind_*.cpp)
// include this header; the core units never see Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "text.hpp"

namespace apt {

// ---------------------------------------------------------------------------
// Owning reference.

class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Names of the module namespace.  Every call of a module function checks that
// the names its body reads still hold the objects bound at import; only then
// does the native code run (see function.cpp).  Native code may therefore use
// these import-time objects directly.

// clang-format off
#define APT_NAMESPACE_NAMES(X) \
  X(Counter)                   \
  X(Iterable)                  \
  X(dataclass)                 \
  X(Decimal)                   \
  X(ROUND_HALF_UP)             \
  X(re)                        \
  X(unicodedata)               \
  X(ScriptSectionRole)         \
  X(VoiceStyle)                \
  X(DEFAULT_MAX_SECTION_CHARS) \
  X(MAX_MAX_SECTION_CHARS)     \
  X(MAX_SECTION_COUNT)         \
  X(MIN_MAX_SECTION_CHARS)     \
  X(DurationEstimate)          \
  X(LocalPlannerError)         \
  X(ScriptRevisionChange)      \
  X(ScriptRevisionResult)      \
  X(TextBoundary)              \
  X(TextSpan)                  \
  X(ScriptRevisionPermission)  \
  X(DURATION_METHOD)           \
  X(STYLE_RATES)               \
  X(PAUSE_SECONDS)             \
  X(MINIMUM_SECTION_SECONDS)   \
  X(ROUNDING_SECONDS)          \
  X(_CLOSING_PUNCTUATION)      \
  X(_SAFE_SPLIT_PUNCTUATION)   \
  X(_COMMON_ABBREVIATIONS)     \
  X(_STOPWORDS)                \
  X(_PLACE_PREFIXES)           \
  X(_CTA_PHRASES)              \
  X(_CLIMAX_PHRASES)           \
  X(_HOOK_PREFIXES)            \
  X(_CONCLUSION_PHRASES)       \
  X(_NON_WHITESPACE_PATTERN)   \
  X(_EMAIL_LOCAL_SPECIALS)     \
  X(_URI_PATTERN)              \
  X(_URI_TRAILING_PUNCTUATION) \
  X(_DATE_PATTERN)             \
  X(_NUMBER_BODY)              \
  X(_CURRENCY_PATTERN)         \
  X(_NUMBER_PATTERN)           \
  X(_Token)

// The module functions, in definition order.
#define APT_FUNCTION_NAMES(X)       \
  X(_key)                           \
  X(_is_token_character)            \
  X(_is_email_local_character)      \
  X(_is_valid_email_span)           \
  X(_email_spans)                   \
  X(_protected_literal_mask)        \
  X(_literal_spans)                 \
  X(_explicit_token_spans)          \
  X(extract_protected_tokens)       \
  X(find_missing_protected_tokens)  \
  X(_tokens)                        \
  X(_change)                        \
  X(_normalize_punctuation_spacing) \
  X(revise_script)                  \
  X(_trim_range)                    \
  X(_previous_token)                \
  X(_is_protected_period)           \
  X(_raise_section_limit)           \
  X(_sentence_ranges)               \
  X(_is_safe_split_punctuation)     \
  X(_split_long_range)              \
  X(segment_vietnamese_text)        \
  X(_terminal_count)                \
  X(estimate_vietnamese_duration)   \
  X(_contains_phrase)               \
  X(assign_section_roles)           \
  X(_title_phrases)                 \
  X(_place_phrases)                 \
  X(extract_search_terms)
// clang-format on

enum class Name : int {
#define APT_ENUM(name) name,
  APT_NAMESPACE_NAMES(APT_ENUM)
#undef APT_ENUM
      count
};

enum class Fn : int {
#define APT_ENUM(name) name,
  APT_FUNCTION_NAMES(APT_ENUM)
#undef APT_ENUM
      count
};

// Members of the contract enumerations that the native code compares with or
// returns: (slot, owner in the namespace, member name).  A contract module
// without one of them leaves its slot null; the bodies that need it then hand
// their calls to the Python body.
// clang-format off
#define APT_MEMBERS(X)                                                              \
  X(boundary_sentence, TextBoundary, sentence)                                      \
  X(boundary_end, TextBoundary, end)                                                \
  X(boundary_safe_punctuation, TextBoundary, safe_punctuation)                      \
  X(boundary_line_break, TextBoundary, line_break)                                  \
  X(boundary_paragraph_break, TextBoundary, paragraph_break)                        \
  X(role_hook, ScriptSectionRole, hook)                                             \
  X(role_context, ScriptSectionRole, context)                                       \
  X(role_development, ScriptSectionRole, development)                               \
  X(role_climax, ScriptSectionRole, climax)                                         \
  X(role_conclusion, ScriptSectionRole, conclusion)                                 \
  X(role_call_to_action, ScriptSectionRole, call_to_action)                         \
  X(permission_preserve_exactly, ScriptRevisionPermission, preserve_exactly)        \
  X(permission_improve_without_changing_meaning, ScriptRevisionPermission,          \
    improve_without_changing_meaning)                                               \
  X(permission_freely_rewrite, ScriptRevisionPermission, freely_rewrite)            \
  X(style_natural, VoiceStyle, natural)                                             \
  X(style_news, VoiceStyle, news)                                                   \
  X(style_storytelling, VoiceStyle, storytelling)
// clang-format on

enum class Member : int {
#define APT_ENUM(slot, owner, name) slot,
  APT_MEMBERS(APT_ENUM)
#undef APT_ENUM
      count
};

// Import-time state of the module.  The module loads once per process, so one
// instance serves every call; it is filled by module.cpp and cleared if the
// import fails.
struct State {
  PyObject* dict = nullptr;                                   // module namespace (borrowed)
  PyObject* objects[static_cast<int>(Name::count)] = {};      // strong: as bound at import
  PyObject* functions[static_cast<int>(Fn::count)] = {};      // strong: native function objects
  PyObject* python_bodies[static_cast<int>(Fn::count)] = {};  // strong: the Python bodies
  bool tables_match = false;                                  // generated Unicode tables agree with the host
  PyObject* members[static_cast<int>(Member::count)] = {};    // strong: enumeration members, or null
};

State& state();

// The object bound to `name` at import (borrowed).
inline PyObject* at_import(Name name) { return state().objects[static_cast<int>(name)]; }

// The enumeration member read at import (borrowed), or null when the contract
// module lacks it.
inline PyObject* at_import(Member member) { return state().members[static_cast<int>(member)]; }

// An interned string constant, created on first use and kept for the process.
#define APT_STR(literal)                                              \
  ([]() -> PyObject* {                                                \
    static PyObject* interned_ = PyUnicode_InternFromString(literal); \
    return interned_;                                                 \
  }())

// Returned by a native body to hand the call to the Python body instead
// (for argument types the native code does not serve).  Never dereferenced.
extern PyObject* const kUsePython;

// ---------------------------------------------------------------------------
// Host strings as code-point views.

// Calls f(Text<C>) with the storage type of `str` (an exact, ready `str`).
template <class F>
decltype(auto) visit_text(PyObject* str, F&& f) {
  const void* data = PyUnicode_DATA(str);
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
      return f(Text<std::uint8_t>{static_cast<const std::uint8_t*>(data), n});
    case PyUnicode_2BYTE_KIND:
      return f(Text<std::uint16_t>{static_cast<const std::uint16_t*>(data), n});
    default:
      return f(Text<std::uint32_t>{static_cast<const std::uint32_t*>(data), n});
  }
}

// True when the native code serves `o` as a text: an exact `str`.
inline bool is_text(PyObject* o) { return PyUnicode_CheckExact(o) && PyUnicode_READY(o) == 0; }

// The "encode as UTF-8 and discard" check: false with UnicodeEncodeError set
// when `str` (an exact str) holds a lone surrogate.
bool check_utf8(PyObject* str);

// A buffer exported by a host object (PyBUF_SIMPLE), released when the
// Buffer goes.  While it is held a bytearray cannot be resized, so host code
// that runs meanwhile (a signal handler at a poll, another thread while the
// lock is released) cannot free the bytes under a scan.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  // Exports `o`'s buffer; false with an exception set when it has none.
  bool acquire(PyObject* o) {
    release();
    if (PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) < 0) return false;
    held_ = true;
    return true;
  }
  void release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }
  bool held() const { return held_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// text[start:end] as a new str (the narrowest storage, as the host slices).
inline PyObject* substring(PyObject* str, std::size_t start, std::size_t end) {
  return PyUnicode_Substring(str, static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end));
}

// Calls `callable` with keyword arguments only: names is a tuple of interned
// names, values has one borrowed object per name.
PyObject* call_keywords(PyObject* callable, PyObject* names, PyObject* const* values);

// A tuple of interned names, made once: APT_NAMES("start", "end").
PyObject* make_names(std::initializer_list<const char*> names);
#define APT_NAMES(...)                                          \
  ([]() -> PyObject* {                                          \
    static PyObject* names_ = ::apt::make_names({__VA_ARGS__}); \
    return names_;                                              \
  }())

// A list of (start, end) int tuples.
PyObject* span_list(const Spans& spans);

// Calls the Python body of `fn` with the bound arguments.
PyObject* call_python_body(Fn fn, PyObject* const* args, Py_ssize_t nargs);

// ---------------------------------------------------------------------------
// Native scans without the interpreter lock.
//
// A scope that holds an Unlocked runs without the GIL when `work` (code points
// to scan) reaches kUnlockThreshold; below it the lock stays held, since
// releasing and retaking costs more than short scans gain.  Inside the scope
// no host object may be touched: only the code-point views of `str` objects
// whose references the call holds, and buffers the call owns or has exported
// (a bytearray read through its buffer protocol cannot be resized meanwhile).
// Poll steps inside the scope still see Ctrl-C: poll_interrupt() retakes the
// lock at most every kUnlockedPollInterval in the main thread to run the
// signal handlers.  Scopes do not nest: an inner one keeps the state of the
// outer.  Leaving the scope, also by an exception, retakes the lock.
inline constexpr std::size_t kUnlockThreshold = std::size_t{1} << 15;

class Unlocked {
 public:
  explicit Unlocked(std::size_t work);
  ~Unlocked();
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  bool released() const { return released_; }

 private:
  bool released_ = false;
};

}  // namespace apt
