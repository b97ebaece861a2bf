/*
 * Moves the built tree out, leaving its builder empty for reuse, and runs in-memory text through
 * the streamed reader.
 */
#include "lib/json/tree.h"

namespace tessel::json {

Value TreeBuilder::Take() {
  Value v = std::move(root_);
  root_ = Value();
  open_.clear();
  key_.clear();
  started_ = false;
  return v;
}

Result<bool> ReadStreamText(std::string_view text, StreamEvents& events) { return ReadStream(TextSource(text), events); }

}  // namespace tessel::json
