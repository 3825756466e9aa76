// The training run of the profile-guided build: the protected-token scans of
// the core and the literal mask, on the scripts tools/training_text.py
// writes, in the two storage widths they come in, the way the module's calls
// run them.
//
//     apt_train TRAINING_TEXT
//
// Built only in the instrumented build (CMakeLists.txt); what it measures is
// the counts of the branches it takes, not its time.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "core/literals.hpp"
#include "core/protected.hpp"

namespace apt {
// Nothing to interrupt here.
void poll_interrupt() {}
}  // namespace apt

namespace {

using namespace apt;

// One line of the training file, decoded: UTF-8, with a backslash before
// "n" for a line feed, before "r" for a carriage return and before itself.
std::u32string decode(const std::string& line) {
  std::u32string out;
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      out.push_back(next == 'n' ? U'\n' : next == 'r' ? U'\r' : static_cast<char32_t>(next));
      i += 2;
      continue;
    }
    const int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < line.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    out.push_back(c);
    i += 1 + extra;
  }
  return out;
}

template <class C>
std::size_t train(const std::u32string& script, const core::LiteralTables& tables) {
  const std::vector<C> units(script.begin(), script.end());
  const Text<C> text{units.data(), units.size()};
  // The loss check's revised script: the second half first (its tokens
  // found, the first half's missing).
  std::vector<C> revised_units(units.begin() + static_cast<std::ptrdiff_t>(units.size() / 2), units.end());
  revised_units.insert(revised_units.end(), units.begin(),
                       units.begin() + static_cast<std::ptrdiff_t>(units.size() / 4));
  const Text<C> revised{revised_units.data(), revised_units.size()};
  const Spans no_tokens;
  std::size_t results = 0;
  for (int round = 0; round < 3; ++round) {
    core::StagedPieces pieces;
    std::vector<std::size_t> first;
    core::protected_token_pieces(text, no_tokens, tables, pieces, true, &first);
    results += pieces.spans.size();
    core::StagedPieces available;
    std::vector<std::size_t> missing;
    core::protected_token_pieces(revised, no_tokens, tables, available, true);
    core::missing_pieces(pieces, available, missing);
    core::first_equal_pieces(pieces, &missing, first);
    results += missing.size();
    // The literal mask that the revision and the segmentation read.
    std::vector<std::uint8_t> mask(units.size());
    core::mark_literal_spans(text, mask.data(), tables);
    for (std::uint8_t marked : mask) results += marked;
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: apt_train TRAINING_TEXT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::u32string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(decode(line));
  if (lines.size() < 3) {
    std::cerr << "apt_train: " << argv[1] << " holds no training script\n";
    return 1;
  }
  const auto tables = core::LiteralTables::make(lines[0], lines[1]);
  if (!tables) {
    std::cerr << "apt_train: the literal tables of " << argv[1] << " are not usable\n";
    return 1;
  }
  std::size_t results = 0;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    bool wide = false;
    for (char32_t c : lines[k]) wide |= c > 0xFFFF;
    results += wide ? train<std::uint32_t>(lines[k], *tables) : train<std::uint16_t>(lines[k], *tables);
  }
  std::printf("apt_train: %zu pieces\n", results);
  return 0;
}
