#include "lib/json/tree.h"

#include <algorithm>

namespace tessel::json {

Value TreeBuilder::Take() {
  Value v = std::move(root_);
  root_ = Value();
  open_.clear();
  key_.clear();
  started_ = false;
  return v;
}

Result<bool> ReadStreamText(std::string_view text, StreamEvents& events) {
  size_t at = 0;
  return ReadStream(
      [&](char* buf, size_t n) -> Result<size_t> {
        const size_t k = std::min(n, text.size() - at);
        std::copy_n(text.data() + at, k, buf);
        at += k;
        return k;
      },
      events);
}

}  // namespace tessel::json
