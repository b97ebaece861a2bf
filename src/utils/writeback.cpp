// The one check of a read that a change is written back from.
#include "utils/writeback.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tessel::utils {

Status CheckWriteBackRead(const WriteBackRead& read, int64_t status, const std::optional<Error>& error, bool holds,
                          std::optional<std::string_view> named) {
  // No answer came, so a transport error passes through unwrapped; there is no status to put
  // before it.
  if (status == 0) {
    if (error) return std::unexpected(*error);
    return Fail(fmt::format("the read of {} {} answered nothing", read.what, read.id));
  }
  const std::string head = fmt::format("the read of {} {} answered", read.what, read.id);
  // Tested before the status, so an error fails the read even with a 200; its detail is carried
  // over.
  if (error) return Fail(Error(fmt::format("{} {}: {}", head, status, error->message()), error->detail()));
  if (status != 200) return Fail(fmt::format("{} {}", head, status));
  if (!holds) return Fail(fmt::format("{} 200 without {}", head, read.object));
  if (!named || *named != read.id)
    return Fail(fmt::format("{} with {} id \"{}\"", head, read.what, named.value_or("")));
  return Ok();
}

Status CheckWriteBackRead(const WriteBackRead& read, const core::DetailedResponse* response,
                          const std::optional<Error>& error, bool holds, std::optional<std::string_view> named) {
  return CheckWriteBackRead(read, response != nullptr ? response->StatusCode : 0, error, holds, named);
}

std::optional<json::Value> AnswerJSON(const core::DetailedResponse& response) {
  const core::ResponseResult& r = response.Result;
  if (!r.json.is_null()) return r.json;
  // The result's own data goes first and the raw body stands in when that is empty; text that does
  // not parse gives none, not an error.
  const std::string& text = !r.data.empty() ? r.data : response.RawResult.value_or("");
  if (text.empty()) return std::nullopt;
  auto parsed = json::Parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Recurses through objects: read {"a":1,"x":9}, before {"a":1} and after {"a":2} leave
// {"a":2,"x":9}, since x is in neither encoding.
void ApplyChange(json::Value& read, const json::Value& before, const json::Value& after) {
  if (before == after) return;
  if (read.is_object() && before.is_object() && after.is_object()) {
    json::Object& kept = read.as_object();
    for (const auto& [key, was] : before.as_object())
      if (!after.as_object().Contains(key)) kept.Erase(key);
    for (const auto& [key, now] : after.as_object()) {
      const json::Value* was = before.as_object().Find(key);
      json::Value* held = kept.Find(key);
      if (was != nullptr && held != nullptr) {
        ApplyChange(*held, *was, now);
      } else if (was == nullptr || *was != now) {
        kept.Set(key, now);
      }
    }
    return;
  }
  // Entries are matched by position between `read` and `before`, so lists of unequal length are
  // replaced by `after` instead.
  if (read.is_array() && before.is_array() && after.is_array() && read.as_array().size() == before.as_array().size()) {
    const json::Array& was = before.as_array();
    // Each old entry is taken once, so duplicates map to separate read entries. From [A,B] to
    // [B,C], the result is the read's second entry, then C as given.
    std::vector<bool> used(was.size(), false);
    json::Array out;
    for (const json::Value& now : after.as_array()) {
      size_t at = 0;
      while (at < was.size() && (used[at] || was[at] != now)) ++at;
      if (at < was.size()) {
        used[at] = true;
        out.push_back(read.as_array()[at]);
      } else {
        out.push_back(now);
      }
    }
    read = json::Value(std::move(out));
    return;
  }
  read = after;
}

}  // namespace tessel::utils
