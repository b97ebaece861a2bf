#include "core/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/url.h"
#include "lib/codec/codec.h"
#include "lib/text/fold.h"

namespace tessel::core {
namespace {

const RE2& JsonMimeRe() {
  static const RE2 re(R"((?i)^application/((json)|(merge-patch\+json)|(vnd\..*\+json))(;.*)?$)");
  return re;
}
const RE2& JsonPatchMimeRe() {
  static const RE2 re(R"((?i)^application/json-patch\+json(;.*)?$)");
  return re;
}
// Everything a dump must never show, by where it stands. Every name matches without regard to
// case. A header keeps its name and loses its value; a JSON member keeps its name and loses its
// whole value; a query key or flag keeps its name and loses its value.
enum class SecretAt {
  kHeader,        // the header of exactly this name
  kHeaderPrefix,  // every header whose name begins so
  kJsonWord,      // every member whose name holds the word with no "_" after it
  kJsonSuffix,    // every member whose name ends so
  kJsonWhole,     // every member named so, alone or after a "_" ("db_pwd"), never as a fragment
  kJsonPart,      // every member that has this as one of its "_" parts ("secret_thing")
  kHeaderRecord,  // a member of this name, or ending "_" and this name, holds headers by name
  kSecretRecord,  // a member of this name, or ending "_" and this name, holds nothing but secrets
  kQuery,         // every query key (or connection-string key) that ends so ("access_token=")
  kFlag,          // a flag's value, as "--name=value" or "--name value"
};
struct SecretName {
  SecretAt at;
  std::string_view name;
};
constexpr SecretName kSecretNames[] = {
    {SecretAt::kHeader, "Authorization"},
    {SecretAt::kHeader, "Proxy-Authorization"},
    {SecretAt::kHeader, "X-UAA-Authorization"},
    {SecretAt::kHeader, "Cookie"},
    {SecretAt::kHeader, "Set-Cookie"},
    {SecretAt::kHeader, "X-Amz-Security-Token"},
    {SecretAt::kHeader, "X-Amz-Server-Side-Encryption-Customer-Key"},
    {SecretAt::kHeader, "X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key"},
    {SecretAt::kHeader, "X-OpenID-Connect-ID-Token"},
    {SecretAt::kHeader, "X-Api-Key"},
    {SecretAt::kHeaderPrefix, "X-Auth"},
    {SecretAt::kJsonWord, "password"},
    {SecretAt::kJsonWord, "token"},
    {SecretAt::kJsonWord, "apikey"},
    {SecretAt::kJsonWord, "api_key"},
    {SecretAt::kJsonWord, "secret"},
    {SecretAt::kJsonSuffix, "secret_access_key"},
    {SecretAt::kJsonSuffix, "token_value"},
    {SecretAt::kJsonSuffix, "client_secret"},
    {SecretAt::kJsonSuffix, "private_key"},
    {SecretAt::kJsonSuffix, "passcode"},
    {SecretAt::kJsonSuffix, "secret"},
    {SecretAt::kJsonSuffix, "secret_key"},
    {SecretAt::kJsonSuffix, "access_key"},
    {SecretAt::kJsonSuffix, "account_key"},
    {SecretAt::kJsonSuffix, "authorization"},
    {SecretAt::kJsonWhole, "key"},
    {SecretAt::kJsonWhole, "pwd"},
    {SecretAt::kJsonWhole, "passwd"},
    {SecretAt::kJsonWhole, "pass"},
    {SecretAt::kJsonWhole, "passphrase"},
    {SecretAt::kJsonWhole, "keytab"},
    {SecretAt::kJsonWhole, "ssl_certificate_key"},
    {SecretAt::kJsonPart, "secret"},
    {SecretAt::kHeaderRecord, "headers"},
    {SecretAt::kSecretRecord, "credentials"},
    {SecretAt::kQuery, "password"},
    {SecretAt::kQuery, "token"},
    {SecretAt::kQuery, "apikey"},
    {SecretAt::kQuery, "api_key"},
    {SecretAt::kQuery, "passcode"},
    {SecretAt::kQuery, "signature"},
    {SecretAt::kQuery, "X-Amz-Signature"},
    {SecretAt::kQuery, "pwd"},
    {SecretAt::kFlag, "signature"},
};

// The names of one kind as a regular-expression alternation, each quoted.
std::string Alternation(SecretAt at) {
  std::string out;
  for (const auto& s : kSecretNames) {
    if (s.at != at) continue;
    if (!out.empty()) out += '|';
    out += RE2::QuoteMeta(re2::StringPiece(s.name.data(), s.name.size()));
  }
  return out;
}

struct RedactionRules {
  RE2 header;
  RE2 json;
  RE2 query;
  RE2 pair;  // the query rule inside one JSON text: a connection string's ";" ends the value too
  RE2 flag;
};

const RedactionRules& Rules() {
  static const RedactionRules rules{
      RE2("(?im)^((?:" + Alternation(SecretAt::kHeader) + ")|(?:" + Alternation(SecretAt::kHeaderPrefix) +
          R"()\S*): [^\r\n]*)"),
      // The value is a whole JSON string: escaped quotes and commas inside it do not end it;
      // blanks around the colon (pretty-printed bodies) do not hide it either.
      RE2(R"re("([^"]*(?i:)re" + Alternation(SecretAt::kJsonWord) + R"re()[^"_]*|[^"]*(?i:)re" +
          Alternation(SecretAt::kJsonSuffix) + R"re()|(?:[^"]*_)?(?i:)re" + Alternation(SecretAt::kJsonWhole) +
          R"re()|(?:[^"]*_)?(?i:)re" + Alternation(SecretAt::kJsonPart) + R"re()(?:_[^"]*)?)"\s*:\s*"(?:[^"\\]|\\.)*")re"),
      RE2("(?i)(" + Alternation(SecretAt::kQuery) + ")=[^&]*(&|$)"),
      RE2("(?i)(" + Alternation(SecretAt::kQuery) + ")=[^&;]*"),
      RE2(R"((?i)(^|\s)(--(?:)" + Alternation(SecretAt::kFlag) + R"())(=|\s+)[^\s"]*)"),
  };
  return rules;
}

// The user information of a URL ("user:password@"), up to the last "@" of its authority.
const RE2& URLUserinfoRe() {
  static const RE2 re(R"re((?i)\b([a-z][a-z0-9+.-]*://)[^/?#\s"'<>\\]*@)re");
  return re;
}
const RE2& JsonSliceRe() {
  static const RE2 re(R"((?s)\[(\S*)\])");
  return re;
}

// The patterns over a text; inside a JSON text a connection string's ";" ends a value as "&" does.
std::string RedactText(std::string_view text, bool in_json) {
  const RedactionRules& r = Rules();
  std::string out(text);
  // A rule runs only where its sign stands: a dumped JSON body has many short texts.
  auto has = [&out](std::string_view sign) { return out.find(sign) != std::string::npos; };
  if (has(": ")) RE2::GlobalReplace(&out, r.header, R"(\1: [redacted])");
  // JSON members first: their values have exact ends, and a secret that itself holds
  // "token=" must go whole rather than be cut by the query rule and left half visible.
  if (has("\"")) RE2::GlobalReplace(&out, r.json, R"("\1":"[redacted]")");
  if (has("=")) {
    if (in_json)
      RE2::GlobalReplace(&out, r.pair, R"(\1=[redacted])");
    else
      RE2::GlobalReplace(&out, r.query, R"(\1=[redacted]\2)");
  }
  if (has("--")) RE2::GlobalReplace(&out, r.flag, R"(\1\2\3[redacted])");
  if (has("@")) RE2::GlobalReplace(&out, URLUserinfoRe(), R"(\1)");
  return out;
}

// The table's names in lower case, made once: a JSON body asks them for every member.
struct LowerName {
  SecretAt at;
  std::string name;
};
const std::vector<LowerName>& LowerNames() {
  static const std::vector<LowerName> names = [] {
    std::vector<LowerName> out;
    for (const auto& s : kSecretNames) out.push_back({s.at, lib::text::LowerAscii(s.name)});
    return out;
  }();
  return names;
}

// The one test of a name, lowered: a JSON member, a variable, a parameter or the NAME of a
// "NAME=value" text. A word counts with no "_" after it ("access_token", not
// "refresh_token_expiry"), an ending counts as it stands, a whole name counts alone or as the
// last "_" part ("db_pwd", not "compass" or "keytab_path"), a part counts between "_"s.
bool SecretByName(std::string_view lower) {
  for (const auto& s : LowerNames()) {
    switch (s.at) {
      case SecretAt::kJsonSuffix:
        if (lower.ends_with(s.name)) return true;
        break;
      case SecretAt::kJsonWord: {
        const size_t at = lower.rfind(s.name);
        if (at != std::string_view::npos && lower.find('_', at + s.name.size()) == std::string_view::npos) return true;
        break;
      }
      case SecretAt::kJsonWhole:
        if (lower == s.name ||
            (lower.ends_with(s.name) && lower.size() > s.name.size() && lower[lower.size() - s.name.size() - 1] == '_'))
          return true;
        break;
      case SecretAt::kJsonPart:
        for (size_t at = lower.find(s.name); at != std::string_view::npos; at = lower.find(s.name, at + 1)) {
          const size_t end = at + s.name.size();
          if ((at == 0 || lower[at - 1] == '_') && (end == lower.size() || lower[end] == '_')) return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// What a JSON member's name makes of its value.
enum class Member { kPlain, kSecret, kSecretRecord, kHeaderRecord };

// The name lowered once: a dumped body asks for every member. A record is named so alone or
// after a "_".
Member Classify(std::string_view name, bool in_headers) {
  const std::string lower = lib::text::LowerAscii(name);
  if (in_headers && IsSecretHeader(name)) return Member::kSecret;
  if (SecretByName(lower)) return Member::kSecret;
  Member record = Member::kPlain;
  for (const auto& s : LowerNames()) {
    if (s.at != SecretAt::kSecretRecord && s.at != SecretAt::kHeaderRecord) continue;
    if (lower == s.name ||
        (lower.ends_with(s.name) && lower.size() > s.name.size() && lower[lower.size() - s.name.size() - 1] == '_'))
      record = s.at == SecretAt::kSecretRecord ? Member::kSecretRecord : Member::kHeaderRecord;
  }
  return record;
}

// The names of the encrypted parameters the process has seen declared ({"name": ..., "type":
// "encrypted"}): a value set's entries ({"name": ..., "value": ...}) carry no type, and the set
// that declares them is read before a value set is sent.
class EncryptedNames {
 public:
  void Learn(const json::Value& v) {
    if (v.is_array()) {
      for (const json::Value& item : v.as_array()) Learn(item);
      return;
    }
    if (!v.is_object()) return;
    const json::Object& members = v.as_object();
    const json::Value* type = members.Find("type");
    const json::Value* name = members.Find("name");
    if (type && type->is_string() && name && name->is_string() && lib::text::LowerAscii(type->as_string()) == "encrypted") {
      std::lock_guard lock(mu_);
      names_.insert(name->as_string());
    }
    for (const auto& member : members) Learn(member.second);
  }
  bool Holds(const std::string& name) {
    std::lock_guard lock(mu_);
    return names_.contains(name);
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> names_;
};
EncryptedNames& Encrypted() {
  static EncryptedNames names;
  return names;
}

// "NAME=value" whose NAME is a secret's: the whole value goes, whatever it holds.
std::optional<std::string> MaskedAssignment(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, eq);
  // A variable's name, not a URL or a sentence that holds a "=".
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
  if (!plain || !SecretByName(lib::text::LowerAscii(name))) return std::nullopt;
  return std::string(name) + "=[redacted]";
}

// A null says no secret was sent; anything else goes whole.
void Mask(json::Value& v) {
  if (!v.is_null()) v = json::Value("[redacted]");
}

// Whether any text pattern could match: most texts of a body (ids, names, dates) hold no sign.
bool MayHoldPatterns(std::string_view text) {
  return text.find_first_of("=\"@") != std::string_view::npos || text.find(": ") != std::string_view::npos ||
         text.find("--") != std::string_view::npos;
}

// Walks one body. The records of a list repeat their names, so each name is classified once.
class BodyRedactor {
 public:
  void Walk(json::Value& v) {
    if (v.is_object()) {
      Members(v.as_object(), false);
    } else if (v.is_array()) {
      for (json::Value& item : v.as_array()) Walk(item);
    } else if (v.is_string() && MayHoldPatterns(v.as_string())) {
      if (auto masked = MaskedAssignment(v.as_string()))
        v.as_string() = std::move(*masked);
      else
        v.as_string() = RedactText(v.as_string(), true);
    }
  }

 private:
  void Members(json::Object& members, bool headers) {
    const bool names_secret = !headers && NamesSecretValue(members);
    for (auto& [name, value] : members) {
      if (names_secret && name == "value") {
        Mask(value);
        continue;
      }
      switch (Kind(name, headers)) {
        case Member::kSecret:
          Mask(value);
          break;
        case Member::kSecretRecord:
          if (value.is_object())
            for (auto& member : value.as_object()) Mask(member.second);
          else
            Mask(value);
          break;
        case Member::kHeaderRecord:
          if (value.is_object()) {
            Members(value.as_object(), true);
            break;
          }
          [[fallthrough]];
        case Member::kPlain:
          Walk(value);
          break;
      }
    }
  }
  // A record whose "value" another member names as secret: a patch operation on a secret path
  // ({"path": "/properties/password", "value": ...}), an encrypted parameter ({"type":
  // "encrypted", "value": ...}), a pair of a secret name ({"name": "AWS_SECRET", "value": ...})
  // or a value set's entry of an encrypted parameter.
  bool NamesSecretValue(const json::Object& members) {
    if (!members.Contains("value")) return false;
    if (const json::Value* type = members.Find("type"); type && type->is_string() && lib::text::LowerAscii(type->as_string()) == "encrypted")
      return true;
    if (const json::Value* name = members.Find("name"); name && name->is_string())
      if (Kind(name->as_string(), false) == Member::kSecret || Encrypted().Holds(name->as_string())) return true;
    const json::Value* path = members.Find("path");
    if (!path || !path->is_string()) return false;
    const std::string& p = path->as_string();
    return Kind(p.substr(p.rfind('/') + 1), false) == Member::kSecret;
  }
  Member Kind(const std::string& name, bool headers) {
    auto& seen = kinds_[headers ? 1 : 0];
    auto it = seen.find(name);
    if (it == seen.end()) it = seen.emplace(name, Classify(name, headers)).first;
    return it->second;
  }
  std::unordered_map<std::string, Member> kinds_[2];
};

}  // namespace

bool IsJSONMimeType(std::string_view mime_type) {
  return !mime_type.empty() && RE2::PartialMatch(mime_type, JsonMimeRe());
}

bool IsJSONPatchMimeType(std::string_view mime_type) {
  return !mime_type.empty() && RE2::PartialMatch(mime_type, JsonPatchMimeRe());
}

std::string RedactSecrets(std::string_view text) { return RedactText(text, false); }

std::string RedactBody(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
    if (auto parsed = json::Parse(body)) {
      RedactValue(*parsed);
      json::WriteOptions compact;
      compact.escape_html = false;
      return json::Write(*parsed, compact);
    }
  }
  return RedactText(body, false);
}

std::string StreamBodyDump(std::optional<int64_t> size, std::string_view media_type) {
  if (media_type.empty()) media_type = "application/octet-stream";
  if (!size) return fmt::format("[unknown number of bytes of {}]", media_type);
  return fmt::format("[{} bytes of {}]", *size, media_type);
}

bool IsSecretHeader(std::string_view name) {
  for (const auto& s : kSecretNames) {
    if (s.at == SecretAt::kHeader && lib::text::EqualFoldAscii(name, s.name)) return true;
    if (s.at == SecretAt::kHeaderPrefix && name.size() >= s.name.size() && lib::text::EqualFoldAscii(name.substr(0, s.name.size()), s.name))
      return true;
  }
  return false;
}

bool IsSecretName(std::string_view name) { return SecretByName(lib::text::LowerAscii(name)); }

void RedactValue(json::Value& v) {
  Encrypted().Learn(v);
  BodyRedactor().Walk(v);
}

std::string RedactAssignment(std::string_view entry) {
  if (auto masked = MaskedAssignment(entry)) return std::move(*masked);
  return std::string(entry);
}

bool IsSecretQueryKey(std::string_view key) {
  for (const auto& s : kSecretNames)
    if (s.at == SecretAt::kQuery && key.size() >= s.name.size() && lib::text::EqualFoldAscii(key.substr(key.size() - s.name.size()), s.name))
      return true;
  return false;
}

int64_t GetCurrentTime() { return static_cast<int64_t>(std::time(nullptr)); }

Result<std::vector<std::string>> ConvertSlice(const json::Value& list) {
  if (list.is_null()) return Fail("The 'slice' parameter cannot be nil");
  if (!list.is_array()) return Fail("The 'slice' parameter must be a slice");
  if (list.as_array().empty()) return std::vector<std::string>{};
  std::string text = json::ToCompact(list);
  std::vector<std::string> out;
  auto split = [&out](std::string_view s, bool unquote) {
    size_t start = 0;
    for (;;) {
      size_t comma = s.find(',', start);
      std::string_view piece = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      std::string item(piece);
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
  if (auto st = ParseQuery(u->raw_query, &values); !st) return Fail(st.error());
  for (auto& [k, v] : values) {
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

Result<std::optional<int64_t>> GetQueryParamAsInt(std::string_view url_text, std::string_view name) {
  auto v = GetQueryParam(url_text, name);
  if (!v) return Fail(v.error());
  if (!*v) return std::optional<int64_t>{};
  const std::string& s = **v;
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec == std::errc::invalid_argument || ptr != digits.data() + digits.size())
    return Fail(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", Quote(s)));
  if (ec == std::errc::result_out_of_range)
    return Fail(fmt::format("strconv.ParseInt: parsing {}: value out of range", Quote(s)));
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
  return fmt::format("The {} property is invalid. Please remove any surrounding {{, }}, or \" characters.", name);
}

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
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (c == ' ') return std::string(name);  // not a valid token: left alone
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return lib::codec::Base64Encode(bytes); }

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (auto bad = lib::codec::Base64Decode(text, out)) return Fail(lib::codec::Base64FaultText(*bad));
  return out;
}

}  // namespace tessel::core
