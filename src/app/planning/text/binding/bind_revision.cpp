// Native bodies of the revision: _change, _normalize_punctuation_spacing and
// revise_script.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "core/literals.hpp"
#include "core/nfc.hpp"
#include "core/periods.hpp"
#include "core/punctuation_spacing.hpp"
#include "core/revision_chain.hpp"
#include "core/vector_search.hpp"

namespace apt {

namespace {

using Tables = std::shared_ptr<const core::SegmentationTables>;

// The revision's scans run without the interpreter lock from this many code
// points on (bench/threads.py measures where a release starts to pay).
constexpr std::size_t kRevisionUnlock = kUnlockThreshold / 2;

// The tables of _COMMON_ABBREVIATIONS (an exact frozenset of exact strs) and
// _CLOSING_PUNCTUATION (an exact str) as bound now, which the punctuation
// spacing reads; `python` when one is unbound or of another kind.  Derived
// once per pair of objects.
constexpr DataNames<2> kSpacingData{Name::_COMMON_ABBREVIATIONS, Name::_CLOSING_PUNCTUATION};
Read current_tables(Tables& out) {
  static auto* cache = new TableCache<core::SegmentationTables, 2>();
  const auto build = [](const std::array<PyObject*, 2>& values) -> Tables {
    std::vector<std::u32string> words;
    if (strings_of(values[0], words) != Read::ok || !is_text(values[1])) return nullptr;
    return std::make_shared<const core::SegmentationTables>(std::move(words), code_points_of(values[1]),
                                                            std::u32string());
  };
  return current_table(kSpacingData, *cache, build, out);
}

// The widest code point of the revision's result as far as a str's storage
// tells code points apart (exact up to ASCII, as max_code_point()): a piece
// at a time, until one needs the widest storage its code units can hold.
template <class C>
char32_t storage_widest(const core::Revision<C>& revision) {
  constexpr char32_t kTop = sizeof(C) == 1 ? 0x80 : sizeof(C) == 2 ? 0x100 : 0x10000;
  const Text<C> text = revision.text();
  char32_t widest = revision.pending().added ? U' ' : 0;
  Poll poll;
  for (std::size_t start = 0; start < text.size && widest < kTop; start += kPollStride) {
    const std::size_t stop = std::min(text.size, start + kPollStride);
    for (std::size_t i = start; i < stop; ++i) widest = std::max<char32_t>(widest, text[i]);
    poll.step(stop - start);
  }
  return widest;
}

// The result string of a revision: `base` itself when nothing changed, else
// a new str of the narrowest storage, written straight from the revision.
// With `fresh`, the revision read another text than `base` (its NFC).
template <class C>
PyObject* result_string(PyObject* base, const core::Revision<C>& revision, bool fresh = false) {
  if (!fresh && !revision.changed()) return Py_NewRef(base);
  Py_UCS4 widest;
  if (revision.may_narrow()) {
    Unlocked scope(revision.text().size, kRevisionUnlock);
    widest = revision.max_code_point();
  } else if (fresh) {
    Unlocked scope(revision.text().size, kRevisionUnlock);
    widest = storage_widest(revision);
  } else {
    // Every code point outside ASCII of `base` is still there.
    widest = PyUnicode_MAX_CHAR_VALUE(base);
  }
  const std::size_t length = revision.length();
  return narrowest_str(length, widest, [&](auto* units) {
    // Nobody else sees the new string yet.
    Unlocked scope(length, kRevisionUnlock);
    revision.write(units);
  });
}

PyObject* new_change(PyObject* kind, PyObject* count) {
  PyObject* values[] = {kind, count};
  return call_keywords(at_import(Name::ScriptRevisionChange), APT_NAMES("kind", "count"), values);
}

PyObject* new_result(PyObject* original, PyObject* revised, PyObject* permission, PyObject* summary,
                     PyObject* changes) {
  PyObject* values[] = {original, revised, permission, summary, changes};
  return call_keywords(
      at_import(Name::ScriptRevisionResult),
      APT_NAMES("original_script", "revised_script", "revision_mode", "revision_summary", "changes"), values);
}

// The answer of the modes that leave the script as received.
PyObject* unchanged_result(PyObject* text, PyObject* permission, PyObject* summary) {
  Ref changes = Ref::steal(PyList_New(0));
  if (!changes) return nullptr;
  return new_result(text, text, permission, summary, changes.get());
}

// The summaries of revise_script are the Python body's own: the private
// keyword-only defaults it declares (`_preserved`, `_not_rewritten`,
// `_unchanged`, and `_normalized`, the two strs around the list of changes),
// read by name at every call.  `python` when one is missing or not of its
// kind: the Python body then serves the call.
Read summary_default(PyObject* name, Ref& out) {
  PyObject* body = state().python_bodies[static_cast<int>(Fn::revise_script)];
  PyObject* defaults = body != nullptr && PyFunction_Check(body) ? PyFunction_GetKwDefaults(body) : nullptr;
  if (defaults == nullptr || !PyDict_CheckExact(defaults)) return Read::python;
  out = Ref::borrow(PyDict_GetItemWithError(defaults, name));
  if (!out) return PyErr_Occurred() ? Read::error : Read::python;
  return Read::ok;
}

// An exact str default.
Read summary_text(PyObject* name, Ref& out) {
  const Read got = summary_default(name, out);
  return got == Read::ok ? arg::text(out.get()) : got;
}

// The texts in front of and after the list of changes: a tuple of two exact strs.
Read normalized_summary_parts(Ref& prefix, Ref& suffix) {
  Ref parts;
  const Read got = summary_default(APT_STR("_normalized"), parts);
  if (got != Read::ok) return got;
  if (!PyTuple_CheckExact(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 2) return Read::python;
  prefix = Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0));
  suffix = Ref::borrow(PyTuple_GET_ITEM(parts.get(), 1));
  return arg::text(prefix.get()) == Read::ok ? arg::text(suffix.get()) : Read::python;
}

}  // namespace

APT_CURRENT_DATA(_change);
PyObject* native__change(PyObject* const* args) {
  PyObject* changes = args[0];
  PyObject* kind = args[1];
  PyObject* count = args[2];
  if (!PyList_CheckExact(changes)) return kUsePython;
  long long value = 0;
  APT_READ(arg::count(count, value));
  if (value == 0) Py_RETURN_NONE;
  Ref change = Ref::steal(new_change(kind, count));
  if (!change || PyList_Append(changes, change.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

APT_CURRENT_DATA(_normalize_punctuation_spacing, kSpacingData, kLiteralData);
PyObject* native__normalize_punctuation_spacing(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  Tables tables;
  APT_READ(current_tables(tables));
  std::shared_ptr<const core::LiteralTables> literals;
  APT_READ(current_literal_tables(literals));
  std::size_t count = 0;
  Ref revised = Ref::steal(visit_text(text, [&](auto view) -> PyObject* {
    core::Revision revision(view);
    {
      Unlocked scope(view.size, kRevisionUnlock);
      count = core::punctuation_spacing(revision, *tables, *literals);
    }
    return result_string(text, revision);
  }));
  if (!revised) return nullptr;
  Ref count_obj = Ref::steal(PyLong_FromSize_t(count));
  if (!count_obj) return nullptr;
  return PyTuple_Pack(2, revised.get(), count_obj.get());
}

APT_CURRENT_DATA(revise_script, kSpacingData, kLiteralData);
PyObject* native_revise_script(PyObject* const* args) {
  PyObject* text = args[0];
  PyObject* permission = args[1];
  APT_READ(arg::text(text));
  // Only the enumeration's own members are served here (compared by
  // identity, as the members of an enumeration compare); a contract without
  // one of the members the native code names goes to the Python body too.
  PyObject* preserve = at_import(Member::permission_preserve_exactly);
  PyObject* improve = at_import(Member::permission_improve_without_changing_meaning);
  PyObject* rewrite = at_import(Member::permission_freely_rewrite);
  if (preserve == nullptr || improve == nullptr || rewrite == nullptr ||
      reinterpret_cast<PyObject*>(Py_TYPE(permission)) != at_import(Name::ScriptRevisionPermission) ||
      !class_as_at_import(Class::permission))
    return kUsePython;
  // The Python body words the summary from its change records' kind and
  // count: read as plain fields only while their class is as at import.
  if (!class_as_at_import(Class::revision_change)) return kUsePython;
  Ref summary;
  Ref prefix;
  Ref suffix;
  Ref unchanged;
  Tables tables;
  std::shared_ptr<const core::LiteralTables> literals;
  if (permission == preserve) {
    APT_READ(summary_text(APT_STR("_preserved"), summary));
  } else if (permission == improve || permission == rewrite) {
    APT_READ(summary_text(APT_STR("_not_rewritten"), summary));
  } else {
    APT_READ(normalized_summary_parts(prefix, suffix));
    APT_READ(summary_text(APT_STR("_unchanged"), unchanged));
    APT_READ(current_tables(tables));
    APT_READ(current_literal_tables(literals));
  }
  // The "encode as UTF-8" check and, to normalise, NFC: one scan without
  // the lock; the host's codec words the error.
  bool surrogate = false;
  core::NfcText normalized;
  visit_text(text, [&](auto view) {
    Unlocked scope(view.size, kRevisionUnlock);
    surrogate = core::has_lone_surrogate(view);
    // A text without any code point that NFC may touch is in NFC already.
    if (!surrogate && !summary && core::may_change_under_nfc(view)) {
      Poll poll;
      normalized.normalize(view, poll);
    }
  });
  if (surrogate && !check_utf8(text)) return nullptr;
  if (summary) return unchanged_result(text, permission, summary.get());

  // Deterministic normalisation, of the NFC text where it differs: the
  // revision reads it where NFC left it, and the result is written from there.
  core::ChainCounts counts;
  const auto revise = [&](auto view, bool fresh) -> PyObject* {
    core::Revision revision(view);
    {
      Unlocked scope(view.size, kRevisionUnlock);
      counts = core::normalize_script(revision, *tables, *literals);
    }
    return result_string(text, revision, fresh);
  };
  const core::NfcText::Held held = normalized.held();
  Ref revised = Ref::steal(held == core::NfcText::Held::two ? revise(normalized.two(), true)
                           : held == core::NfcText::Held::four
                               ? revise(normalized.four(), true)
                               : visit_text(text, [&](auto view) { return revise(view, false); }));
  if (!revised) return nullptr;
  const bool nfc_changed = held != core::NfcText::Held::none;
  const std::pair<const char*, std::size_t> kinds[] = {
      {"unicodeNfc", nfc_changed ? 1 : 0},
      {"lineBreaks", counts.line_breaks},
      {"duplicateSpaces", counts.duplicate_spaces},
      {"lineWhitespace", counts.line_whitespace},
      {"punctuationSpacing", counts.punctuation_spacing},
  };
  Ref changes = Ref::steal(PyList_New(0));
  if (!changes) return nullptr;
  std::string details;
  for (const auto& [kind, count] : kinds) {
    if (count == 0) continue;
    Ref kind_obj = Ref::steal(PyUnicode_InternFromString(kind));
    Ref count_obj = Ref::steal(PyLong_FromSize_t(count));
    if (!kind_obj || !count_obj) return nullptr;
    Ref change = Ref::steal(new_change(kind_obj.get(), count_obj.get()));
    if (!change || PyList_Append(changes.get(), change.get()) < 0) return nullptr;
    if (!details.empty()) details += ", ";
    details += kind;
    details += ": ";
    details += std::to_string(count);
  }

  if (details.empty()) {
    summary = std::move(unchanged);
  } else {
    summary = Ref::steal(PyUnicode_FromFormat("%U%s%U", prefix.get(), details.c_str(), suffix.get()));
    if (!summary) return nullptr;
  }
  return new_result(text, revised.get(), permission, summary.get(), changes.get());
}

}  // namespace apt
