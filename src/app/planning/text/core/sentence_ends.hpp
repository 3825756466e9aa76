// The sentence ends of a text, left to right: the one walk over them that the
// duration's count of sentence ends and the segmentation's sentence ranges
// share.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/charsets.hpp"
#include "core/periods.hpp"

namespace apt::core {

// The runs of sentence-ending punctuation (is_terminal) in text[start:end)
// that end a sentence: a run starts at an unprotected terminal character (a
// full stop only when is_protected_period says it ends a sentence) and takes
// in the unprotected terminal characters after it.  Requires a mask at least
// as long as the text.  Steps `poll` by the code points it passes, once per
// 4096 of them and at the end.
template <class C>
class SentenceEnds {
 public:
  SentenceEnds(Text<C> text, std::size_t start, std::size_t end, Mask protected_mask,
               const SegmentationTables& tables, Poll& poll)
      : text_(text), end_(end), mask_(protected_mask), tables_(tables), poll_(poll), polled_(start) {}

  // The next run that starts at `from` or after it, in `run`; false when
  // there is none before the end (`poll` has then been stepped to the end).
  // `from` never goes down from one call to the next.
  bool next(std::size_t from, Span& run) {
    const std::size_t end = end_;
    std::size_t polled = polled_;
    std::size_t index = from;
    while (index < end) {
      if (index - polled >= 4096) {
        poll_.step(index - polled);
        polled = index;
      }
      // No step falls due before `due`: the scan up to it checks nothing else.
      const std::size_t due = std::min(end, polled + 4096);
      for (; index < due; ++index) {
        const char32_t c = text_[index];
        if (!is_terminal(c) || mask_[index] ||
            (c == '.' && is_protected_period(text_, index, mask_, tables_)))
          continue;
        std::size_t stop = index + 1;
        while (stop < end && is_terminal(text_[stop]) && !mask_[stop]) ++stop;
        polled_ = polled;
        run = {index, stop};
        return true;
      }
    }
    poll_.step(end - polled);
    polled_ = end;
    return false;
  }

 private:
  Text<C> text_;
  std::size_t end_;
  Mask mask_;
  const SegmentationTables& tables_;
  Poll& poll_;
  std::size_t polled_;
};

}  // namespace apt::core
