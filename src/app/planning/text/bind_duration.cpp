#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "derived.hpp"
#include "duration.hpp"
#include "native_bodies.hpp"
#include "primitives.hpp"
#include "protected.hpp"

namespace apt {

namespace {

constexpr int kPauseKinds = 6;

// The pause kinds, in the order of punctuation_counts: the keys of
// PAUSE_SECONDS as bound at import (strong references, read once).  Null when
// that dict is not six str keys (the Python body then serves every estimate).
PyObject* const* pause_kinds() {
  static PyObject* kinds[kPauseKinds] = {};
  static int ready = 0;  // 0 not read, 1 read, -1 unusable
  if (ready == 0) {
    ready = -1;
    PyObject* pauses = at_import(Name::PAUSE_SECONDS);
    if (PyDict_CheckExact(pauses) && PyDict_GET_SIZE(pauses) == kPauseKinds) {
      Py_ssize_t pos = 0;
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      int i = 0;
      bool ok = true;
      while (PyDict_Next(pauses, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) ok = false;
        kinds[i++] = Py_NewRef(key);
      }
      if (ok) ready = 1;
    }
  }
  return ready == 1 ? kinds : nullptr;
}

// The data constants of an estimate as bound now (strong references for the
// call).
struct Constants {
  std::shared_ptr<const core::SegmentationTables> tables;  // the terminal count's word lists
  Ref rates;
  Ref pauses;
  Ref minimum;
  Ref rounding;
};

bool is_decimal(PyObject* o) {
  return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(at_import(Name::Decimal));
}

// Whether `d` is an exact dict whose values are exact Decimals and whose keys
// are exact strs or (with `styles`) VoiceStyle members.  Cached per dict
// object and version.
struct DictKind {
  bool ok;
};

bool dict_of_decimals(PyObject* d, bool styles, Derived<DictKind>& cache, bool& error) {
  if (!PyDict_CheckExact(d)) return false;
  const auto build = [styles](const std::array<PyObject*, 1>& values) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool ok = true;
    const auto* style_type = reinterpret_cast<PyTypeObject*>(at_import(Name::VoiceStyle));
    while (ok && PyDict_Next(values[0], &pos, &key, &value))
      ok = is_decimal(value) && (PyUnicode_CheckExact(key) || (styles && Py_TYPE(key) == style_type));
    return std::make_shared<const DictKind>(DictKind{ok});
  };
  const auto table = cache.get({d}, build, error);
  return table && table->ok;
}

// 1 with `out` read, 0 when one is not of its kind or unbound (Python body),
// -1 on error.
int read_constants(Constants& out) {
  out.rates = current_binding(APT_STR("STYLE_RATES"));
  out.pauses = current_binding(APT_STR("PAUSE_SECONDS"));
  out.minimum = current_binding(APT_STR("MINIMUM_SECTION_SECONDS"));
  out.rounding = current_binding(APT_STR("ROUNDING_SECONDS"));
  if (!out.rates || !out.pauses || !out.minimum || !out.rounding) return PyErr_Occurred() ? -1 : 0;
  if (!is_decimal(out.minimum.get()) || !is_decimal(out.rounding.get())) return 0;
  static auto* rates_kind = new Derived<DictKind>();
  static auto* pauses_kind = new Derived<DictKind>();
  bool error = false;
  if (!dict_of_decimals(out.rates.get(), true, *rates_kind, error)) return error ? -1 : 0;
  if (!dict_of_decimals(out.pauses.get(), false, *pauses_kind, error)) return error ? -1 : 0;
  return current_segmentation_tables(out.tables);
}

// 1 when `boundary == member`, 0 when not, -1 on error (as `==` evaluates).
int equals(PyObject* boundary, PyObject* member) {
  Ref result = Ref::steal(PyObject_RichCompare(boundary, member, Py_EQ));
  if (!result) return -1;
  return PyObject_IsTrue(result.get());
}

// The seconds of the estimate, computed with the host's objects and operators
// in the calling thread's decimal context, step by step as the Python body
// does: the rate and pause values are whatever the dicts hold now.
PyObject* total_seconds(const Constants& constants, PyObject* token_count, bool has_tokens, PyObject* rate,
                        PyObject* const* counts) {
  Ref speaking;
  if (has_tokens) {
    Ref tokens = Ref::steal(PyObject_CallOneArg(at_import(Name::Decimal), token_count));
    if (!tokens) return nullptr;
    speaking = Ref::steal(PyNumber_TrueDivide(tokens.get(), rate));
  } else {
    speaking = Ref::steal(PyObject_CallOneArg(at_import(Name::Decimal), APT_STR("0")));
  }
  if (!speaking) return nullptr;

  // sum(PAUSE_SECONDS[kind] * count for ...): the int 0, then one product at a time.
  Ref pauses = Ref::steal(PyLong_FromLong(0));
  if (!pauses) return nullptr;
  for (int i = 0; i < kPauseKinds; ++i) {
    Ref value = Ref::steal(PyObject_GetItem(constants.pauses.get(), pause_kinds()[i]));
    if (!value) return nullptr;
    Ref product = Ref::steal(PyNumber_Multiply(value.get(), counts[i]));
    if (!product) return nullptr;
    pauses = Ref::steal(PyNumber_Add(pauses.get(), product.get()));
    if (!pauses) return nullptr;
  }
  Ref total = Ref::steal(PyNumber_Add(speaking.get(), pauses.get()));
  if (!total) return nullptr;

  PyObject* minimum = constants.minimum.get();
  Ref below = Ref::steal(PyObject_RichCompare(minimum, total.get(), Py_GT));
  if (!below) return nullptr;
  const int raise = PyObject_IsTrue(below.get());
  if (raise < 0) return nullptr;
  if (raise) total = Ref::borrow(minimum);

  // total.quantize(ROUNDING_SECONDS, rounding=ROUND_HALF_UP)
  PyObject* call[] = {total.get(), constants.rounding.get(), at_import(Name::ROUND_HALF_UP)};
  return PyObject_VectorcallMethod(APT_STR("quantize"), call, 2, APT_NAMES("rounding"));
}

// ---------------------------------------------------------------------------
// The default decimal context, without the host's arithmetic.  The rate,
// pauses and floor must be Decimals written with exactly two places (as the
// module defines them), the rounding step 0.01 (any other value, or any other
// context, takes the host's arithmetic above), and the context must round as
// the default one does; see core::default_context_seconds for why the result
// and the signals are then the host's.

// The hundredths of the last Decimal object seen in one place (a strong
// reference, so that its address stays that object's); -1 when it is not
// written with two places.
struct ParsedDecimal {
  Ref seen;
  long hundredths = -1;
};

// The hundredths of an exact Decimal whose str() is digits, ".", two digits
// (at most 6 digits before the point): 1 with `out` set, 0 when not, -1 on
// error.
int two_places(PyObject* value, ParsedDecimal& slot, std::uint32_t& out) {
  if (value != slot.seen.get()) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return -1;
    long hundredths = -1;
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_Check(text.get()) ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (chars == nullptr && PyErr_Occurred()) return -1;
    if (chars != nullptr && size >= 4 && size <= 9 && chars[size - 3] == '.') {
      long parsed = 0;
      bool digits = true;
      for (Py_ssize_t i = 0; i < size && digits; ++i) {
        if (i == size - 3) continue;
        digits = chars[i] >= '0' && chars[i] <= '9';
        parsed = parsed * 10 + (chars[i] - '0');
      }
      if (digits) hundredths = parsed;
    }
    slot.seen = Ref::borrow(value);
    slot.hundredths = hundredths;
  }
  if (slot.hundredths < 0) return 0;
  out = static_cast<std::uint32_t>(slot.hundredths);
  return 1;
}

// The parts of the host's decimal module the check needs, found once.
struct DecimalModule {
  PyObject* getcontext = nullptr;
  PyObject* inexact = nullptr;
  PyObject* rounded = nullptr;
  int ready = 0;  // 0 not yet looked up, 1 usable, -1 not usable
};

DecimalModule& decimal_module() {
  static DecimalModule m;
  if (m.ready != 0) return m;
  m.ready = -1;
  Ref module = Ref::steal(PyImport_ImportModule("decimal"));
  if (!module) {
    PyErr_Clear();
    return m;
  }
  Ref decimal = Ref::steal(PyObject_GetAttrString(module.get(), "Decimal"));
  m.getcontext = PyObject_GetAttrString(module.get(), "getcontext");
  m.inexact = PyObject_GetAttrString(module.get(), "Inexact");
  m.rounded = PyObject_GetAttrString(module.get(), "Rounded");
  if (decimal.get() == at_import(Name::Decimal) && m.getcontext && m.inexact && m.rounded) m.ready = 1;
  PyErr_Clear();
  return m;
}

// 1 when `o` is an int equal to `value` (compare 0), at least it (compare 1)
// or at most it (compare -1); 0 otherwise; -1 on error.
int int_matches(PyObject* o, long long value, int compare) {
  if (!PyLong_Check(o)) return 0;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) return -1;
  if (overflow != 0) return compare != 0 && overflow == compare;
  return compare == 0 ? v == value : compare > 0 ? v >= value : v <= value;
}

// The current context, when it rounds as the default context does for this
// computation: 28 digits, half-even, exponent limits far away, and no trap on
// Inexact or Rounded (nothing else can be signalled).  Null without error
// when it does not.
PyObject* default_like_context(const DecimalModule& m) {
  Ref context = Ref::steal(PyObject_CallNoArgs(m.getcontext));
  if (!context) return nullptr;
  struct Check {
    PyObject* name;
    long long value;
    int compare;
  };
  const Check checks[] = {{APT_STR("prec"), 28, 0}, {APT_STR("Emax"), 100, 1}, {APT_STR("Emin"), -100, -1}};
  for (const Check& check : checks) {
    Ref value = Ref::steal(PyObject_GetAttr(context.get(), check.name));
    if (!value) return nullptr;
    const int ok = int_matches(value.get(), check.value, check.compare);
    if (ok <= 0) return nullptr;
  }
  Ref rounding = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("rounding")));
  if (!rounding) return nullptr;
  if (!PyUnicode_Check(rounding.get()) ||
      PyUnicode_CompareWithASCIIString(rounding.get(), "ROUND_HALF_EVEN") != 0)
    return nullptr;
  Ref traps = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("traps")));
  if (!traps) return nullptr;
  for (PyObject* signal : {m.inexact, m.rounded}) {
    Ref trapped = Ref::steal(PyObject_GetItem(traps.get(), signal));
    if (!trapped) return nullptr;
    const int on = PyObject_IsTrue(trapped.get());
    if (on != 0) return nullptr;
  }
  return context.release();
}

// The seconds and the rate as floats, computed natively when the values and
// the context allow it: 1 done, 0 not applicable, -1 error.
int fast_seconds(const Constants& constants, std::size_t tokens, PyObject* rate,
                 const std::size_t (&values)[kPauseKinds], Ref& seconds, Ref& syllables_per_second) {
  DecimalModule& m = decimal_module();
  if (m.ready != 1 || !is_decimal(rate)) return 0;
  // Slots of the last objects seen: a few rates (one per voice style), each
  // pause kind, the floor and the rounding step.
  static auto* rate_slots = new ParsedDecimal[4];
  static unsigned next_rate_slot = 0;
  static auto* pause_slots = new ParsedDecimal[kPauseKinds];
  static auto* minimum_slot = new ParsedDecimal();
  static auto* rounding_slot = new ParsedDecimal();

  ParsedDecimal* rate_slot = nullptr;
  for (int i = 0; i < 4 && rate_slot == nullptr; ++i)
    if (rate_slots[i].seen.get() == rate) rate_slot = &rate_slots[i];
  if (rate_slot == nullptr) rate_slot = &rate_slots[next_rate_slot++ % 4];
  std::uint32_t rate_hundredths = 0;
  int ok = two_places(rate, *rate_slot, rate_hundredths);
  if (ok <= 0) return ok;

  std::uint32_t pause_hundredths[kPauseKinds];
  std::uint64_t counts[kPauseKinds];
  for (int i = 0; i < kPauseKinds; ++i) {
    PyObject* value = PyDict_GetItemWithError(constants.pauses.get(), pause_kinds()[i]);  // borrowed
    if (value == nullptr) return PyErr_Occurred() ? -1 : 0;
    ok = two_places(value, pause_slots[i], pause_hundredths[i]);
    if (ok <= 0) return ok;
    counts[i] = values[i];
  }
  std::uint32_t minimum_hundredths = 0;
  std::uint32_t rounding_hundredths = 0;
  ok = two_places(constants.minimum.get(), *minimum_slot, minimum_hundredths);
  if (ok <= 0) return ok;
  ok = two_places(constants.rounding.get(), *rounding_slot, rounding_hundredths);
  if (ok <= 0) return ok;
  if (rounding_hundredths != 1) return 0;

  core::DefaultContextSeconds result;
  if (!core::default_context_seconds(tokens, rate_hundredths, pause_hundredths, counts, minimum_hundredths,
                                     result))
    return 0;

  Ref context = Ref::steal(default_like_context(m));
  if (!context) return PyErr_Occurred() ? -1 : 0;
  if (result.inexact) {
    Ref flags = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("flags")));
    if (!flags || PyObject_SetItem(flags.get(), m.inexact, Py_True) < 0 ||
        PyObject_SetItem(flags.get(), m.rounded, Py_True) < 0)
      return -1;
  }
  // k / 100 and the rate: IEEE division of exact operands is correctly
  // rounded, as the host's float() of the decimal string is.
  seconds = Ref::steal(PyFloat_FromDouble(static_cast<double>(result.hundredths) / 100.0));
  syllables_per_second = Ref::steal(PyFloat_FromDouble(static_cast<double>(rate_hundredths) / 100.0));
  return seconds && syllables_per_second ? 1 : -1;
}

// The counts of the estimate: a scan of the text alone, without the
// interpreter lock on long texts (the call holds the str; the mask is ours).
struct Counts {
  std::size_t tokens = 0;
  core::PauseCounts pauses;
};

template <class C>
Counts count_text(Text<C> text, const core::SegmentationTables& tables) {
  Unlocked scope(text.size);
  Poll poll;
  std::vector<std::uint8_t> mask_bytes;
  core::protected_mask(text, mask_bytes);
  const Mask mask{mask_bytes.data(), mask_bytes.size()};
  Counts counts;
  counts.tokens = core::token_count(text);
  counts.pauses = core::pause_counts(text, mask, poll, tables);
  return counts;
}

PyObject* estimate(const Constants& constants, PyObject* text, PyObject* boundary, bool is_span,
                   PyObject* style_id) {
  const Counts scanned = visit_text(text, [&](auto view) { return count_text(view, *constants.tables); });

  Ref rate = Ref::steal(PyObject_GetItem(constants.rates.get(), style_id));
  if (!rate) return nullptr;

  const std::size_t tokens = scanned.tokens;
  const core::PauseCounts& pauses = scanned.pauses;

  int line_break = 0;
  int paragraph_break = 0;
  if (is_span) {  // a plain string has TextBoundary.end, which equals neither
    line_break = equals(boundary, at_import(Member::boundary_line_break));
    if (line_break < 0) return nullptr;
    paragraph_break = equals(boundary, at_import(Member::boundary_paragraph_break));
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
    if (!counts[i] || PyDict_SetItem(punctuation_counts.get(), pause_kinds()[i], counts[i].get()) < 0)
      return nullptr;
    count_objects[i] = counts[i].get();
  }

  Ref token_count = Ref::steal(PyLong_FromSize_t(tokens));
  if (!token_count) return nullptr;
  Ref seconds;
  Ref syllables_per_second;
  const int fast = fast_seconds(constants, tokens, rate.get(), values, seconds, syllables_per_second);
  if (fast < 0) return nullptr;
  if (fast == 0) {
    Ref total =
        Ref::steal(total_seconds(constants, token_count.get(), tokens != 0, rate.get(), count_objects));
    if (!total) return nullptr;
    seconds = Ref::steal(PyNumber_Float(total.get()));
    if (!seconds) return nullptr;
    syllables_per_second = Ref::steal(PyNumber_Float(rate.get()));
    if (!syllables_per_second) return nullptr;
  }

  PyObject* fields[] = {seconds.get(),
                        token_count.get(),
                        style_id,
                        syllables_per_second.get(),
                        punctuation_counts.get(),
                        at_import(Name::DURATION_METHOD),
                        Py_True};
  return call_keywords(at_import(Name::DurationEstimate),
                       APT_NAMES("seconds", "token_count", "style_id", "syllables_per_second",
                                 "punctuation_counts", "method", "estimated"),
                       fields);
}

}  // namespace

PyObject* native__terminal_count(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  Mask mask;
  // Exported while it is read: host code run at a poll cannot resize it.
  Buffer exported;
  std::shared_ptr<const core::SegmentationTables> tables;  // the call's snapshot
  const int got = current_segmentation_tables(tables);
  if (got <= 0) return got == 0 ? kUsePython : nullptr;
  const int read = read_mask(args[1], static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), mask, exported);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  const std::size_t count = visit_text(text, [&](auto view_text) {
    Unlocked scope(view_text.size);
    Poll poll;
    return core::terminal_count(view_text, mask, poll, *tables);
  });
  return PyLong_FromSize_t(count);
}

PyObject* native_estimate_vietnamese_duration(PyObject* const* args) {
  PyObject* subject = args[0];
  // Without the boundary members the Python body serves (and fails where it
  // reads one).
  if (at_import(Member::boundary_end) == nullptr || at_import(Member::boundary_line_break) == nullptr ||
      at_import(Member::boundary_paragraph_break) == nullptr)
    return kUsePython;
  if (pause_kinds() == nullptr) return kUsePython;
  // The rates, pauses, floor and rounding step as bound now, of the kinds the
  // module defines them as.
  Constants constants;
  const int read = read_constants(constants);
  if (read <= 0) return read == 0 ? kUsePython : nullptr;
  // A TextSpan record or an exact str; anything else (a subclass of either,
  // whose attributes or instance check may run host code) takes the Python
  // path before anything of it is read.
  if (Py_TYPE(subject) == reinterpret_cast<PyTypeObject*>(at_import(Name::TextSpan))) {
    Ref text = Ref::steal(PyObject_GetAttr(subject, APT_STR("text")));
    if (!text) return nullptr;
    Ref boundary = Ref::steal(PyObject_GetAttr(subject, APT_STR("boundary_after")));
    if (!boundary) return nullptr;
    if (!is_text(text.get())) return kUsePython;
    return estimate(constants, text.get(), boundary.get(), true, args[1]);
  }
  if (!is_text(subject)) return kUsePython;
  return estimate(constants, subject, at_import(Member::boundary_end), false, args[1]);
}

}  // namespace apt
