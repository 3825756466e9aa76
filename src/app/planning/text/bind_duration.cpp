#include <cstdint>
#include <vector>

#include "bindings.hpp"
#include "duration.hpp"
#include "primitives.hpp"
#include "protected.hpp"

namespace apt {

namespace {

// The pause kinds, in the order of punctuation_counts.
PyObject* pause_kind(int i) {
  switch (i) {
    case 0:
      return APT_STR("comma");
    case 1:
      return APT_STR("clause");
    case 2:
      return APT_STR("dash");
    case 3:
      return APT_STR("terminal");
    case 4:
      return APT_STR("lineBreak");
    default:
      return APT_STR("paragraphBreak");
  }
}
constexpr int kPauseKinds = 6;

// 1 when `boundary == member`, 0 when not, -1 on error (as `==` evaluates).
int equals(PyObject* boundary, PyObject* member) {
  Ref result = Ref::steal(PyObject_RichCompare(boundary, member, Py_EQ));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}

// The seconds of the estimate, computed with the host's objects and operators
// in the calling thread's decimal context, step by step as the host path
// does: the rate and pause values are whatever the dicts hold now.
PyObject* total_seconds(PyObject* token_count, bool has_tokens, PyObject* rate, PyObject* const* counts) {
  Ref speaking;
  if (has_tokens) {
    Ref tokens = Ref::steal(PyObject_CallOneArg(g(G::Decimal), token_count));
    if (!tokens) return nullptr;
    speaking = Ref::steal(PyNumber_TrueDivide(tokens.get(), rate));
  } else {
    speaking = Ref::steal(PyObject_CallOneArg(g(G::Decimal), APT_STR("0")));
  }
  if (!speaking) return nullptr;

  // sum(PAUSE_SECONDS[kind] * count for ...): the int 0, then one product at a time.
  Ref pauses = Ref::steal(PyLong_FromLong(0));
  if (!pauses) return nullptr;
  for (int i = 0; i < kPauseKinds; ++i) {
    Ref value = Ref::steal(PyObject_GetItem(g(G::PAUSE_SECONDS), pause_kind(i)));
    if (!value) return nullptr;
    Ref product = Ref::steal(PyNumber_Multiply(value.get(), counts[i]));
    if (!product) return nullptr;
    pauses = Ref::steal(PyNumber_Add(pauses.get(), product.get()));
    if (!pauses) return nullptr;
  }
  Ref total = Ref::steal(PyNumber_Add(speaking.get(), pauses.get()));
  if (!total) return nullptr;

  PyObject* minimum = g(G::MINIMUM_SECTION_SECONDS);
  Ref below = Ref::steal(PyObject_RichCompare(minimum, total.get(), Py_GT));
  if (!below) return nullptr;
  const int raise = PyObject_IsTrue(below.get());
  if (raise < 0) return nullptr;
  if (raise) total = Ref::borrow(minimum);

  // total.quantize(ROUNDING_SECONDS, rounding=ROUND_HALF_UP)
  PyObject* call[] = {total.get(), g(G::ROUNDING_SECONDS), g(G::ROUND_HALF_UP)};
  return PyObject_VectorcallMethod(APT_STR("quantize"), call, 2, APT_NAMES("rounding"));
}

template <class C>
PyObject* estimate(Text<C> text, PyObject* boundary, bool is_span, PyObject* style_id) {
  std::vector<std::uint8_t> mask_bytes;
  core::protected_mask(text, mask_bytes);
  const Mask mask{mask_bytes.data(), mask_bytes.size()};

  Ref rate = Ref::steal(PyObject_GetItem(g(G::STYLE_RATES), style_id));
  if (!rate) return nullptr;

  const std::size_t tokens = core::token_count(text);
  const core::PauseCounts pauses = core::pause_counts(text, mask);
  if (PyErr_Occurred()) return nullptr;

  int line_break = 0;
  int paragraph_break = 0;
  if (is_span) {  // a plain string has TextBoundary.end, which equals neither
    line_break = equals(boundary, state().boundary_line_break);
    if (line_break < 0) return nullptr;
    paragraph_break = equals(boundary, state().boundary_paragraph_break);
    if (paragraph_break < 0) return nullptr;
  }

  const std::size_t values[kPauseKinds] = {pauses.comma,
                                           pauses.clause,
                                           pauses.dash,
                                           pauses.terminal,
                                           static_cast<std::size_t>(line_break),
                                           static_cast<std::size_t>(paragraph_break)};
  Ref counts[kPauseKinds];
  PyObject* count_objects[kPauseKinds];
  Ref punctuation_counts = Ref::steal(PyDict_New());
  if (!punctuation_counts) return nullptr;
  for (int i = 0; i < kPauseKinds; ++i) {
    counts[i] = Ref::steal(PyLong_FromSize_t(values[i]));
    if (!counts[i] || PyDict_SetItem(punctuation_counts.get(), pause_kind(i), counts[i].get()) < 0)
      return nullptr;
    count_objects[i] = counts[i].get();
  }

  Ref token_count = Ref::steal(PyLong_FromSize_t(tokens));
  if (!token_count) return nullptr;
  Ref total = Ref::steal(total_seconds(token_count.get(), tokens != 0, rate.get(), count_objects));
  if (!total) return nullptr;
  Ref seconds = Ref::steal(PyNumber_Float(total.get()));
  if (!seconds) return nullptr;
  Ref syllables_per_second = Ref::steal(PyNumber_Float(rate.get()));
  if (!syllables_per_second) return nullptr;

  PyObject* fields[] = {seconds.get(),
                        token_count.get(),
                        style_id,
                        syllables_per_second.get(),
                        punctuation_counts.get(),
                        g(G::DURATION_METHOD),
                        Py_True};
  return call_keywords(g(G::DurationEstimate),
                       APT_NAMES("seconds", "token_count", "style_id", "syllables_per_second",
                                 "punctuation_counts", "method", "estimated"),
                       fields);
}

}  // namespace

PyObject* native__terminal_count(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUseHost;
  Mask mask;
  const int read = read_mask(args[1], static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), mask);
  if (read <= 0) return read == 0 ? kUseHost : nullptr;
  const std::size_t count = visit_text(text, [&](auto view) { return core::terminal_count(view, mask); });
  if (PyErr_Occurred()) return nullptr;
  return PyLong_FromSize_t(count);
}

PyObject* native_estimate_vietnamese_duration(PyObject* const* args) {
  PyObject* subject = args[0];
  const int is_span = PyObject_IsInstance(subject, g(G::TextSpan));
  if (is_span < 0) return nullptr;
  Ref text;
  Ref boundary;
  if (is_span) {
    text = Ref::steal(PyObject_GetAttr(subject, APT_STR("text")));
    if (!text) return nullptr;
    boundary = Ref::steal(PyObject_GetAttr(subject, APT_STR("boundary_after")));
    if (!boundary) return nullptr;
  } else {
    text = Ref::borrow(subject);
    boundary = Ref::borrow(state().boundary_end);
  }
  if (!is_text(text.get())) return kUseHost;
  return visit_text(text.get(),
                    [&](auto view) { return estimate(view, boundary.get(), is_span != 0, args[1]); });
}

}  // namespace apt
