// A text under revision: the edits of one step, their application, and the
// revision's two buffers and mask storage.  No Python here: the binding builds
// the records.
//
// Every step of the chain lists its edits first and only then writes its
// output, in the text's own storage width, so a step without edits costs one
// scan and no copy (a step whose edits outgrow a short list writes its output
// as they come instead: see Revision).  The edits of the last step that made
// any are kept pending: the binding writes them straight into the result
// string once it knows the result's length and widest code point.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/huge_pages.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"

namespace apt::core {

// Replace text[start:end] by `length` code points of a pool, from `offset`.
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct Edits {
  std::vector<Edit> list;
  std::u32string pool;  // replacement code points
  std::size_t removed = 0;
  std::size_t added = 0;

  bool empty() const { return list.empty(); }
  void clear() {
    list.clear();
    pool.clear();
    removed = added = 0;
  }
  void remove(std::size_t start, std::size_t end) {
    list.push_back({start, end, pool.size(), 0});
    removed += end - start;
  }
  void insert_space(std::size_t at) {
    list.push_back({at, at, pool.size(), 1});
    pool.push_back(' ');
    ++added;
  }
  template <class U>
  void replace(std::size_t start, std::size_t end, const U* with, std::size_t length) {
    list.push_back({start, end, pool.size(), length});
    for (std::size_t k = 0; k < length; ++k) pool.push_back(static_cast<char32_t>(with[k]));
    removed += end - start;
    added += length;
  }
};

// Applies `edits` (in text order, disjoint) to `text`, writing the result to
// `out`, which has room for text.size - removed + added code units of type K.
// K may be narrower than C when the caller knows every code point fits.
template <class C, class K>
void apply_edits(Text<C> text, const Edits& edits, K* out) {
  std::size_t from = 0;
  Poll poll;
  auto copy = [&](std::size_t start, std::size_t end) {
    // A stretch at a time, so that a signal is seen while a long text is copied.
    while (start < end) {
      const std::size_t stop = end - start > kPollStride ? start + kPollStride : end;
      if constexpr (sizeof(K) == sizeof(C)) {
        std::memcpy(out, text.data + start, (stop - start) * sizeof(C));
        out += stop - start;
      } else {
        for (std::size_t i = start; i < stop; ++i) *out++ = static_cast<K>(text.data[i]);
      }
      poll.step(stop - start);
      start = stop;
    }
  };
  for (const Edit& edit : edits.list) {
    copy(from, edit.start);
    for (std::size_t k = 0; k < edit.length; ++k) *out++ = static_cast<K>(edits.pool[edit.offset + k]);
    from = edit.end;
  }
  copy(from, text.size);
}

// Room for one protected mask, reused by the steps of one revision (the texts
// and masks of the steps live in huge-page arrays: fewer page faults on first
// touch).  Throws std::bad_alloc.
class MaskStorage {
 public:
  std::uint8_t* zeroed(std::size_t n) {
    bytes_.reserve(n);
    std::memset(bytes_.data(), 0, n);
    return bytes_.data();
  }
  void release() { bytes_.release(); }

 private:
  HugePageArray<std::uint8_t> bytes_;
};

// A text being revised: the input, or the output of the last step that made
// edits (held in one of two buffers of the input's width), plus the edits of
// the last step, not yet applied.
template <class C>
class Revision {
 public:
  explicit Revision(Text<C> input) : current_(input) {}

  // The text the pending edits apply to.
  Text<C> text() const { return current_; }
  const Edits& pending() const { return pending_; }
  Edits& pending() { return pending_; }
  bool changed() const { return changed_ || !pending_.empty(); }
  // Whether a step removed a code point outside ASCII (the result may then
  // need a narrower storage than the input).
  bool may_narrow() const { return may_narrow_; }
  void set_may_narrow() { may_narrow_ = true; }

  std::size_t length() const { return current_.size - pending_.removed + pending_.added; }

  // The edits of the step at work, in text order.  They are kept as a list
  // while it stays short next to the text; past that the step's output is
  // written out as the edits come (a text with an edit every few code points
  // would otherwise need a list many times its size).
  void remove(std::size_t start, std::size_t end) {
    if (!streaming_) {
      pending_.remove(start, end);
      check_list();
      return;
    }
    copy_to(start);
    from_ = end;
  }
  void insert_space(std::size_t at) {
    if (!streaming_) {
      pending_.insert_space(at);
      check_list();
      return;
    }
    copy_to(at);
    *out_++ = static_cast<C>(' ');
  }
  void replace(std::size_t start, std::size_t end, const C* with, std::size_t length) {
    if (!streaming_) {
      pending_.replace(start, end, with, length);
      check_list();
      return;
    }
    copy_to(start);
    std::memcpy(out_, with, length * sizeof(C));
    out_ += length;
    from_ = end;
  }

  // Ends the step at work.  Its edits stay pending (listed) or its output
  // becomes the text (written out).
  void finish_step() {
    if (!streaming_) return;
    copy_to(current_.size);
    const std::size_t n = static_cast<std::size_t>(out_ - target_->data());
    current_ = Text<C>{target_->data(), n};
    streaming_ = false;
    changed_ = true;
  }

  // Applies the pending edits, so that the next step reads their result.
  void settle() {
    if (pending_.empty()) return;
    HugePageArray<C>& target = spare();
    const std::size_t n = length();
    target.reserve(n);
    apply_edits(current_, pending_, target.data());
    current_ = Text<C>{target.data(), n};
    pending_.clear();
    changed_ = true;
  }

  // Storage for the protected mask of the step at work (one allocation for
  // all of them).
  MaskStorage& mask_storage() { return mask_; }

  // Gives back the buffer the text no longer lives in.
  void release_spare() {
    if (current_.data != a_.data()) a_.release();
    if (current_.data != b_.data()) b_.release();
  }

  // The widest code point of the result (exact up to ASCII: the pending
  // edits only add or remove blanks).
  char32_t max_code_point() const {
    char32_t widest = pending_.added ? U' ' : 0;
    Poll poll;
    for (std::size_t start = 0; start < current_.size; start += kPollStride) {
      const std::size_t stop = std::min(current_.size, start + kPollStride);
      for (std::size_t i = start; i < stop; ++i) widest = std::max<char32_t>(widest, current_[i]);
      poll.step(stop - start);
    }
    return widest;
  }

  // Writes the result (length() code units of type K).
  template <class K>
  void write(K* out) const {
    apply_edits(current_, pending_, out);
  }

 private:
  HugePageArray<C>& spare() { return (current_.data == a_.data()) ? b_ : a_; }

  void copy_to(std::size_t position) {
    std::memcpy(out_, current_.data + from_, (position - from_) * sizeof(C));
    out_ += position - from_;
    from_ = position;
  }

  // A listed edit costs about as much as 32 bytes of text: past one edit per
  // 64 code points the step's output is written out instead.
  void check_list() {
    const std::size_t allowed = 64 + current_.size / 64;
    if (pending_.list.size() <= allowed && pending_.pool.size() <= 8 * allowed) return;
    HugePageArray<C>& target = spare();
    // No step more than doubles the text (an inserted space follows a mark
    // of the text; a rewritten cluster never grows).
    target.reserve(2 * current_.size + 16);
    target_ = &target;
    out_ = target.data();
    from_ = 0;
    for (const Edit& edit : pending_.list) {
      copy_to(edit.start);
      for (std::size_t k = 0; k < edit.length; ++k) *out_++ = static_cast<C>(pending_.pool[edit.offset + k]);
      from_ = edit.end;
    }
    pending_.clear();
    streaming_ = true;
  }
  Text<C> current_;
  Edits pending_;
  bool streaming_ = false;
  HugePageArray<C>* target_ = nullptr;
  C* out_ = nullptr;
  std::size_t from_ = 0;
  MaskStorage mask_;
  HugePageArray<C> a_;
  HugePageArray<C> b_;
  bool changed_ = false;
  bool may_narrow_ = false;
};

// Edit counts of the chain that follows NFC, by change kind.
struct ChainCounts {
  std::size_t line_breaks = 0;
  std::size_t duplicate_spaces = 0;
  std::size_t line_whitespace = 0;
  std::size_t punctuation_spacing = 0;

  bool any() const { return line_breaks + duplicate_spaces + line_whitespace + punctuation_spacing != 0; }
};

}  // namespace apt::core
