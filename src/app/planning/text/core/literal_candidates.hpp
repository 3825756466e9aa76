// The candidate classifier of the protected-token scan (internal to the
// core): one vector pass over the text that marks the candidates of the
// three matchers (the digits for the numeric one, the "@" for the e-mail
// one, the colons and full stops for the URI one), a stretch at a time ahead
// of them, and hands each matcher its words (LiteralCandidates).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "core/uri_scan.hpp"
#include "core/vector_search.hpp"
#include "simd/passes.hpp"

namespace apt::core::scan {

// The candidate bits of the three searches of the protected-token scan
// (digits, "@" and the URI triggers), classified in one pass a stretch at a
// time just ahead of the farthest search (so the scans that follow find the
// stretch in the caches), for each_numeric, EmailStream and UriStream over
// the whole text.  With `check_surrogates` the pass also finds whether the
// text holds a surrogate (it cannot be encoded as UTF-8), once finish() has
// classified the rest of the text.
template <class C>
class LiteralCandidates final : public BlockSource {
 public:
  explicit LiteralCandidates(Text<C> text, bool check_surrogates = false)
      : text_(text),
        blocks_((text.size + kFinderBlock - 1) / kFinderBlock),
        words_(new std::uint32_t[3 * blocks_ + 1]),
        at_sign_('@', '@'),
        check_surrogates_(check_surrogates) {}

  Classified digits() { return {words_.get(), this}; }
  Classified at_signs() { return {words_.get() + blocks_, this}; }
  Classified uri_triggers() { return {words_.get() + 2 * blocks_, this}; }

  void more(std::size_t block) override {
    constexpr std::size_t kStretch = 128;  // blocks
    const std::size_t last = std::min(blocks_, std::max(block + 1, ready + kStretch));
    std::uint32_t* const words[] = {words_.get(), words_.get() + blocks_, words_.get() + 2 * blocks_};
    // The blocks that the vector pass takes: from block 1 (the triggers read
    // one unit before) to the last whole one.
    const VectorBlocks<UriTriggers<C>> vector(text_.size, ready, last);
    classify(ready, vector.first, words);
    if (vector.first < vector.last &&
        simd::passes<C>().candidates(text_.data, vector.first, vector.last, words, decimal_ranges()))
      surrogate_ = true;
    classify(vector.last, last, words);
    poll_.step((last - ready) * kFinderBlock);
    ready = last;
  }

  // Classifies the blocks no search has reached.
  void finish() {
    if (ready < blocks_) more(blocks_ - 1);
  }
  bool surrogate() const { return surrogate_; }

 private:
  // The blocks [first, last) unit by unit.
  void classify(std::size_t first, std::size_t last, std::uint32_t* const* words) {
    if (first >= last) return;
    for (std::size_t b = first; b < last; ++b) {
      const std::size_t at = b * kFinderBlock;
      words[0][b] = exact_word(text_.data, text_.size, at, decimals_);
      words[1][b] = exact_word(text_.data, text_.size, at, at_sign_);
      words[2][b] = exact_word(text_.data, text_.size, at, triggers_);
    }
    if (check_surrogates_ && !surrogate_) {
      const std::size_t begin = first * kFinderBlock;
      const std::size_t end = std::min(last * kFinderBlock, text_.size);
      surrogate_ = has_lone_surrogate(Text<C>{text_.data + begin, end - begin});
    }
  }

  const Text<C> text_;
  const std::size_t blocks_;
  const std::unique_ptr<std::uint32_t[]> words_;
  const Decimals<C> decimals_{};
  const UnitsOf<C> at_sign_;
  const UriTriggers<C> triggers_{};
  const bool check_surrogates_;
  bool surrogate_ = false;
  Poll poll_;
};

}  // namespace apt::core::scan
