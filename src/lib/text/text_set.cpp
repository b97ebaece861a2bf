/*
 * Removes duplicates with an open-addressing hash table whose slots hold handles, while the bytes
 * live in texts_. Place grows the table before it probes, so the index it returns stays valid and
 * Probe always meets a free slot to stop at.
 */
#include "lib/text/text_set.h"

#include <algorithm>
#include <functional>

namespace tessel::lib::text {

size_t TextSet::Probe(std::string_view text) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(text) & mask;; i = (i + 1) & mask)
    if (slots_[i] == kFree || texts_.Text(slots_[i]) == text) return i;
}

void TextSet::Grow() {
  std::vector<TextBlocks::Handle> old(slots_.empty() ? 16 : slots_.size() * 2, kFree);
  old.swap(slots_);
  // Only handles move to new slots; views given out earlier remain valid.
  for (TextBlocks::Handle h : old)
    if (h != kFree) slots_[Probe(texts_.Text(h))] = h;
}

size_t TextSet::Place(std::string_view text) {
  // Sixteen slots take twelve texts; the thirteenth doubles the table, as 52 > 48.
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  const size_t i = Probe(text);
  if (slots_[i] == kFree) {
    slots_[i] = texts_.Put(text);
    ++size_;
  }
  return i;
}

bool TextSet::Insert(std::string_view text) {
  const size_t was = size_;
  Place(text);
  return size_ != was;
}

std::string_view TextSet::Keep(std::string_view text) { return texts_.Text(slots_[Place(text)]); }

bool TextSet::Contains(std::string_view text) const {
  // Probing an empty table would index out of range, so this test comes first.
  return !slots_.empty() && slots_[Probe(text)] != kFree;
}

void TextSet::Clear() {
  texts_.Clear();
  std::vector<TextBlocks::Handle>().swap(slots_);
  size_ = 0;
}

std::vector<std::string_view> TextSet::Sorted() const {
  std::vector<std::string_view> out;
  out.reserve(size_);
  for (TextBlocks::Handle h : slots_)
    if (h != kFree) out.push_back(texts_.Text(h));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tessel::lib::text
