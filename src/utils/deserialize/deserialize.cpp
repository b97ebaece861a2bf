#include "utils/deserialize/deserialize.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "utils/extended_utils.h"
#include "utils/messages.h"

namespace tessel::utils::deserialize {

std::string ParsingError(std::string_view flag, std::string_view type) {
  return T("parsing-error", {{"FLAG_NAME", std::string(flag)}, {"TYPE", std::string(type)}});
}

ParseResult Failed(Error error, std::string message) { return ParseResult{std::move(error), std::move(message)}; }

Result<std::string> GetJsonStringAsBytes(std::string_view value, std::string* message) {
  return utils::GetJsonStringAsBytes(value, message);
}

bool IsValidJson(std::string_view text) { return json::Parse(text).has_value(); }

std::string QuoteJson(std::string_view text) {
  std::string out;
  json::WriteOptions o;
  o.escape_html = false;
  json::WriteString(out, text, o);
  return out;
}

Result<std::string> ToJsonArray(std::string_view value, ElementKind kind, bool commas_kept) {
  if (!value.empty() && value.front() == '[') {
    if (auto parsed = json::Parse(value)) {
      if (kind == ElementKind::Text && !commas_kept && parsed->is_array()) {
        for (const auto& item : parsed->as_array())
          if (item.is_string() && item.as_string().find(',') != std::string::npos)
            return Fail(fmt::format("the list value {} holds a comma, which the service would read as a separator",
                                    QuoteJson(item.as_string())));
      }
      return std::string(value);
    }
  }
  if (kind != ElementKind::Text) return fmt::format("[{}]", value);
  // Each comma separates two texts; every other character stays part of its text.
  std::string out = "[";
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    out += QuoteJson(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    out += ',';
    start = comma + 1;
  }
  out += ']';
  return out;
}

ParseResult File(std::string_view name, std::shared_ptr<core::Reader>* target) {
  auto f = core::FileReader::Open(std::string(name));
  if (!f) return Failed(f.error(), T("file-opening-error", {{"FILENAME", std::string(name)}}));
  *target = std::move(*f);
  return {};
}

}  // namespace tessel::utils::deserialize
