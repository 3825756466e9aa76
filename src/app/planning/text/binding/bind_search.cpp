// Native bodies of the search terms: _title_phrases, _place_phrases and
// extract_search_terms.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/interrupt.hpp"
#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "binding/tokens.hpp"
#include "core/search.hpp"
#include "core/unicode.hpp"

namespace apt {

namespace {

using Words = std::shared_ptr<const core::SearchWords>;

// The search scans without the interpreter lock from this many code points on
// (bench/threads.py measures where a release starts to pay).
constexpr std::size_t kSearchUnlock = kUnlockThreshold / 8;

// The search words of the stop words and place prefixes given (each an
// exact frozenset of exact strs), or null when one is of another kind.
Words build_words(PyObject* stopwords, PyObject* place_prefixes) {
  std::vector<std::u32string> stops;
  std::vector<std::u32string> places;
  if (stopwords != nullptr && strings_of(stopwords, stops) != Read::ok) return nullptr;
  if (strings_of(place_prefixes, places) != Read::ok) return nullptr;
  return std::make_shared<const core::SearchWords>(stops, places);
}

// The words of _PLACE_PREFIXES (and of _STOPWORDS, when `stopwords`) as bound
// now; `python` when one is unbound or of another kind.  The tables are
// derived once per object.
constexpr DataNames<1> kPlaceData{Name::_PLACE_PREFIXES};
constexpr DataNames<2> kSearchData{Name::_STOPWORDS, Name::_PLACE_PREFIXES};
Read current_words(bool stopwords, Words& out) {
  if (stopwords) {
    static auto* cache = new TableCache<core::SearchWords, 2>();
    return current_table(
        kSearchData, *cache, [](const auto& values) { return build_words(values[0], values[1]); }, out);
  }
  static auto* cache = new TableCache<core::SearchWords, 1>();
  return current_table(
      kPlaceData, *cache, [](const auto& values) { return build_words(nullptr, values[0]); }, out);
}

enum class Field { text, key };

// Reads a caller's token list for the phrase finders: the positions of each
// token and what the finder needs of its `text` (whether it starts with an
// upper-case letter) or its `key` (its place kind among `words`).  `python`
// when the list holds anything the native code does not serve: an item that
// is not a _Token of this module, a position that is not a plain int within
// the text, a field that is not an exact str, a field deleted from the record.
Read read_tokens(PyObject* list, PyObject* text, Field field, const core::SearchWords* words,
                 std::vector<core::PhraseToken>& out) {
  // A copy of the list, so that nothing done while reading can change it.
  Ref items = Ref::steal(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
  if (!items) return Read::error;
  auto* token_type = reinterpret_cast<PyTypeObject*>(at_import(Name::_Token));
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  out.resize(static_cast<std::size_t>(n));
  std::u32string key;
  Poll poll;
  for (Py_ssize_t i = 0; i < n; ++i) {
    poll.step();
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (Py_TYPE(item) != token_type) return Read::python;
    Ref start = Ref::steal(PyObject_GetAttr(item, APT_STR("start")));
    Ref end = Ref::steal(start ? PyObject_GetAttr(item, APT_STR("end")) : nullptr);
    Ref value = Ref::steal(
        end ? PyObject_GetAttr(item, field == Field::text ? APT_STR("text") : APT_STR("key")) : nullptr);
    if (!value) {
      // A field deleted from the record: the Python body meets the same
      // AttributeError.  Anything else (memory, a signal) is this call's.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Read::error;
      PyErr_Clear();
      return Read::python;
    }
    core::PhraseToken& token = out[static_cast<std::size_t>(i)];
    Read got = arg::position(start.get(), length, token.start);
    if (got == Read::ok) got = arg::position(end.get(), length, token.end);
    if (got == Read::ok) got = arg::text(value.get());
    if (got != Read::ok) return got;
    if (field == Field::text) {
      token.capitalised =
          PyUnicode_GET_LENGTH(value.get()) > 0 && uni::is_upper(PyUnicode_READ_CHAR(value.get(), 0));
    } else if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.get())) <= words->longest()) {
      key = code_points_of(value.get());
      token.place = words->kind(key);
    }
  }
  return Read::ok;
}

// The _Token records of the phrases found among `tokens`.
PyObject* phrase_list(PyObject* text, const std::vector<core::PhraseToken>& tokens,
                      const std::vector<core::TokenRun>& runs) {
  Ref list = new_result_list(runs.size());
  if (!list) return nullptr;
  Poll poll;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    poll.step();
    PyObject* phrase = new_token(text, tokens[runs[i].first].start, tokens[runs[i].second - 1].end);
    if (phrase == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), phrase);
  }
  return finished_list(list);
}

template <class Find>
PyObject* phrases(PyObject* const* args, Field field, const core::SearchWords* words, Find find) {
  PyObject* list = args[0];
  PyObject* text = args[1];
  if (!PyList_CheckExact(list)) return kUsePython;
  // Tokens read and made as the _Token class did at import.
  if (!class_as_at_import(Class::token)) return kUsePython;
  APT_READ(arg::text(text));
  std::vector<core::PhraseToken> tokens;
  APT_READ(read_tokens(list, text, field, words, tokens));
  visit_text(text, [&](auto view) { core::mark_gaps(view, tokens); });
  std::vector<core::TokenRun> runs;
  find(tokens, runs);
  return phrase_list(text, tokens, runs);
}

}  // namespace

APT_CURRENT_DATA(_title_phrases);
PyObject* native__title_phrases(PyObject* const* args) {
  return phrases(args, Field::text, nullptr, core::title_phrases);
}

APT_CURRENT_DATA(_place_phrases, kPlaceData);
PyObject* native__place_phrases(PyObject* const* args) {
  Words words;
  APT_READ(current_words(false, words));
  return phrases(args, Field::key, words.get(), core::place_phrases);
}

APT_CURRENT_DATA(extract_search_terms, kSearchData);
PyObject* native_extract_search_terms(PyObject* const* args) {
  PyObject* text = args[0];
  long long limit = 0;
  APT_READ(arg::count(args[1], limit));
  // Out of range: the Python body raises its error.
  if (limit < 1 || limit > 100) return kUsePython;
  // The Python body makes _Token records: a changed class is its to use.
  if (!class_as_at_import(Class::token)) return kUsePython;
  APT_READ(arg::text(text));
  Words words;
  APT_READ(current_words(true, words));
  Spans terms;
  visit_text(text, [&](auto view) {
    Unlocked scope(view.size, kSearchUnlock);
    core::search_terms(view, static_cast<std::size_t>(limit), *words, terms);
  });
  Ref list = new_result_list(terms.size());
  if (!list) return nullptr;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    PyObject* term = substring(text, terms[i].first, terms[i].second);
    if (term == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), term);
  }
  return finished_list(list);
}

}  // namespace apt
