// Fuzz entry of the shared-file reader: any text either fails with a parse or read error or
// gives sections; the lexer loses no character, its counting pass agrees with its tokens, and
// every listed section and value can be read back the same twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/text/utf8.h"
#include "objstore/internal/ini/ini.h"

namespace {

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "ini fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

// The text as the lexer sees it: invalid bytes replaced, encoded again.
std::string Normalized(std::string_view input) {
  std::string out;
  for (char32_t c : tessel::objstore::ini::DecodeRunes(input)) tessel::lib::text::AppendUtf8(out, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ini = tessel::objstore::ini;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A leading byte-order mark is no part of the text the lexer sees.
  std::string_view text = input;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto tokens = ini::iniLexer{}.TokenizeText(input);
  auto parsed = ini::ParseText(input);
  if (tokens) {
    std::string joined;
    for (const auto& t : *tokens) joined += t.Raw();
    if (joined != Normalized(text)) Die("tokens do not cover the input", input, joined);
    auto count = ini::countTokens(ini::DecodeRunes(text));
    if (!count || *count != tokens->size() + 1) Die("counting pass disagrees", input, std::to_string(tokens->size()));
  } else if (parsed) {
    Die("parsed although the lexer failed", input, tokens.error()->ErrorText());
  }
  if (!parsed) {
    const std::string text = parsed.error()->ErrorText();
    if (!text.starts_with("INIParseError: ")) Die("unexpected failure", input, text);
    return 0;
  }
  for (const auto& name : parsed->List()) {
    const ini::Section* s = parsed->GetSection(name);
    if (s == nullptr) Die("listed section not found", input, name);
    for (const auto& [key, value] : s->values) {
      if (!s->Has(key) || s->String(key) != value.StringValue() || value.StringValue() != value.StringValue())
        Die("value does not read back", input, key);
    }
  }
  auto again = ini::ParseText(input);
  if (!again || again->List() != parsed->List()) Die("parse is not repeatable", input, "");
  return 0;
}
