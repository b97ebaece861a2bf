/*
 * Helpers for HTTP clients: tests on media types, lists turned into query texts, query parameters
 * read from a URL, and fixed texts and encodings. Nothing is kept between calls except three
 * patterns that are compiled once. The pointer and vector overloads adapt their input and pass it
 * on, and the integer lookup builds on the text lookup. A parameter lookup has three outcomes: an
 * error, success without a value, and success with one.
 */
#include "core/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/url.h"
#include "lib/codec/codec.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"

namespace tessel::core {
namespace {

// Anchored at both ends, so parameters must follow the type directly after a ';':
// "application/json;charset=utf-8" and "application/vnd.x+json" match, "application/problem+json"
// does not. The static is built on the first call; matching on a const RE2 may run on several
// threads at once.
const RE2& JsonMimeRe() {
  static const RE2 re(R"((?i)^application/((json)|(merge-patch\+json)|(vnd\..*\+json))(;.*)?$)");
  return re;
}
const RE2& JsonPatchMimeRe() {
  static const RE2 re(R"((?i)^application/json-patch\+json(;.*)?$)");
  return re;
}
// Greedy, so the group runs from a '[' to the last ']' it can reach without crossing white space.
const RE2& JsonSliceRe() {
  static const RE2 re(R"((?s)\[(\S*)\])");
  return re;
}
}  // namespace

bool IsJSONMimeType(std::string_view mime_type) {
  return !mime_type.empty() && RE2::PartialMatch(mime_type, JsonMimeRe());
}

bool IsJSONPatchMimeType(std::string_view mime_type) {
  return !mime_type.empty() && RE2::PartialMatch(mime_type, JsonPatchMimeRe());
}

int64_t GetCurrentTime() { return static_cast<int64_t>(std::time(nullptr)); }

// Writes the list as compact JSON, takes the text between the brackets and splits it at commas:
// [1,2] becomes "1,2" and then the items "1" and "2".
Result<std::vector<std::string>> ConvertSlice(const json::Value& list) {
  if (list.is_null()) return Fail("The 'slice' parameter cannot be nil");
  if (!list.is_array()) return Fail("The 'slice' parameter must be a slice");
  // An empty list must leave here: "[]" has nothing to capture, so the fallback below would return
  // the single item "[]".
  if (list.as_array().empty()) return std::vector<std::string>{};
  std::string text = json::ToCompact(list);
  std::vector<std::string> out;
  auto split = [&out](std::string_view s, bool unquote) {
    size_t start = 0;
    for (;;) {
      size_t comma = s.find(',', start);
      std::string_view piece = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      std::string item(piece);
      // Parsing the piece as JSON drops its quotes and resolves escapes. The size test keeps a
      // lone quote character from counting as both ends. An empty string stays as its two quote
      // characters, and a piece that does not parse stays as it is.
      if (unquote && piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') {
        auto parsed = json::Parse(piece);
        if (parsed && parsed->is_string() && !parsed->as_string().empty()) item = parsed->as_string();
      }
      out.push_back(std::move(item));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  };
  std::string captured;
  if (RE2::PartialMatch(text, JsonSliceRe(), &captured) && !captured.empty()) {
    split(captured, true);
    return out;
  }
  if (!text.empty()) {
    split(text, false);
    return out;
  }
  return Fail("An error occurred while converting 'slice' to string slice");
}

// Goes through JSON so that vectors follow the same rules as JSON lists.
Result<std::vector<std::string>> ConvertSlice(const std::vector<std::string>& list) {
  json::Array a(list.begin(), list.end());
  return ConvertSlice(json::Value(std::move(a)));
}

Result<std::vector<std::string>> ConvertSlice(const std::vector<int64_t>& list) {
  json::Array a(list.begin(), list.end());
  return ConvertSlice(json::Value(std::move(a)));
}

Result<std::optional<std::string>> GetQueryParam(std::string_view url_text, std::string_view name) {
  if (url_text.empty()) return std::optional<std::string>{};
  auto u = URL::Parse(url_text);
  if (!u) return Fail(u.error());
  QueryValues values;
  // One bad pair fails the lookup, even of another name: asking "?a=1&b=%zz" for a gives an error.
  if (auto st = ParseQuery(u->raw_query, &values); !st) return Fail(st.error());
  for (auto& [k, v] : values) {
    // The first pair of this name decides: "a=&a=1" gives none, as its value is empty. Names are
    // compared after decoding, and case counts.
    if (k != name) continue;
    if (v.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(v);
  }
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> GetQueryParam(const std::string* url_text, std::string_view name) {
  if (url_text == nullptr) return std::optional<std::string>{};
  return GetQueryParam(std::string_view(*url_text), name);
}

// Reads a signed decimal that must fill the whole value. "%2B5" in the query decodes to "+5" and
// gives 5, while a plain "+5" decodes to a blank and 5 and is refused.
Result<std::optional<int64_t>> GetQueryParamAsInt(std::string_view url_text, std::string_view name) {
  auto v = GetQueryParam(url_text, name);
  if (!v) return Fail(v.error());
  if (!*v) return std::optional<int64_t>{};
  const std::string& s = **v;
  std::string_view digits = s;
  // std::from_chars takes '-' but no '+', so one is dropped first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Syntax is tested first: on overflow from_chars still moves ptr past the digits, so twenty
  // nines reach the range test, but twenty nines and an x fail here.
  if (digits.empty() || ec == std::errc::invalid_argument || ptr != digits.data() + digits.size())
    return Fail(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", lib::text::QuoteShown(s)));
  if (ec == std::errc::result_out_of_range)
    return Fail(fmt::format("strconv.ParseInt: parsing {}: value out of range", lib::text::QuoteShown(s)));
  return std::optional<int64_t>(n);
}

Result<std::optional<int64_t>> GetQueryParamAsInt(const std::string* url_text, std::string_view name) {
  if (url_text == nullptr) return std::optional<int64_t>{};
  return GetQueryParamAsInt(std::string_view(*url_text), name);
}

bool HasBadFirstOrLastChar(std::string_view s) {
  if (s.empty()) return false;
  return s.front() == '{' || s.front() == '"' || s.back() == '}' || s.back() == '"';
}

std::string RequiredPropertyMessage(std::string_view name) {
  return fmt::format("The {} property is required but was not specified.", name);
}

std::string InvalidPropertyMessage(std::string_view name) {
  // Doubled braces print as one in fmt, so the text reads "{, }".
  return fmt::format("The {} property is invalid. Please remove any surrounding {{, }}, or \" characters.", name);
}

// The views point at string literals and stay valid for the whole run. A code not listed, a
// negative one too, gives an empty text.
std::string_view StatusText(int64_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (name.find(' ') != std::string_view::npos) return std::string(name);  // not a valid token: left alone
  return lib::text::HeaderCaseAscii(name);
}

std::string Base64Encode(std::string_view bytes) { return lib::codec::Base64Encode(bytes); }

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // The returned value is the fault, so a set one means failure, and whatever stands in out is
  // dropped.
  if (auto bad = lib::codec::Base64Decode(text, out)) return Fail(lib::codec::Base64FaultText(*bad));
  return out;
}

}  // namespace tessel::core
