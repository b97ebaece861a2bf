#pragma once
// Texts kept side by side in blocks of 1 MiB, each named by an 8-byte handle: a text is never
// split across blocks, a full block is never copied to make room, and a text of 1 MiB or more
// has a block of its own: a text stays where it is until Clear. For stores as large as an answer, where a string per text would cost
// more than the texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::lib::text {

class TextBlocks {
 public:
  // 0 names the empty text.
  using Handle = uint64_t;
  Handle Put(std::string_view text);
  std::string_view Text(Handle h) const;
  void Clear();
  // The bytes of the texts kept.
  size_t Bytes() const;

 private:
  std::vector<std::string> blocks_, long_;
};

}  // namespace tessel::lib::text
