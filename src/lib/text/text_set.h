#pragma once
// A set of texts held compactly: the texts in TextBlocks and an open table of their handles. A
// set of a run's node ids is as large as the run's flow; a node-based set would cost several
// times the ids it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/text/text_blocks.h"

namespace tessel::lib::text {

class TextSet {
 public:
  // True when the text was not in the set.
  bool Insert(std::string_view text);
  bool Contains(std::string_view text) const;
  // The set's own copy of the text, put in when absent; it stays where it is until Clear.
  std::string_view Keep(std::string_view text);
  void Clear();
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The texts in byte order.
  std::vector<std::string_view> Sorted() const;

 private:
  static constexpr TextBlocks::Handle kFree = ~TextBlocks::Handle{0};
  // The slot holding the text, or the free slot where it would go.
  size_t Probe(std::string_view text) const;
  // The slot of the text, put in when absent.
  size_t Place(std::string_view text);
  void Grow();

  TextBlocks texts_;
  std::vector<TextBlocks::Handle> slots_;  // a power of two, at most three quarters used
  size_t size_ = 0;
};

}  // namespace tessel::lib::text
