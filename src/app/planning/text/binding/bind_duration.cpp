// Native bodies of the duration estimate: _terminal_count and
// estimate_vietnamese_duration.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "binding/args.hpp"
#include "binding/cache.hpp"
#include "binding/native_bodies.hpp"
#include "core/duration.hpp"

namespace apt {

namespace {

constexpr int kPauseKinds = 6;

// The pause kinds, in the order of punctuation_counts: the keys the Python
// body writes into that dict and looks PAUSE_SECONDS up with, whatever the
// bound dict holds (a kind missing from it is the Python body's KeyError).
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

// The data constants of an estimate, in the order of Constants' references.
constexpr DataNames<6> kDurationData{
    Name::STYLE_RATES,      Name::PAUSE_SECONDS,   Name::MINIMUM_SECTION_SECONDS,
    Name::ROUNDING_SECONDS, Name::DURATION_METHOD, Name::ROUND_HALF_UP};

// The data constants of an estimate as bound now (strong references for the
// call).
struct Constants {
  std::shared_ptr<const core::SegmentationTables> tables;  // the terminal count's word lists
  std::shared_ptr<const core::LiteralTables> literals;     // the protected mask's characters
  Ref rates;
  Ref pauses;
  Ref minimum;
  Ref rounding;
  Ref method;   // DURATION_METHOD, passed to the record as it is bound
  Ref half_up;  // ROUND_HALF_UP: an exact str "ROUND_HALF_UP"
};

bool is_decimal(PyObject* o) {
  return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(at_import(Name::Decimal));
}

// Whether the decimal module's objects the native arithmetic signals with are
// those of the Decimal type the module was bound to.
bool decimal_module_matches() { return host(Host::decimal_Decimal) == at_import(Name::Decimal); }

// Whether `o` is a VoiceStyle member (hashed and compared as the str it is
// while the class is as at import, which the estimate checks first).
bool is_style(PyObject* o) {
  return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(at_import(Name::VoiceStyle));
}

// Whether `d` is an exact dict whose values are exact Decimals and whose keys
// are exact strs or (with `styles`) VoiceStyle members.  Cached per dict
// object and version.
struct DictKind {
  bool ok;
};

bool dict_of_decimals(PyObject* d, bool styles, TableCache<DictKind>& cache, bool& error) {
  if (!PyDict_CheckExact(d)) return false;
  const auto build = [styles](const std::array<PyObject*, 1>& values) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    bool ok = true;
    while (ok && PyDict_Next(values[0], &pos, &key, &value))
      ok = is_decimal(value) && (PyUnicode_CheckExact(key) || (styles && is_style(key)));
    return std::make_shared<const DictKind>(DictKind{ok});
  };
  const auto table = cache.get({d}, build, error);
  return table && table->ok;
}

// The constants as bound now, each of the kind the module defines it as;
// `python` when one is not (or is unbound).
Read read_constants(Constants& out) {
  std::array<Ref, kDurationData.size()> bound;
  const Read bound_now = current_bindings(kDurationData, bound);
  if (bound_now != Read::ok) return bound_now;
  auto& [rates, pauses, minimum, rounding, method, half_up] = bound;
  out.rates = std::move(rates);
  out.pauses = std::move(pauses);
  out.minimum = std::move(minimum);
  out.rounding = std::move(rounding);
  out.method = std::move(method);
  out.half_up = std::move(half_up);
  // The quantization's rounding: the arithmetic serves the one the module
  // binds (any equal str object); another rounding is the Python body's.
  if (!is_text(out.half_up.get()) ||
      PyUnicode_CompareWithASCIIString(out.half_up.get(), "ROUND_HALF_UP") != 0)
    return Read::python;
  if (!is_decimal(out.minimum.get()) || !is_decimal(out.rounding.get())) return Read::python;
  static auto* rates_kind = new TableCache<DictKind>();
  static auto* pauses_kind = new TableCache<DictKind>();
  bool error = false;
  if (!dict_of_decimals(out.rates.get(), true, *rates_kind, error)) return error ? Read::error : Read::python;
  if (!dict_of_decimals(out.pauses.get(), false, *pauses_kind, error))
    return error ? Read::error : Read::python;
  const Read got = current_segmentation_tables(out.tables);
  if (got != Read::ok) return got;
  return current_literal_tables(out.literals);
}

// ---------------------------------------------------------------------------
// The seconds, computed after the scan in one of two ways, each giving the
// host's result, flags and exceptions:
//
// - With the host's own Decimal operations, called on the same objects in the
//   same order as the Python body calls them (the quotient, each pause times
//   its count added to the integer 0 as sum() adds them, the total, the
//   comparison with the floor, quantize() with ROUND_HALF_UP, float()): for
//   every value, finite or not, in whatever context is current in the calling
//   thread, with its rounding, its flags and its traps.  Only exact Decimals
//   are taken (their operations run no code of the caller's).
//
// - Without them, in exact integer arithmetic, when the rate, pauses and floor
//   are non-negative Decimals written with at most two places (exponent 0, -1
//   or -2, as "2", "3.1" and "3.10"), the rounding step is a Decimal of
//   exponent 0, -1 or -2 (its value plays no part in the quantization) and
//   the decimal context current after the scan is an exact decimal.Context
//   that rounds as the default one does: see core::default_context_seconds
//   for why the result and the signals are then the host's.  It serves the
//   constants as the module defines them, in the default context, at a
//   fraction of the cost of the host's operations.

// The last Decimal object seen in one place (a strong reference, so that its
// address stays that object's) and what its str() says; `places` is -1 when
// it is not digits (at most 6), optionally "." and one or two digits.
struct ParsedDecimal {
  Ref seen;
  bool negative = false;
  int places = -1;
  std::uint32_t hundredths = 0;
};

// The hundredths and exponent of an exact Decimal with at most two places;
// `python` for any other value.  A sign is taken only `signed_ok`.
Read at_most_two_places(PyObject* value, ParsedDecimal& slot, bool signed_ok, core::Hundredths& out) {
  if (value != slot.seen.get()) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return Read::error;
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_Check(text.get()) ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (chars == nullptr && PyErr_Occurred()) return Read::error;
    slot.seen = Ref::borrow(value);
    slot.places = -1;
    if (chars == nullptr) return Read::python;
    Py_ssize_t i = 0;
    slot.negative = size > 0 && chars[0] == '-';
    if (slot.negative) ++i;
    std::uint32_t whole = 0;
    Py_ssize_t digits = 0;
    for (; i < size && chars[i] >= '0' && chars[i] <= '9' && digits <= 6; ++i, ++digits)
      whole = whole * 10 + static_cast<std::uint32_t>(chars[i] - '0');
    if (digits == 0 || digits > 6) return Read::python;
    std::uint32_t fraction = 0;
    int places = 0;
    if (i < size && chars[i] == '.') {
      for (++i; i < size && chars[i] >= '0' && chars[i] <= '9' && places <= 2; ++i, ++places)
        fraction = fraction * 10 + static_cast<std::uint32_t>(chars[i] - '0');
      if (places == 0 || places > 2) return Read::python;
    }
    if (i != size) return Read::python;
    slot.places = places;
    slot.hundredths = whole * 100 + fraction * (places == 1 ? 10 : places == 0 ? 100 : 1);
  }
  if (slot.places < 0 || (slot.negative && !signed_ok)) return Read::python;
  out.value = slot.hundredths;
  out.exponent = -slot.places;
  return Read::ok;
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
// Inexact or Rounded (nothing else can be signalled); `python` when it does
// not.  Only an exact decimal.Context is read: the attributes of a subclass
// may say other than what the host's arithmetic will use.
Read default_like_context(Ref& out) {
  Ref context = Ref::steal(PyObject_CallNoArgs(host(Host::decimal_getcontext)));
  if (!context) return Read::error;
  if (Py_TYPE(context.get()) != reinterpret_cast<PyTypeObject*>(host(Host::decimal_Context)))
    return Read::python;
  struct Check {
    PyObject* name;
    long long value;
    int compare;
  };
  const Check checks[] = {{APT_STR("prec"), 28, 0}, {APT_STR("Emax"), 100, 1}, {APT_STR("Emin"), -100, -1}};
  for (const Check& check : checks) {
    Ref value = Ref::steal(PyObject_GetAttr(context.get(), check.name));
    if (!value) return Read::error;
    const int ok = int_matches(value.get(), check.value, check.compare);
    if (ok <= 0) return ok < 0 ? Read::error : Read::python;
  }
  Ref rounding = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("rounding")));
  if (!rounding) return Read::error;
  if (!PyUnicode_Check(rounding.get()) ||
      PyUnicode_CompareWithASCIIString(rounding.get(), "ROUND_HALF_EVEN") != 0)
    return Read::python;
  Ref traps = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("traps")));
  if (!traps) return Read::error;
  for (PyObject* signal : {host(Host::decimal_Inexact), host(Host::decimal_Rounded)}) {
    Ref trapped = Ref::steal(PyObject_GetItem(traps.get(), signal));
    if (!trapped) return Read::error;
    const int on = PyObject_IsTrue(trapped.get());
    if (on != 0) return on < 0 ? Read::error : Read::python;
  }
  out = std::move(context);
  return Read::ok;
}

// What the computation of the seconds needs, read before the scan.
struct Arithmetic {
  // The objects, held for the call.
  Ref rate;
  Ref pauses[kPauseKinds];
  // Whether the integer arithmetic may serve, and its values.
  bool exact_integers = false;
  core::Hundredths rate_hundredths;
  core::Hundredths pause_hundredths[kPauseKinds];
  core::Hundredths minimum;
  int rounding_exponent = -2;
};

// The values for the integer arithmetic; `python` when they
// are not of the shapes it serves.
Read read_hundredths(const Constants& constants, Arithmetic& out) {
  if (!decimal_module_matches()) return Read::python;
  // Slots of the last objects seen: a few rates (one per voice style), each
  // pause kind, the floor and the rounding step.
  static auto* rate_slots = new ParsedDecimal[4];
  static unsigned next_rate_slot = 0;
  static auto* pause_slots = new ParsedDecimal[kPauseKinds];
  static auto* minimum_slot = new ParsedDecimal();
  static auto* rounding_slot = new ParsedDecimal();

  PyObject* rate = out.rate.get();
  ParsedDecimal* rate_slot = nullptr;
  for (int i = 0; i < 4 && rate_slot == nullptr; ++i)
    if (rate_slots[i].seen.get() == rate) rate_slot = &rate_slots[i];
  if (rate_slot == nullptr) rate_slot = &rate_slots[next_rate_slot++ % 4];
  Read got = at_most_two_places(rate, *rate_slot, false, out.rate_hundredths);
  for (int i = 0; i < kPauseKinds && got == Read::ok; ++i)
    got = at_most_two_places(out.pauses[i].get(), pause_slots[i], false, out.pause_hundredths[i]);
  if (got == Read::ok) got = at_most_two_places(constants.minimum.get(), *minimum_slot, false, out.minimum);
  // The quantization reads only the step's exponent: its sign and digits
  // play no part.
  core::Hundredths rounding;
  if (got == Read::ok) got = at_most_two_places(constants.rounding.get(), *rounding_slot, true, rounding);
  if (got != Read::ok) return got;
  out.rounding_exponent = rounding.exponent;
  return Read::ok;
}

Read read_arithmetic(const Constants& constants, PyObject* rate, Arithmetic& out) {
  if (!is_decimal(rate)) return Read::python;
  out.rate = Ref::borrow(rate);
  for (int i = 0; i < kPauseKinds; ++i) {
    // A kind missing from the dict is the Python body's KeyError.  The dict
    // holds exact str keys only (read_constants), so the lookup runs no host
    // code.
    PyObject* value = PyDict_GetItemWithError(constants.pauses.get(), pause_kind(i));  // borrowed
    if (value == nullptr) return PyErr_Occurred() ? Read::error : Read::python;
    out.pauses[i] = Ref::borrow(value);
  }
  const Read got = read_hundredths(constants, out);
  if (got == Read::error) return got;
  out.exact_integers = got == Read::ok;
  return Read::ok;
}

// The quantized total by the host's operations, as a new object; nullptr
// with the host's exception set (a trapped signal among them).
Ref host_seconds(const Constants& constants, const Arithmetic& arithmetic, PyObject* tokens,
                 PyObject* const (&counts)[kPauseKinds]) {
  Ref speaking;
  if (PyObject_IsTrue(tokens) == 1) {
    // Decimal(token_count) / rate, as token_count / rate: a Decimal operation
    // converts an int operand exactly, as Decimal() does.
    speaking = Ref::steal(PyNumber_TrueDivide(tokens, arithmetic.rate.get()));
  } else {
    speaking = Ref::steal(PyObject_CallOneArg(at_import(Name::Decimal), APT_STR("0")));
  }
  if (!speaking) return {};
  // sum(PAUSE_SECONDS[kind] * count for ...), from the integer 0.
  Ref pauses = Ref::steal(PyLong_FromLong(0));
  for (int i = 0; i < kPauseKinds && pauses; ++i) {
    Ref product = Ref::steal(PyNumber_Multiply(arithmetic.pauses[i].get(), counts[i]));
    pauses = product ? Ref::steal(PyNumber_Add(pauses.get(), product.get())) : Ref();
  }
  if (!pauses) return {};
  Ref total = Ref::steal(PyNumber_Add(speaking.get(), pauses.get()));
  if (!total) return {};
  const int below = PyObject_RichCompareBool(constants.minimum.get(), total.get(), Py_GT);
  if (below < 0) return {};
  if (below != 0) total = Ref::borrow(constants.minimum.get());
  // total.quantize(ROUNDING_SECONDS, rounding=ROUND_HALF_UP), the rounding
  // passed by position.
  PyObject* args[] = {total.get(), constants.rounding.get(), constants.half_up.get()};
  return Ref::steal(PyObject_VectorcallMethod(APT_STR("quantize"), args, 3, nullptr));
}

// The float seconds by the integer arithmetic, in the context current now
// (which receives the signals); nullptr with an exception set; `served` false
// (nothing done) when that context does not round as the default one or the
// counts exceed the bounds it covers.
Ref integer_seconds(const Arithmetic& arithmetic, std::uint64_t tokens,
                    const std::uint64_t (&counts)[kPauseKinds], bool& served) {
  served = false;
  Ref context;
  const Read got = default_like_context(context);
  if (got != Read::ok) {
    served = got == Read::error;
    return {};
  }
  core::DefaultContextSeconds seconds;
  served = core::default_context_seconds(tokens, arithmetic.rate_hundredths, arithmetic.pause_hundredths,
                                         counts, arithmetic.minimum, arithmetic.rounding_exponent, seconds);
  if (!served) return {};
  if (seconds.inexact || seconds.rounded) {
    Ref flags = Ref::steal(PyObject_GetAttr(context.get(), APT_STR("flags")));
    if (!flags ||
        (seconds.inexact && PyObject_SetItem(flags.get(), host(Host::decimal_Inexact), Py_True) < 0) ||
        (seconds.rounded && PyObject_SetItem(flags.get(), host(Host::decimal_Rounded), Py_True) < 0))
      return {};
  }
  // k / 100, correctly rounded as float() of the quantized Decimal is.
  return Ref::steal(PyFloat_FromDouble(static_cast<double>(seconds.hundredths) / 100.0));
}

PyObject* estimate(const Constants& constants, const Arithmetic& arithmetic, PyObject* text,
                   PyObject* boundary, PyObject* style_id) {
  // A scan of the text alone, without the interpreter lock on long texts (the
  // call holds the str; the mask is the scan's own).
  const core::TextCounts scanned = visit_text(text, [&](auto view) {
    Unlocked scope(view.size);
    return core::count_text(view, *constants.tables, *constants.literals);
  });
  const core::PauseCounts& pauses = scanned.pauses;
  const std::uint64_t values[kPauseKinds] = {
      pauses.comma,
      pauses.clause,
      pauses.dash,
      pauses.terminal,
      boundary == at_import(Member::boundary_line_break) ? 1u : 0u,
      boundary == at_import(Member::boundary_paragraph_break) ? 1u : 0u};
  Ref punctuation_counts = Ref::steal(PyDict_New());
  if (!punctuation_counts) return nullptr;
  Ref counts[kPauseKinds];
  PyObject* count_objects[kPauseKinds];
  for (int i = 0; i < kPauseKinds; ++i) {
    counts[i] = Ref::steal(PyLong_FromUnsignedLongLong(values[i]));
    if (!counts[i] || PyDict_SetItem(punctuation_counts.get(), pause_kind(i), counts[i].get()) < 0)
      return nullptr;
    count_objects[i] = counts[i].get();
  }
  Ref token_count = Ref::steal(PyLong_FromSize_t(scanned.tokens));
  if (!token_count) return nullptr;
  bool served = false;
  Ref total;
  if (arithmetic.exact_integers) {
    total = integer_seconds(arithmetic, scanned.tokens, values, served);
    if (served && !total) return nullptr;
  }
  if (!served) {
    Ref seconds = host_seconds(constants, arithmetic, token_count.get(), count_objects);
    if (!seconds) return nullptr;
    total = Ref::steal(PyNumber_Float(seconds.get()));
    if (!total) return nullptr;
  }
  // float(rate); in hundredths, an IEEE division of exact operands, correctly
  // rounded as the host's float() of the decimal string is.
  Ref rate =
      Ref::steal(served && arithmetic.exact_integers
                     ? PyFloat_FromDouble(static_cast<double>(arithmetic.rate_hundredths.value) / 100.0)
                     : PyNumber_Float(arithmetic.rate.get()));
  if (!rate) return nullptr;
  PyObject* fields[] = {total.get(), token_count.get(),        style_id,
                        rate.get(),  punctuation_counts.get(), constants.method.get(),
                        Py_True};
  return call_keywords(at_import(Name::DurationEstimate),
                       APT_NAMES("seconds", "token_count", "style_id", "syllables_per_second",
                                 "punctuation_counts", "method", "estimated"),
                       fields);
}

// The text and boundary of the estimate's subject: an exact TextSpan record
// (whose attributes run no code of the caller's) holding an exact str and a
// TextBoundary member, or an exact str (boundary TextBoundary.end).  Anything
// else, a subclass of either included, is the Python body's before anything
// of it is read.
Read read_subject(PyObject* subject, Ref& text, Ref& boundary) {
  if (Py_TYPE(subject) != reinterpret_cast<PyTypeObject*>(at_import(Name::TextSpan))) {
    if (!is_text(subject)) return Read::python;
    text = Ref::borrow(subject);
    boundary = Ref::borrow(at_import(Member::boundary_end));
    return Read::ok;
  }
  text = Ref::steal(PyObject_GetAttr(subject, APT_STR("text")));
  if (text) boundary = Ref::steal(PyObject_GetAttr(subject, APT_STR("boundary_after")));
  if (!text || !boundary) {
    // A record made without the field: the Python body raises the error.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Read::error;
    PyErr_Clear();
    return Read::python;
  }
  if (!is_text(text.get())) return Read::python;
  if (Py_TYPE(boundary.get()) != Py_TYPE(at_import(Member::boundary_end))) return Read::python;
  return Read::ok;
}

}  // namespace

APT_CURRENT_DATA(_terminal_count, kSegmentationData);
PyObject* native__terminal_count(PyObject* const* args) {
  PyObject* text = args[0];
  APT_READ(arg::text(text));
  std::shared_ptr<const core::SegmentationTables> tables;  // the call's snapshot
  APT_READ(current_segmentation_tables(tables));
  Mask mask;
  ExportedBuffer exported;  // exported while it is read: host code run at a poll cannot resize it
  APT_READ(arg::mask(args[1], static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), mask, exported));
  const std::size_t count = visit_text(text, [&](auto view_text) {
    Unlocked scope(view_text.size);
    Poll poll;
    return core::terminal_count(view_text, mask, poll, *tables);
  });
  return PyLong_FromSize_t(count);
}

APT_CURRENT_DATA(estimate_vietnamese_duration, kDurationData, kSegmentationData, kLiteralData);
PyObject* native_estimate_vietnamese_duration(PyObject* const* args) {
  PyObject* style_id = args[1];
  // Without the boundary members the Python body serves (and fails where it
  // reads one).
  if (at_import(Member::boundary_end) == nullptr || at_import(Member::boundary_line_break) == nullptr ||
      at_import(Member::boundary_paragraph_break) == nullptr)
    return kUsePython;
  // The boundary is compared with members and the style looked up by hash
  // and comparison, as their classes did at import; the span's fields are
  // read as plain attributes.
  if (!class_as_at_import(Class::text_boundary) || !class_as_at_import(Class::voice_style) ||
      (Py_TYPE(args[0]) == reinterpret_cast<PyTypeObject*>(at_import(Name::TextSpan)) &&
       !class_as_at_import(Class::text_span)))
    return kUsePython;
  // The rates, pauses, floor and rounding step as bound now, of the kinds the
  // module defines them as.
  Constants constants;
  APT_READ(read_constants(constants));
  // A style the rates are looked up with: an exact str or a VoiceStyle
  // member hashed and compared as a str (the lookup runs no code of the
  // caller's).  An unknown one is the Python body's KeyError.
  if (!is_text(style_id) && !is_style(style_id)) return kUsePython;
  // Held for the call: whatever runs later may rebind or delete the entry.
  Ref rate = Ref::borrow(PyDict_GetItemWithError(constants.rates.get(), style_id));
  if (!rate) return PyErr_Occurred() ? nullptr : kUsePython;
  Arithmetic arithmetic;
  APT_READ(read_arithmetic(constants, rate.get(), arithmetic));
  Ref text;
  Ref boundary;
  APT_READ(read_subject(args[0], text, boundary));
  return estimate(constants, arithmetic, text.get(), boundary.get(), style_id);
}

}  // namespace apt
