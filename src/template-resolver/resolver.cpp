/*
 * Fills the placeholders of a text body from the parameters listed after its separator.
 * ParseTemplate first reads the stream line by line into Source and Context; Template::Resolve
 * then scans Source once with a shared pattern, looks each name up in Context and passes its value
 * through a function from Helpers. Resolver holds no state and chains the two stages. An error in
 * either one returns no partial text.
 */
#include "template-resolver/resolver.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "lib/codec/codec.h"

namespace tessel::templateresolver {
namespace {

constexpr size_t kMaxLine = 65535;
constexpr std::string_view kIdentifier = "[a-zA-Z_][a-zA-Z0-9_-]*";

// Backslashes are escaped before anything else, so a value can never end the quoted text it
// is placed in, nor turn an escape that follows it into a different one.
std::string escapeStrHelper(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string encodeURIHelper(std::string_view value) { return lib::codec::QueryEscape(value); }

std::string encodeURIPathEscapeHelper(std::string_view value) {
  if (value == "*") return "*";
  constexpr std::string_view kKept = "$&+,/:;=@";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (lib::codec::IsUnreserved(c) || kKept.find(ch) != std::string_view::npos)
      out += ch;
    else
      lib::codec::AppendPercentEscaped(out, c);
  }
  return out;
}

std::string rawHelper(std::string_view value) { return std::string(value); }

// RE2 can be neither copied nor moved, so the pointer is what lets this struct be returned by
// value.
struct Mustache {
  std::unique_ptr<RE2> re;
  int helperIdx = 0;
  int nameIdx = 0;
};

const Mustache& mustacheRe() {
  static const Mustache m = [] {
    Mustache out;
    // The pattern is ASCII; byte semantics keep bodies that are not UTF-8 working.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    // fmt halves the doubled braces. A helper must be followed by a space and a name, so {{ raw }}
    // is a parameter called raw, with no helper.
    out.re = std::make_unique<RE2>(
        fmt::format("{{{{ *(?:(?P<helper>{0}) +)?(?P<name>{0}) *}}}}", kIdentifier), options);
    const auto& groups = out.re->NamedCapturingGroups();
    out.helperIdx = groups.at("helper");
    out.nameIdx = groups.at("name");
    return out;
  }();
  return m;
}

// Hides tessel::Fail in this namespace, which is why one-argument calls below are qualified.
std::unexpected<Error> Fail(std::string message, std::string line) {
  auto detail = std::make_shared<TemplateError>();
  detail->Message = std::move(message);
  detail->Context = std::move(line);
  std::string text = detail->Text();
  return tessel::Fail(Error(std::move(text), std::move(detail)));
}

// The two dash runs may overlap, so "---" alone passes; a trailing space makes the line ordinary
// text.
bool IsSeparator(std::string_view line) {
  return line.size() >= 3 && line.starts_with("---") && line.ends_with("---");
}

// Reads one line without its "\n" or a "\r" before it; false at the end of the stream, on a
// read failure, or for a line over the limit.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* sb = in.rdbuf();
  if (!sb) return false;
  bool any = false;
  try {
    while (true) {
      const auto c = sb->sbumpc();
      // A last line without "\n" still counts; only an end with nothing read returns false.
      if (c == std::char_traits<char>::eof()) {
        if (!any) return false;
        break;
      }
      any = true;
      if (c == '\n') break;
      // Tested before appending, so exactly kMaxLine bytes pass if "\n" or the end follows. A "\r"
      // counts towards the limit.
      if (line.size() == kMaxLine) return false;
      line += static_cast<char>(c);
    }
  } catch (...) {
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

// std::less<> lets Resolve search by string_view without building a string.
const std::map<std::string, HelperFunc, std::less<>>& Helpers() {
  static const std::map<std::string, HelperFunc, std::less<>> helpers = {
      {"escape", escapeStrHelper},
      {"encode", encodeURIHelper},
      {"encodePath", encodeURIPathEscapeHelper},
      {"raw", rawHelper},
  };
  return helpers;
}

Result<Template> ParseTemplate(std::istream& in) {
  Template t;
  std::string line;
  bool in_params = false;
  while (ReadLine(in, line)) {
    if (!in_params) {
      if (IsSeparator(line)) {
        in_params = true;
      } else {
        t.Source += line;
        t.Source += '\n';
      }
      continue;
    }
    if (line.empty()) continue;
    // Splits at the first '=' and trims nothing: "q=a=b" gives q the value "a=b", and "q=" an
    // empty one. After the first separator, another "---" fails here.
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("Expected '=' in parameter line", line);
    std::string name = line.substr(0, eq);
    if (t.Context.contains(name)) return Fail(fmt::format("Duplicated parameter '{}' in template", name), line);
    t.Context.emplace(std::move(name), line.substr(eq + 1));
  }
  // Drops just the newline added after the last body line, so a blank line before the separator
  // still leaves one.
  if (!t.Source.empty() && t.Source.back() == '\n') t.Source.pop_back();
  return t;
}

Result<std::string> Template::Resolve() const {
  const Mustache& m = mustacheRe();
  const int groups = m.re->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<size_t>(groups));
  const re2::StringPiece body(Source);
  std::string out;
  out.reserve(Source.size());
  size_t pos = 0;
  while (pos <= Source.size() &&
         m.re->Match(body, pos, Source.size(), RE2::UNANCHORED, match.data(), groups)) {
    // The match points into Source, so subtraction gives its offset. In "a {{ x }} b" start is 2
    // and pos becomes 9. Inserted values go to out and are not scanned again.
    const size_t start = static_cast<size_t>(match[0].data() - Source.data());
    out.append(Source, pos, start - pos);
    pos = start + match[0].size();

    const auto& helper_group = match[static_cast<size_t>(m.helperIdx)];
    // Null data means the group took no part in the match.
    const std::string_view helper =
        helper_group.data() ? std::string_view(helper_group.data(), helper_group.size()) : "escape";
    const auto& name_group = match[static_cast<size_t>(m.nameIdx)];
    const std::string name(name_group.data(), name_group.size());

    const auto param = Context.find(name);
    // Comes before the helper lookup, so an unknown helper is an error only when its parameter
    // exists.
    if (param == Context.end()) continue;
    const auto& helpers = Helpers();
    const auto fn = helpers.find(helper);
    if (fn == helpers.end()) return tessel::Fail(fmt::format("unknown template helper: \"{}\"", helper));
    out += fn->second(param->second);
  }
  out.append(Source, pos);
  return out;
}

Result<std::string> Resolver::Resolve(std::istream& in) const {
  auto t = ParseTemplate(in);
  if (!t) return std::unexpected(t.error());
  return t->Resolve();
}

Result<std::string> Resolver::ResolveStr(std::string_view text) const {
  std::istringstream in{std::string(text)};
  return Resolve(in);
}

}  // namespace tessel::templateresolver
