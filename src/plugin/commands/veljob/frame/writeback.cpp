/*
 * Judges one read's answer in a fixed order: an answer at all, the client's error, status 200, the
 * expected object, and last the id it carries. The first check that fails decides the message, so
 * later ones can rely on earlier ones.
 */
#include "plugin/commands/veljob/frame/writeback.h"

#include <fmt/format.h>

#include <string>

namespace tessel::plugin::commands::veljob {

Status CheckWriteBackRead(const WriteBackRead& read, const core::DetailedResponse* response,
                          const std::optional<Error>& error, bool holds, std::optional<std::string_view> named) {
  if (response == nullptr) {
    if (error) return std::unexpected(*error);
    return Fail(fmt::format("the read of {} {} answered nothing", read.what, read.id));
  }
  const std::string head = fmt::format("the read of {} {} answered", read.what, read.id);
  const int64_t code = response->StatusCode;
  if (error) return Fail(Error(fmt::format("{} {}: {}", head, code, error->message()), error->detail()));
  if (code != 200) return Fail(fmt::format("{} {}", head, code));
  if (!holds) return Fail(fmt::format("{} 200 without {}", head, read.object));
  // An absent id fails like a different one, and is quoted as empty text.
  if (!named || *named != read.id)
    return Fail(fmt::format("{} with {} id \"{}\"", head, read.what, named.value_or("")));
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
