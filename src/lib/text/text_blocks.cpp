#include "lib/text/text_blocks.h"

namespace tessel::lib::text {
namespace {

// A handle: the flag of a long text and its place in long_, or the block, the place in the
// block and the length of a short one.
constexpr int kLenBits = 20, kAtBits = 20;
constexpr size_t kBlock = size_t{1} << kAtBits;
constexpr uint64_t kLong = uint64_t{1} << 63;
constexpr uint64_t kMask20 = (uint64_t{1} << 20) - 1;

}  // namespace

TextBlocks::Handle TextBlocks::Put(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() >= kBlock) {
    long_.emplace_back(text);
    return kLong | (long_.size() - 1);
  }
  if (blocks_.empty() || kBlock - blocks_.back().size() < text.size()) blocks_.emplace_back().reserve(kBlock);
  std::string& block = blocks_.back();
  const Handle h = (static_cast<uint64_t>(blocks_.size() - 1) << (kAtBits + kLenBits)) |
                   (static_cast<uint64_t>(block.size()) << kLenBits) | text.size();
  block.append(text);
  return h;
}

std::string_view TextBlocks::Text(Handle h) const {
  if (h & kLong) return long_[h & ~kLong];
  const size_t len = h & kMask20;
  if (len == 0) return {};
  return std::string_view(blocks_[h >> (kAtBits + kLenBits)]).substr((h >> kLenBits) & kMask20, len);
}

size_t TextBlocks::Bytes() const {
  size_t n = 0;
  for (const std::string& b : blocks_) n += b.size();
  for (const std::string& t : long_) n += t.size();
  return n;
}

void TextBlocks::Clear() {
  std::vector<std::string>().swap(blocks_);
  std::vector<std::string>().swap(long_);
}

}  // namespace tessel::lib::text
