#include <string>

#include "native_bodies.hpp"
#include "revision.hpp"

namespace apt {

namespace {

constexpr const char* kPreserveSummary = "Không chỉnh sửa; giữ nguyên tuyệt đối kịch bản.";
constexpr const char* kRewriteSummary =
    "Planner cục bộ không viết lại nội dung; cần cấu hình AI provider để thực hiện chế độ chỉnh sửa này.";
constexpr const char* kNormalizedPrefix =
    "Chỉ áp dụng chuẩn hóa ngôn ngữ xác định, không đổi từ ngữ hoặc ý nghĩa (";
constexpr const char* kNothingSummary = "Không phát hiện thay đổi ngôn ngữ an toàn; giữ nguyên kịch bản.";

// The result string of a revision: `base` itself when nothing changed, else
// a new str of the narrowest storage, written straight from the revision.
template <class C>
PyObject* result_string(PyObject* base, const core::Revision<C>& revision) {
  if (!revision.changed()) return Py_NewRef(base);
  Py_UCS4 widest;
  if (revision.may_narrow()) {
    Unlocked scope(revision.text().size);
    widest = revision.max_code_point();
  } else {
    // Every code point outside ASCII of `base` is still there.
    widest = PyUnicode_MAX_CHAR_VALUE(base);
  }
  const std::size_t length = revision.length();
  Ref out = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), widest));
  if (!out) return nullptr;
  const int kind = PyUnicode_KIND(out.get());
  void* data = PyUnicode_DATA(out.get());
  {
    // Nobody else sees the new string yet.
    Unlocked scope(length);
    switch (kind) {
      case PyUnicode_1BYTE_KIND:
        revision.write(static_cast<Py_UCS1*>(data));
        break;
      case PyUnicode_2BYTE_KIND:
        revision.write(static_cast<Py_UCS2*>(data));
        break;
      default:
        revision.write(static_cast<Py_UCS4*>(data));
        break;
    }
  }
  return out.release();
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
  if (!changes || summary == nullptr) return nullptr;
  return new_result(text, text, permission, summary, changes.get());
}

// 1 when `permission` equals one of the members, 0 when none, -1 on error.
int equals_any(PyObject* permission, std::initializer_list<PyObject*> members) {
  for (PyObject* member : members) {
    const int eq = PyObject_RichCompareBool(permission, member, Py_EQ);
    if (eq != 0) return eq;
  }
  return 0;
}

}  // namespace

PyObject* native__change(PyObject* const* args) {
  PyObject* changes = args[0];
  PyObject* kind = args[1];
  PyObject* count = args[2];
  if (!PyList_CheckExact(changes) || !PyLong_CheckExact(count)) return kUsePython;
  int overflow = 0;
  if (PyLong_AsLongAndOverflow(count, &overflow) == 0 && overflow == 0) Py_RETURN_NONE;
  Ref change = Ref::steal(new_change(kind, count));
  if (!change || PyList_Append(changes, change.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* native__normalize_punctuation_spacing(PyObject* const* args) {
  PyObject* text = args[0];
  if (!is_text(text)) return kUsePython;
  std::size_t count = 0;
  Ref revised = Ref::steal(visit_text(text, [&](auto view) -> PyObject* {
    core::Revision revision(view);
    {
      Unlocked scope(view.size);
      count = core::punctuation_spacing(revision);
    }
    return result_string(text, revision);
  }));
  if (!revised) return nullptr;
  Ref count_obj = Ref::steal(PyLong_FromSize_t(count));
  if (!count_obj) return nullptr;
  return PyTuple_Pack(2, revised.get(), count_obj.get());
}

PyObject* native_revise_script(PyObject* const* args) {
  PyObject* text = args[0];
  PyObject* permission = args[1];
  if (!is_text(text)) return kUsePython;
  // A contract without one of the members: the Python body reports it as the
  // Python body does.
  if (at_import(Member::permission_preserve_exactly) == nullptr ||
      at_import(Member::permission_improve_without_changing_meaning) == nullptr ||
      at_import(Member::permission_freely_rewrite) == nullptr)
    return kUsePython;
  // The "encode as UTF-8" check: the scan runs without the lock; the host's
  // codec words the error.
  const bool surrogate = visit_text(text, [](auto view) {
    Unlocked scope(view.size);
    return core::has_surrogate(view);
  });
  if (surrogate && !check_utf8(text)) return nullptr;

  int eq = equals_any(permission, {at_import(Member::permission_preserve_exactly)});
  if (eq < 0) return nullptr;
  if (eq) return unchanged_result(text, permission, APT_STR(kPreserveSummary));
  eq = equals_any(permission, {at_import(Member::permission_improve_without_changing_meaning),
                               at_import(Member::permission_freely_rewrite)});
  if (eq < 0) return nullptr;
  if (eq) return unchanged_result(text, permission, APT_STR(kRewriteSummary));

  // Deterministic normalisation.  A text without any code point that NFC
  // may touch is in NFC already.
  Ref nfc = Ref::borrow(text);
  bool nfc_changed = false;
  const bool may_change = visit_text(text, [](auto view) {
    Unlocked scope(view.size);
    return core::may_change_under_nfc(view);
  });
  if (may_change) {
    std::u32string normalized;
    nfc_changed = visit_text(text, [&](auto view) {
      Unlocked scope(view.size);
      return core::nfc(view, normalized);
    });
    if (nfc_changed) {
      nfc = Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, normalized.data(),
                                                 static_cast<Py_ssize_t>(normalized.size())));
      if (!nfc) return nullptr;
    }
  }

  core::ChainCounts counts;
  Ref revised = Ref::steal(visit_text(nfc.get(), [&](auto view) -> PyObject* {
    core::Revision revision(view);
    {
      Unlocked scope(view.size);
      counts = core::normalize_script(revision);
    }
    return result_string(nfc.get(), revision);
  }));
  if (!revised) return nullptr;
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

  Ref summary;
  if (details.empty()) {
    summary = Ref::borrow(APT_STR(kNothingSummary));
  } else {
    const std::string text_of_summary = kNormalizedPrefix + details + ").";
    summary = Ref::steal(PyUnicode_DecodeUTF8(text_of_summary.data(),
                                              static_cast<Py_ssize_t>(text_of_summary.size()), nullptr));
  }
  if (!summary) return nullptr;
  return new_result(text, revised.get(), permission, summary.get(), changes.get());
}

}  // namespace apt
