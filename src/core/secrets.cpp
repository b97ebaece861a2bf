// What a dump, a trace line, an error report or a printer never shows: the one test of a name and
// the redaction of texts, bodies and JSON values built on it.
#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/utils.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"

namespace tessel::core {
namespace {

constexpr std::string_view kMask = "[redacted]";

json::WriteOptions Compact() {
  json::WriteOptions compact;
  compact.escape_html = false;
  return compact;
}

// A name is read as its words: split at "_", "-", ".", any other mark, and camelCase humps
// ("sslCertificateKey", "APIKey": "api" "key"), lowered, trailing digits dropped ("password2").
// Every form of a name is then the same words.
enum class Form {
  kWord,     // the last word, its plural, or the end of a run-together last word ("dbpassword")
  kWhole,    // the last words, the last one or its plural ("s3_key", "key-tab"; not "keytab_path")
  kExact,    // the last words exactly, no plural: that is a record ("credential", not "credentials")
  kGlued,    // the end of a run-together last word after a word that makes it the secret ("pgpass")
  kPart,     // any word ("secret_thing")
  kLead,     // the words anywhere, whatever follows but an id ("private_key_file", not "private_key_id")
  kQueryOnly,      // the last word exactly, of a query key or a flag only ("sig=", "--signature")
  kSecretRecord,   // the last word: a member holding nothing but secrets; elsewhere a secret
  kHeaderRecord,   // the last word: a member holding headers by name
};
struct SecretWords {
  Form form;
  std::string_view words;  // lower case, blank-separated
};
// "key" and "pwd" end no plain word but a few ("monkey"), so any name ending so is one; "pass"
// ends many ("bypass", "compass"), so only after a word that stores or serves one.
constexpr SecretWords kSecretWords[] = {
    {Form::kWord, "password"},      {Form::kWord, "passwd"},     {Form::kWord, "passcode"},
    {Form::kWord, "passphrase"},    {Form::kWord, "token"},      {Form::kWord, "secret"},
    {Form::kWord, "apikey"},        {Form::kWord, "authorization"}, {Form::kWord, "cookie"},
    {Form::kWord, "key"},           {Form::kWord, "pwd"},        {Form::kWord, "jwt"},
    {Form::kWhole, "pass"},         {Form::kWhole, "keytab"},    {Form::kWhole, "key tab"},
    {Form::kWhole, "pass phrase"},  {Form::kWhole, "pass code"}, {Form::kWhole, "pass word"},
    {Form::kWhole, "token value"},  {Form::kWhole, "client assertion"}, {Form::kWhole, "auth header"},
    {Form::kWhole, "connection string"},  {Form::kWhole, "pw"},        {Form::kWhole, "cred"},
    {Form::kWhole, "basic auth"},   {Form::kWhole, "jaas config"}, {Form::kWhole, "keystore"},
    {Form::kWhole, "key store"},
    // A store's refusal copies the signed request: the canonical request holds its session token.
    {Form::kWhole, "canonical request"}, {Form::kWhole, "string to sign"}, {Form::kWhole, "signature provided"},
    {Form::kExact, "credential"},
    {Form::kLead, "private key"},
    {Form::kGlued, "storepass"},    {Form::kGlued, "keypass"},   {Form::kGlued, "pgpass"},
    {Form::kGlued, "dbpass"},       {Form::kGlued, "userpass"},  {Form::kGlued, "adminpass"},
    {Form::kGlued, "rootpass"},
    {Form::kPart, "secret"},
    {Form::kQueryOnly, "signature"}, {Form::kQueryOnly, "sig"},
    {Form::kSecretRecord, "credentials"},
    {Form::kHeaderRecord, "headers"},
};
// A word after a secret's that names its form or a copy of it, not another thing
// ("password_value", "privateKeyPem", "password_confirmation", "apiKeyEncrypted"): the name is
// judged without it, also run together ("passwordvalue"). "base" and "b" are "base64" and
// "b64", read without their digits.
constexpr std::string_view kFormWords[] = {"value", "pem",     "der",     "text",  "data",      "base",    "b",
                                           "string", "str",    "raw",     "bytes", "content",   "plain",   "clear",
                                           "encoded", "enc",   "encrypted", "json", "confirmation", "confirm"};
// A token that another word of the name makes a count or a place in a list ("max_tokens",
// "next_page_token") holds no secret.
constexpr std::string_view kCountOrPage[] = {"max",    "min",   "num",        "number", "total", "prompt",
                                             "completion", "input", "output", "count",  "limit", "page",
                                             "next",   "continuation", "pagination"};
// Every header beginning so is secret whatever its words ("X-Auth-User", "X-Authorization-Other").
constexpr std::string_view kSecretHeaderPrefix = "x-auth";

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLower(c) || IsUpper(c) || IsDigit(c); }

std::vector<std::string> Words(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  auto end_word = [&] {
    while (!word.empty() && IsDigit(word.back())) word.pop_back();
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsAlnum(c)) {
      end_word();
      continue;
    }
    if (i > 0 && IsUpper(c)) {
      const char prev = name[i - 1];
      const bool hump = IsLower(prev) || IsDigit(prev) ||
                        (IsUpper(prev) && i + 1 < name.size() && IsLower(name[i + 1]));
      if (hump) end_word();
    }
    word += lib::text::LowerAscii(c);
  }
  end_word();
  return out;
}

bool IsPlural(std::string_view word, std::string_view of) {
  return word.starts_with(of) && (word.substr(of.size()) == "s" || word.substr(of.size()) == "es");
}

// Whether the name's words end with the wanted ones; the last may be its plural.
bool EndsWithWords(const std::vector<std::string>& words, std::string_view wanted, bool plural) {
  auto word = words.rbegin();
  for (size_t end = wanted.size();; ++word) {
    const size_t blank = wanted.rfind(' ', end == 0 ? 0 : end - 1);
    const size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    const std::string_view want = wanted.substr(start, end - start);
    if (word == words.rend()) return false;
    if (*word != want && !(plural && word == words.rbegin() && IsPlural(*word, want))) return false;
    if (blank == std::string_view::npos) return true;
    end = blank;
  }
}

bool EndsWordForm(std::string_view word, std::string_view w) {
  return word.ends_with(w) || (word.size() > w.size() && word.back() == 's' && word.substr(0, word.size() - 1).ends_with(w));
}

// Whether the wanted words stand in the name one after another, or run together as the start of
// one word ("privatekeyfile").
bool HasWords(const std::vector<std::string>& words, std::string_view wanted) {
  std::string glued(wanted);
  std::erase(glued, ' ');
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with(glued)) return true;
    size_t at = 0, j = i;
    for (; j < words.size() && at < wanted.size(); ++j) {
      const size_t blank = std::min(wanted.size(), wanted.find(' ', at));
      if (words[j] != wanted.substr(at, blank - at) && !(blank == wanted.size() && IsPlural(words[j], wanted.substr(at))))
        break;
      at = blank + 1;
    }
    if (at > wanted.size()) return true;
  }
  return false;
}

// A count or a page of tokens: the word "token" beside a word that makes it one.
bool CountOrPage(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end() - 1, [](const std::string& w) {
    return std::find(std::begin(kCountOrPage), std::end(kCountOrPage), w) != std::end(kCountOrPage);
  });
}

// What a JSON member's name makes of its value.
enum class Member { kPlain, kSecret, kSecretRecord, kHeaderRecord };

Member JudgeWords(const std::vector<std::string>& words, NamePlace place) {
  if (words.empty()) return Member::kPlain;
  const std::string& last = words.back();
  Member record = Member::kPlain;
  for (const SecretWords& s : kSecretWords) {
    switch (s.form) {
      case Form::kWord:
        if (!EndsWordForm(last, s.words)) break;
        // A count or a page of tokens ("max_tokens"), a count of keys ("max-keys").
        if ((s.words == "token" || (s.words == "key" && IsPlural(last, "key"))) && CountOrPage(words)) break;
        return Member::kSecret;
      case Form::kWhole:
      case Form::kExact:
        if (EndsWithWords(words, s.words, s.form == Form::kWhole)) return Member::kSecret;
        break;
      case Form::kGlued:
        if (last.ends_with(s.words)) return Member::kSecret;
        break;
      case Form::kPart:
        if (std::find(words.begin(), words.end(), s.words) != words.end()) return Member::kSecret;
        break;
      case Form::kLead:
        if (last != "id" && last != "ids" && HasWords(words, s.words)) return Member::kSecret;
        break;
      case Form::kQueryOnly:
        if ((place == NamePlace::kQuery || place == NamePlace::kFlag) && last == s.words) return Member::kSecret;
        break;
      case Form::kSecretRecord:
        if (last == s.words) record = Member::kSecretRecord;
        break;
      case Form::kHeaderRecord:
        if (last == s.words && place == NamePlace::kMember) record = Member::kHeaderRecord;
        break;
    }
  }
  if (record == Member::kPlain && words.size() > 1 &&
      std::find(std::begin(kFormWords), std::end(kFormWords), last) != std::end(kFormWords)) {
    // A credentials record written as a text ("credentialsJson") is a secret text.
    std::vector<std::string> before(words.begin(), words.end() - 1);
    if (JudgeWords(before, place) != Member::kPlain) return Member::kSecret;
    // The content of a secret's file is the secret ("passphrase_file_content"), its path is not.
    if (before.size() > 1 && before.back() == "file") {
      before.pop_back();
      if (JudgeWords(before, place) != Member::kPlain) return Member::kSecret;
    }
  }
  // Run together ("privatekeypem"): what stands before a form word of three letters or more.
  if (record == Member::kPlain) {
    for (std::string_view form : kFormWords) {
      if (form.size() < 3 || last.size() <= form.size() || !last.ends_with(form)) continue;
      std::vector<std::string> before(words.begin(), words.end() - 1);
      before.push_back(last.substr(0, last.size() - form.size()));
      if (JudgeWords(before, place) == Member::kSecret) return Member::kSecret;
    }
  }
  // Outside a JSON member there is no record to walk: a variable "CREDENTIALS=..." goes whole.
  if (record == Member::kSecretRecord && place != NamePlace::kMember) return Member::kSecret;
  return record;
}

// Whether a name holds, in any case, the last word of an entry of the table: every form of an
// entry ends with that word, or runs it together into a longer one, so a name holding none is
// plain without being read as words (most names a text holds are).
bool MayBeSecret(std::string_view name) {
  static const std::vector<std::string_view> last_words = [] {
    std::vector<std::string_view> out;
    for (const SecretWords& s : kSecretWords) {
      const std::string_view last = s.words.substr(s.words.rfind(' ') + 1);
      if (std::find(out.begin(), out.end(), last) == out.end()) out.push_back(last);
    }
    return out;
  }();
  const std::string lower = lib::text::LowerAscii(name);
  return std::any_of(last_words.begin(), last_words.end(),
                     [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// The one test of a name, wherever it stands.
Member Judge(std::string_view name, NamePlace place) {
  if (place == NamePlace::kHeader && lib::text::StartsWithFoldAscii(name, kSecretHeaderPrefix)) return Member::kSecret;
  if (!MayBeSecret(name)) return Member::kPlain;
  return JudgeWords(Words(name), place);
}

bool NameChar(char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; }

// The end of the JSON value that begins at `at` (a text, a number, a literal, or a list or object
// with its strings and nesting), npos when it does not end in the text.
size_t ValueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') {
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  if (first == '{' || first == '[') {
    std::vector<bool> open;  // each open bracket: a brace or not
    for (size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t end = ValueEnd(text, i);
        if (end == std::string_view::npos) return end;
        i = end - 1;
      } else if (c == '{' || c == '[') {
        open.push_back(c == '{');
      } else if (c == '}' || c == ']') {
        if (open.empty() || open.back() != (c == '}')) return std::string_view::npos;
        open.pop_back();
        if (open.empty()) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t i = at;
  while (i < text.size() && (IsAlnum(text[i]) || text[i] == '-' || text[i] == '+' || text[i] == '.')) ++i;
  return i == at ? std::string_view::npos : i;
}

// Whether a line's "name:" at `at` (the name up to `name_end`) is a header without its blank
// ("x-api-key:v"): at the line's start, a letter first, a value after it, and no URL's "://"
// nor a time's "12:30" or a date's "2024-01-01T00:00".
bool BareHeaderAt(std::string_view l, size_t at, size_t name_end) {
  return at == 0 && name_end > at && (IsLower(l[0]) || IsUpper(l[0])) && name_end + 1 < l.size() && l[name_end] == ':' &&
         l[name_end + 1] != ':' && l[name_end + 1] != '/';
}

// A YAML block scalar's indicator ("|", ">-", "|2", a comment after it): its value is the lines
// below, indented deeper than its name.
bool BlockIndicator(std::string_view value) {
  value = lib::text::Trim(value, " \t");
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  size_t i = 1;
  while (i < value.size() && (value[i] == '-' || value[i] == '+' || IsDigit(value[i]))) ++i;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  return i == value.size() || value[i] == '#';
}

// "Name: value" of a secret name in a line: a header line, a YAML member (indented, after "- "
// or after ", " as in "user: u, password: x") to the line's end, and a quoted header
// ("'Authorization: Bearer x'") to its closing quote. A block scalar after a secret's name
// ("password: |") goes with the lines below it that are indented deeper than the name. A line
// `spared` names is passed over (a reason line the program made).
void MaskHeaderLines(std::string& out, SparedLine spared) {
  std::string result;
  size_t line = 0;
  // The block being masked: its name's column, and where blank lines inside it began.
  size_t block = std::string::npos, blank = std::string::npos;
  while (line < out.size()) {
    size_t eol = out.find('\n', line);
    if (eol == std::string::npos) eol = out.size();
    std::string_view l(out.data() + line, eol - line);
    const bool cr = l.ends_with('\r');
    if (cr) l.remove_suffix(1);
    size_t indent = l.find_first_not_of(" \t");
    if (block != std::string::npos) {
      // Blank lines belong to the block only when a deeper line follows them.
      if (indent == std::string_view::npos) {
        if (blank == std::string::npos) blank = line;
        line = eol + 1;
        continue;
      }
      if (indent > block) {
        blank = std::string::npos;
        line = eol + 1;
        continue;
      }
      if (blank != std::string::npos) result.append(out, blank, line - blank);
      block = blank = std::string::npos;
    }
    if (spared != nullptr && spared(l)) {
      result.append(l);
      if (cr) result += '\r';
      if (eol < out.size()) result += '\n';
      line = eol + 1;
      continue;
    }
    // Where a name may begin: the line's start, after its indent or "- ", after ", " or a quote
    // (not one escaped inside a quoted text).
    if (indent != std::string_view::npos && l.substr(indent).starts_with("- ")) indent = l.find_first_not_of(" \t", indent + 2);
    size_t copied = 0;
    // The last "' Error:" of the line, looked for once: a validation report's "Key: '...' Error:".
    size_t error_at = std::string_view::npos;
    bool error_sought = false;
    for (size_t at = 0; at < l.size();) {
      const bool start = at == 0 || at == indent;
      const bool after_comma = at >= 2 && l[at - 1] == ' ' && l[at - 2] == ',';
      const char quote =
          at > 0 && (l[at - 1] == '"' || l[at - 1] == '\'') && !(at > 1 && l[at - 2] == '\\') ? l[at - 1] : 0;
      size_t name_end = at;
      if (start || after_comma || quote)
        while (name_end < l.size() && NameChar(l[name_end])) ++name_end;
      const size_t sep = l.substr(name_end).starts_with(": ") ? 2 : BareHeaderAt(l, at, name_end) ? 1 : 0;
      // "Key: 'Options.Field' Error:..." is a validation report's line, naming a field, not a key.
      bool field_name = lib::text::EqualFoldAscii(l.substr(at, name_end - at), "key") && l.substr(name_end + sep).starts_with('\'');
      if (field_name && !error_sought) {
        error_at = l.rfind("' Error:");
        error_sought = true;
      }
      field_name = field_name && error_at != std::string_view::npos && error_at >= name_end + sep;
      if (name_end == at || sep == 0 || field_name ||
          Judge(l.substr(at, name_end - at), at == 0 || quote ? NamePlace::kHeader : NamePlace::kMember) == Member::kPlain) {
        ++at;
        continue;
      }
      size_t value_end = l.size();
      if (quote) {
        value_end = std::min(l.size(), l.find(quote, name_end + sep));
      } else if (sep == 2 && BlockIndicator(l.substr(name_end + sep))) {
        block = at;
      }
      result.append(l.substr(copied, name_end + sep - copied)).append(kMask);
      copied = at = value_end;
    }
    result.append(l.substr(copied));
    if (cr) result += '\r';
    if (eol < out.size()) result += '\n';
    line = eol + 1;
  }
  if (blank != std::string::npos) result.append(out, blank, std::string::npos);
  out = std::move(result);
}

// "name = value" of a secret name (a properties or ini line): the value to the line's end.
void MaskSpacedAssignments(std::string& out) {
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find(" = "); i != std::string::npos; i = out.find(" = ", i + 1)) {
    if (i < copied) continue;
    size_t key = i;
    while (key > copied && NameChar(out[key - 1])) --key;
    if (key == i || Judge(std::string_view(out).substr(key, i - key), NamePlace::kVariable) == Member::kPlain) continue;
    const size_t eol = std::min(out.size(), out.find('\n', i));
    result.append(out, copied, i + 3 - copied).append(kMask);
    copied = eol;
    if (copied > 0 && copied <= out.size() && out[copied - 1] == '\r') --copied;
  }
  result.append(out, std::min(copied, out.size()));
  out = std::move(result);
}

// Whether the text being redacted was cut at a read limit or a dump's bound: an element's
// closing tag may stand past the cut.
thread_local bool cut_text = false;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool TagNameChar(char c) { return NameChar(c) || c == ':'; }

// HTML's void elements: they hold nothing, and a page never closes them.
constexpr std::string_view kVoidNames[] = {"meta",  "input", "link",   "img",    "br",    "hr",  "area",
                                           "base",  "col",   "embed",  "source", "track", "wbr"};
size_t VoidName(std::string_view name) {
  for (size_t k = 0; k < std::size(kVoidNames); ++k)
    if (lib::text::EqualFoldAscii(name, kVoidNames[k])) return k;
  return std::string_view::npos;
}

// An attribute of a tag, as positions in the text (a value none where they are equal).
struct TagAttribute {
  std::string_view name;
  size_t value = 0, value_end = 0;
};

// The attributes of a tag, from just after its name. Read by XML's lexical rules (`limit`
// npos): blanks around "=", a quoted value taken whole where its quote closes; the index of the
// tag's ">", or npos where the text breaks those rules (a "<" or a quote outside a value, no
// end). Otherwise the tag ends at `limit` (its first ">", as a tag was read before), a value's
// quote may not close before it, and what reads as no attribute is passed over. The strict
// reading of the tags of one text is linear: two tags read at the same byte stand in different
// quotes (none, '"' or "'"), so at most three read any byte.
size_t ReadTag(std::string_view text, size_t from, size_t limit, std::vector<TagAttribute>& attrs) {
  const bool strict = limit == std::string_view::npos;
  const std::string_view in = strict ? text : text.substr(0, limit);
  attrs.clear();
  for (size_t i = from;;) {
    while (i < in.size() && Blank(in[i])) ++i;
    if (i >= in.size()) return strict ? std::string_view::npos : limit;
    const char c = in[i];
    if (c == '>') return i;
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '>') return i + 1;
    if (!TagNameChar(c)) {
      if (strict) return std::string_view::npos;
      ++i;
      continue;
    }
    TagAttribute a;
    const size_t name = i;
    while (i < in.size() && TagNameChar(in[i])) ++i;
    a.name = in.substr(name, i - name);
    a.value = a.value_end = i;
    size_t j = i;
    while (j < in.size() && Blank(in[j])) ++j;
    if (j < in.size() && in[j] == '=') {
      ++j;
      while (j < in.size() && Blank(in[j])) ++j;
      if (j < in.size() && (in[j] == '"' || in[j] == '\'')) {
        size_t close = in.find(in[j], j + 1);
        if (close == std::string_view::npos) {
          if (strict) return close;
          close = in.size();
        }
        a.value = j + 1;
        a.value_end = close;
        i = std::min(in.size(), close + 1);
        if (strict && i < in.size() && !Blank(in[i]) && in[i] != '>' && in[i] != '/') return std::string_view::npos;
      } else {
        size_t v = j;
        while (v < in.size() && !Blank(in[v]) && std::string_view("<>\"'=`").find(in[v]) == std::string_view::npos) ++v;
        if (v > j && in[v - 1] == '/' && v < in.size() && in[v] == '>') --v;  // "/>" ends the tag
        a.value = j;
        a.value_end = i = v;
      }
    }
    attrs.push_back(a);
  }
}

// Whether the tag name `name` stands at `at`, after "<" or "</", as a whole name.
bool TagNameAt(std::string_view text, size_t at, std::string_view name) {
  if (text.compare(at, name.size(), name) != 0) return false;
  const size_t end = at + name.size();
  return end == text.size() || text[end] == '>' || text[end] == '/' || std::isspace(static_cast<unsigned char>(text[end]));
}

// Where the element whose opening tag ends at `open_end` closes: the "<" of its own closing tag,
// elements of the same name inside it counted (a comment or a CDATA section is text), or the
// text's end. Each byte is read once.
size_t ElementClose(std::string_view text, size_t open_end, std::string_view name) {
  size_t depth = 1;
  for (size_t at = text.find('<', open_end); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.compare(at, 9, "<![CDATA[") == 0 || text.compare(at, 4, "<!--") == 0) {
      at = text.find(text[at + 2] == '[' ? "]]>" : "-->", at);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '/') {
      if (TagNameAt(text, at + 2, name) && --depth == 0) return at;
      continue;
    }
    if (!TagNameAt(text, at + 1, name)) continue;
    const size_t gt = text.find('>', at);
    if (gt == std::string_view::npos) break;
    if (text[gt - 1] != '/') ++depth;
    at = gt;
  }
  return text.size();
}

// The elements of a text that hold a secret: one of a secret name ("<password>"), one a name=
// or key= attribute (any case) names secret, as XML property files write it ('<property
// name="javax.net.ssl.keyStorePassword" value="..."/>', '<entry key="db.password">'), and a
// <value> whose parent holds a <name> or <key> element naming a secret, in either order. Such
// an element loses its value= and content= attributes and all it holds, child elements too, to
// its own closing tag, or to the text's end; one of an HTML void name that no later tag of its
// name closes holds nothing (in a whole text). Each tag is read once by both readings of its
// end (its first ">", and XML's, a quoted value taken whole): what either masks is masked.
class ElementMasks {
 public:
  explicit ElementMasks(std::string_view text) : text_(text) { open_.push_back({}); }

  void Read() {
    for (size_t i = text_.find('<'); i != std::string_view::npos; i = text_.find('<', i + 1)) {
      if (i < masked_to_) {
        i = masked_to_ - 1;
        continue;
      }
      if (i >= quiet_to_ && base_ != std::string_view::npos) Uncomment();
      // A comment or CDATA section is read for secrets, its tags as elements of their own that
      // close with it. One opened inside another is its text: each end is looked for once.
      if ((text_.compare(i, 4, "<!--") == 0 || text_.compare(i, 9, "<![CDATA[") == 0) && i >= quiet_to_) {
        const size_t end = text_.find(text_[i + 2] == '[' ? "]]>" : "-->", i);
        quiet_to_ = end == std::string_view::npos ? text_.size() : end;
        base_ = open_.size();
        std::swap(counts_, outside_);
        continue;
      }
      const bool closing = i + 1 < text_.size() && text_[i + 1] == '/';
      const size_t start = i + (closing ? 2 : 1);
      size_t name_end = start;
      while (name_end < text_.size() && TagNameChar(text_[name_end])) ++name_end;
      if (name_end == start || name_end >= text_.size()) continue;
      const std::string_view name = text_.substr(start, name_end - start);
      if (closing) {
        Close(name, i);
        continue;
      }
      const char after = text_[name_end];
      if (after != '>' && after != '/' && !Blank(after)) continue;
      if (gt_ < name_end) gt_ = text_.find('>', name_end);
      if (gt_ == std::string_view::npos) break;  // no tag ends after this one either
      if (!Element(i, name, name_end)) break;
    }
  }

  // The text with every masked span as "[redacted]"; spans that overlap are one.
  std::string Masked() {
    std::sort(masks_.begin(), masks_.end());
    std::string out;
    size_t copied = 0;
    for (size_t k = 0; k < masks_.size();) {
      const size_t from = masks_[k].first;
      size_t to = masks_[k].second;
      for (++k; k < masks_.size() && masks_[k].first < to; ++k) to = std::max(to, masks_[k].second);
      if (from < copied) continue;
      out.append(text_, copied, from - copied);
      const std::string_view held = text_.substr(from, to - from);
      out.append(held.empty() || held == kMask ? held : kMask);
      copied = to;
    }
    out.append(text_, copied);
    return out;
  }
  bool Any() const { return !masks_.empty(); }

 private:
  struct Open {
    std::string_view name;
    size_t content = 0;     // where what it holds begins
    bool value = false;     // a <value> element
    bool named = false;     // a <name> or <key> child names a secret: its <value> children are
    std::vector<std::pair<size_t, size_t>> values;  // what its <value> children held, until then
  };
  struct Reading {
    size_t end;  // the tag's ">"
    std::vector<TagAttribute> attrs;
  };

  void Mask(size_t from, size_t to) {
    if (to <= from) return;
    masks_.emplace_back(from, to);
    masked_to_ = std::max(masked_to_, to);
  }

  static bool Named(const std::vector<TagAttribute>& attrs, std::string_view text) {
    for (const TagAttribute& a : attrs)
      if ((lib::text::EqualFoldAscii(a.name, "name") || lib::text::EqualFoldAscii(a.name, "key")) && a.value_end > a.value &&
          Judge(text.substr(a.value, a.value_end - a.value), NamePlace::kVariable) != Member::kPlain)
        return true;
    return false;
  }

  // Whether a closing tag of the void name `k` stands after `at`, in any case: looked for once.
  bool ClosedLater(size_t k, size_t at) {
    if (last_close_.empty()) {
      last_close_.assign(std::size(kVoidNames), 0);
      for (size_t c = text_.find("</"); c != std::string_view::npos; c = text_.find("</", c + 2)) {
        size_t end = c + 2;
        while (end < text_.size() && TagNameChar(text_[end])) ++end;
        if (const size_t v = VoidName(text_.substr(c + 2, end - c - 2)); v != std::string_view::npos) last_close_[v] = c + 1;
      }
    }
    return last_close_[k] > at;
  }

  // One reading of a secret element's tag: its attributes' values, then what it holds. False
  // when it holds the rest of the text.
  bool MaskSecret(const Reading& r, std::string_view name) {
    for (const TagAttribute& a : r.attrs)
      if (lib::text::EqualFoldAscii(a.name, "value") || lib::text::EqualFoldAscii(a.name, "content")) Mask(a.value, a.value_end);
    if (text_[r.end - 1] == '/') return true;
    if (const size_t k = VoidName(name); k != std::string_view::npos && !cut_text && !ClosedLater(k, r.end)) return true;
    const size_t close = ElementClose(text_, r.end + 1, name);
    Mask(r.end + 1, close);
    return close < text_.size();
  }

  // The opening tag at `at`. False when the rest of the text is masked.
  bool Element(size_t at, std::string_view name, size_t name_end) {
    const size_t colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    // Its end at the first ">" (a tag holding a "<" before it is none, unless its name is a
    // secret's), and by XML's rules where that differs.
    Reading first{gt_, {}}, strict{std::string_view::npos, {}};
    strict.end = ReadTag(text_, name_end, std::string_view::npos, strict.attrs);
    const bool secret_name = Judge(local, NamePlace::kMember) != Member::kPlain;
    const size_t lt = text_.find('<', name_end);
    const bool broken = lt < gt_ && strict.end != gt_;
    if (strict.end == gt_) {
      first.attrs = strict.attrs;
    } else if (!broken || secret_name) {
      (void)ReadTag(text_, name_end, broken ? lt : gt_, first.attrs);
    }
    const bool two = strict.end != std::string_view::npos && strict.end != gt_;
    Open& parent = open_.back();
    const bool value = lib::text::EqualFoldAscii(local, "value");
    const bool secret_first = (!broken || secret_name) && (secret_name || Named(first.attrs, text_) || (value && parent.named));
    const bool secret_strict = two && (secret_name || Named(strict.attrs, text_) || (value && parent.named));
    // A <name> or <key> naming a secret makes its siblings' <value> secret.
    if (!broken && (lib::text::EqualFoldAscii(local, "name") || lib::text::EqualFoldAscii(local, "key")) &&
        text_[gt_ - 1] != '/') {
      const size_t end = text_.find('<', gt_ + 1);
      if (end != std::string_view::npos && text_.compare(end, 2, "</") == 0 && TagNameAt(text_, end + 2, name) &&
          Judge(lib::text::Trim(text_.substr(gt_ + 1, end - gt_ - 1), " \t\r\n"), NamePlace::kVariable) != Member::kPlain) {
        parent.named = true;
        for (const auto& [from, to] : parent.values) Mask(from, to);
        parent.values.clear();
      }
    }
    bool rest = true;
    if (secret_strict) rest = MaskSecret(strict, name) && rest;
    if (secret_first) rest = MaskSecret(first, name) && rest;
    if (!rest) return false;
    if (broken && !secret_name) return true;
    // The element stays open, as the first reading ends its tag, until a closing tag of its
    // name or of an element around it.
    const bool holds_nothing = text_[gt_ - 1] == '/' || (VoidName(name) != std::string_view::npos && !ClosedLater(VoidName(name), gt_));
    if (!holds_nothing) {
      open_.push_back({name, gt_ + 1, value, false, {}});
      ++counts_[name];
    }
    return true;
  }

  // The end of a comment: the elements opened inside it close, and the counts are those of the
  // elements around it again.
  void Uncomment() {
    open_.resize(base_);
    counts_.clear();
    std::swap(counts_, outside_);
    base_ = std::string_view::npos;
  }

  // A closing tag at `at`: the elements open since the one of its name close with it (inside a
  // comment, only those opened in it).
  void Close(std::string_view name, size_t at) {
    const auto count = counts_.find(name);
    if (count == counts_.end() || count->second == 0) return;
    for (bool found = false; !found;) {
      Open closed = std::move(open_.back());
      open_.pop_back();
      --counts_[closed.name];
      found = closed.name == name;
      if (closed.value && !open_.back().named) open_.back().values.emplace_back(closed.content, at);
    }
  }

  std::string_view text_;
  std::vector<Open> open_;  // the root first, never closed
  std::unordered_map<std::string_view, size_t> counts_, outside_;  // open elements by name; around a comment
  size_t base_ = std::string_view::npos;  // inside a comment: how many elements were open around it
  std::vector<std::pair<size_t, size_t>> masks_;
  std::vector<size_t> last_close_;  // of each void name, after its "<"
  size_t masked_to_ = 0, quiet_to_ = 0, gt_ = 0;
};

void MaskElements(std::string& out) {
  ElementMasks masks(out);
  masks.Read();
  if (masks.Any()) out = masks.Masked();
}
// A single-quoted member of a secret name, as a dict is printed ("{'password': 'x'}").
void MaskQuotedMembers(std::string& out) {
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find('\''); i != std::string::npos; i = out.find('\'', i + 1)) {
    if (i < copied) continue;
    const size_t name_end = out.find('\'', i + 1);
    if (name_end == std::string::npos) break;
    size_t colon = name_end + 1;
    while (colon < out.size() && out[colon] == ' ') ++colon;
    // A dict's key is a name after "{" or ",": a quoted URL or sentence before a colon is none,
    // nor a quoted word of a sentence ("as 'model Secret':").
    const std::string_view name = std::string_view(out).substr(i + 1, name_end - i - 1);
    const size_t before = i == 0 ? std::string::npos : out.find_last_not_of(" \t\r\n", i - 1);
    if (before == std::string::npos || (out[before] != '{' && out[before] != ',') || colon >= out.size() || out[colon] != ':' ||
        !std::all_of(name.begin(), name.end(), [](char c) { return NameChar(c) || c == ' '; }) ||
        Judge(name, NamePlace::kMember) == Member::kPlain) {
      continue;
    }
    size_t value = colon + 1;
    while (value < out.size() && out[value] == ' ') ++value;
    size_t end = value;
    if (value < out.size() && out[value] == '\'') {
      for (end = value + 1; end < out.size() && out[end] != '\''; ++end)
        if (out[end] == '\\') ++end;
      end = std::min(out.size(), end + 1);
    } else if (value < out.size() && (out[value] == '{' || out[value] == '[' || out[value] == '"')) {
      // A list or object that does not close goes to the text's end: nothing after it is read.
      end = std::min(out.size(), ValueEnd(out, value));
    } else {
      end = ValueEnd(out, value);
      if (end == std::string::npos) end = std::min(out.size(), out.find_first_of(",}\n", value));
    }
    result.append(out, copied, value - copied).append("'").append(kMask).append("'");
    copied = i = end;
    if (i >= out.size()) break;
  }
  result.append(out, std::min(copied, out.size()));
  out = std::move(result);
}

// Where a word begins at `at` in any case, as a whole word's start ("Bearer", not "unbearable").
bool WordAt(std::string_view text, size_t at, std::string_view word) {
  return (at == 0 || !(IsAlnum(text[at - 1]) || text[at - 1] == '_')) && lib::text::StartsWithFoldAscii(text.substr(at), word);
}

// A word of a sentence: lower case, or capitalised ("auth", "Setup"), never a credential's form.
bool SentenceWord(std::string_view word) {
  const size_t from = !word.empty() && IsUpper(word[0]) ? 1 : 0;
  return word.size() > from && std::all_of(word.begin() + static_cast<std::ptrdiff_t>(from), word.end(), IsLower);
}

// The credential after an authorization scheme wherever it stands: any after "Bearer"
// ("Bearer eyJ..."), one after "Basic" that is no word of a sentence ("failed: Basic dTpw";
// "basic auth", "Basic realm" stay).
void MaskAuthSchemes(std::string& out) {
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find_first_of("bB"); i != std::string::npos; i = out.find_first_of("bB", i + 1)) {
    const bool bearer = WordAt(out, i, "bearer");
    if (!bearer && !WordAt(out, i, "basic")) continue;
    // On its line: a line after it is another text ("Bearer\npassword=x").
    const size_t token = out.find_first_not_of(" \t", i + (bearer ? 6 : 5));
    if (token == i + (bearer ? 6 : 5) || token == std::string::npos) continue;
    auto credential = [&out, bearer](size_t at) {
      const char c = out[at];
      return IsAlnum(c) || c == '+' || c == '/' || (bearer && std::string_view("._~-").find(c) != std::string_view::npos);
    };
    size_t end = token;
    while (end < out.size() && credential(end)) ++end;
    if (end == token || (!bearer && SentenceWord(std::string_view(out).substr(token, end - token)))) continue;
    // Its padding, and what a "name=" run on takes ("Bearer password=x" leaves nothing of x).
    while (end < out.size() && (out[end] == '=' || credential(end))) ++end;
    result.append(out, copied, token - copied).append(kMask);
    copied = end;
    i = end - 1;
  }
  if (copied == 0) return;
  result.append(out, copied);
  out = std::move(result);
}

// JSON members of a secret name inside a text: the whole value goes (a null stays). A value that
// does not end in the text goes with the rest of the text, and one masked before stays.
void MaskMembers(std::string& out) {
  std::string result;
  size_t i = 0;
  auto blank = [&out](size_t at) {
    return out[at] == ' ' || out[at] == '\t' || out[at] == '\r' || out[at] == '\n';
  };
  while (i < out.size()) {
    const size_t open = out.find('"', i);
    if (open == std::string::npos) break;
    const size_t name_end = ValueEnd(out, open);
    if (name_end == std::string::npos) break;
    size_t colon = name_end;
    while (colon < out.size() && blank(colon)) ++colon;
    if (colon >= out.size() || out[colon] != ':') {
      result.append(out, i, name_end - i);
      i = name_end;
      continue;
    }
    size_t value = colon + 1;
    while (value < out.size() && blank(value)) ++value;
    const std::string_view name(out.data() + open + 1, name_end - open - 2);
    // The name first: the end of an ordinary member's value is never looked for.
    if (value >= out.size() || out.compare(value, 4, "null") == 0 || out.compare(value, kMask.size(), kMask) == 0 ||
        Judge(name, NamePlace::kMember) != Member::kSecret) {
      result.append(out, i, name_end - i);
      i = name_end;
      continue;
    }
    // A text, list or object to its close; any other value to the next "," or close, or the
    // line's end (all of "x=y" after it).
    const size_t value_end = std::string_view("\"{[").find(out[value]) != std::string_view::npos
                                 ? std::min(out.size(), ValueEnd(out, value))
                                 : std::min(out.size(), out.find_first_of(",}]\r\n", value));
    result.append(out, i, open - i).append("\"").append(name).append("\":\"").append(kMask).append("\"");
    i = value_end;
  }
  result.append(out, std::min(i, out.size()));
  out = std::move(result);
}

// Where the value of a secret "key=" ends: at "&" or ";" (a query or a connection string), a
// braced value ("Pwd={a;b}") at its brace, in a failure report also at a line break, otherwise
// at the text's end.
size_t PairValueEnd(std::string_view text, size_t value, bool report) {
  if (value < text.size() && text[value] == '{') {
    // A JSON object to its own close, a braced value ("{a;b}") to its brace.
    if (const size_t end = ValueEnd(text, value); end != std::string_view::npos) return end;
    const size_t close = text.find('}', value);
    if (close != std::string_view::npos) return close + 1;
  }
  const size_t end = text.find_first_of(report ? "&;\r\n" : "&;", value);
  return end == std::string_view::npos ? text.size() : end;
}

bool MaybeEncryptedParameter(std::string_view name);

// "key=value" of a secret key anywhere in a text: a query, a connection string, a form; a
// "<set>.<parameter>=value" standing on its own (not in a query or a connection string).
void MaskPairs(std::string& out, bool report) {
  std::string result;
  size_t copied = 0, i = 0;
  // Whether the text read so far stands inside a tag: the last "<" opened one and no ">" came
  // after it.
  size_t read = 0;
  bool in_tag = false;
  while ((i = out.find('=', i)) != std::string::npos) {
    for (read = std::max(read, copied); read < i; ++read) {
      if (out[read] == '<') in_tag = read + 1 < out.size() && (IsAlnum(out[read + 1]) || out[read + 1] == '_');
      if (out[read] == '>') in_tag = false;
    }
    size_t key = i;
    while (key > copied && NameChar(out[key - 1])) --key;
    // "--name=value" is a flag's, which ends at a blank; a tag's key="..." names an entry
    // ('<entry key="db.password">').
    const bool flag = out.compare(key, 2, "--") == 0 ||
                      (in_tag && key > 0 && Blank(out[key - 1]) && i + 1 < out.size() && (out[i + 1] == '"' || out[i + 1] == '\'') &&
                       lib::text::EqualFoldAscii(std::string_view(out).substr(key, i - key), "key"));
    const std::string_view name = std::string_view(out).substr(key, i - key);
    const bool alone = key == 0 || std::string_view("?&;/").find(out[key - 1]) == std::string_view::npos;
    if (key == i || flag ||
        (Judge(name, NamePlace::kQuery) == Member::kPlain && !(alone && MaybeEncryptedParameter(name)))) {
      ++i;
      continue;
    }
    // A form's description ("formatted as key=value") holds no value.
    if (const size_t after = i + 6; out.compare(i + 1, 5, "value") == 0 && (after == out.size() || !NameChar(out[after]))) {
      ++i;
      continue;
    }
    // A value masked before (a redacted URL inside a failure text) keeps the text after it.
    if (const size_t after = i + 1 + kMask.size();
        out.compare(i + 1, kMask.size(), kMask) == 0 &&
        (after == out.size() || std::string_view("&; \t\r\n\"',)}]").find(out[after]) != std::string_view::npos)) {
      i = after;
      continue;
    }
    const size_t end = PairValueEnd(out, i + 1, report);
    result.append(out, copied, i + 1 - copied).append(kMask);
    copied = i = end;
  }
  result.append(out, copied);
  out = std::move(result);
}

// "--name value" or "--name=value" of a secret flag.
void MaskFlags(std::string& out) {
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find("--"); i != std::string::npos; i = out.find("--", i + 2)) {
    if (i < copied || (i > 0 && !std::isspace(static_cast<unsigned char>(out[i - 1])))) continue;
    size_t name_end = i + 2;
    while (name_end < out.size() && NameChar(out[name_end]) && out[name_end] != '.') ++name_end;
    if (name_end == i + 2 || name_end >= out.size()) continue;
    size_t value = name_end;
    if (out[value] == '=') {
      ++value;
    } else {
      while (value < out.size() && std::isspace(static_cast<unsigned char>(out[value]))) ++value;
      if (value == name_end || out.compare(value, 2, "--") == 0) continue;
    }
    if (Judge(std::string_view(out).substr(i + 2, name_end - i - 2), NamePlace::kFlag) == Member::kPlain) continue;
    size_t end = value;
    while (end < out.size() && !std::isspace(static_cast<unsigned char>(out[end])) && out[end] != '"') ++end;
    result.append(out, copied, value - copied).append(kMask);
    copied = end;
    i = end - 2;
  }
  result.append(out, copied);
  out = std::move(result);
}

// The user information of a URL ("user:password@"), up to the last "@" of its authority.
const RE2& URLUserinfoRe() {
  static const RE2 re(R"re((?i)\b([a-z][a-z0-9+.-]*://)[^/?#\s"'<>\\]*@)re");
  return re;
}

// A password before "@" outside a URL: "user/password@" of an Oracle JDBC address, and
// "user:password@host" where a name begins. The user stays.
const RE2& BareUserinfoRe() {
  static const RE2 re(R"re((?i)(\bjdbc:oracle:[a-z0-9]+:[^/@\s:"']+/|(?:^|[\s"'=(,;<>])[a-z0-9._%+~-]+:)[^@\s/:"'<>]+@)re");
  return re;
}

// The body of a PEM private key block ("-----BEGIN RSA PRIVATE KEY-----", EC, OPENSSH,
// ENCRYPTED, plain, "PGP PRIVATE KEY BLOCK"), whatever names it and whatever stands before it
// on its line: up to its end line, or to the text's end.
void MaskPrivateKeys(std::string& out) {
  static constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ";
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find(kBegin); i != std::string::npos; i = out.find(kBegin, i + 1)) {
    if (i < copied) continue;
    const size_t from = i + kBegin.size();
    size_t label = from;
    while (label < out.size() && (IsUpper(out[label]) || IsDigit(out[label]) || out[label] == ' ')) ++label;
    const std::string_view name = std::string_view(out).substr(from, label - from);
    if (!(name == "PRIVATE KEY" || name.ends_with(" PRIVATE KEY") || name.ends_with(" PRIVATE KEY BLOCK")) ||
        out.compare(label, 5, "-----") != 0)
      continue;
    const size_t body = label + 5;
    size_t end = out.find(kEnd, body);
    if (end == std::string::npos) end = out.size();
    result.append(out, copied, body - copied).append(kMask);
    copied = i = end;
  }
  if (copied == 0) return;
  result.append(out, copied);
  out = std::move(result);
}

std::string RedactedText(std::string_view text, bool* changed);

// A quoted literal that reads as a JSON text ('refused: "{\"password\": \"x\"}"') is judged as
// that text wherever it stands, and written back encoded where that hid anything. Each literal
// is read once: the closing quote of one that is no JSON text may open the next.
void MaskQuotedTexts(std::string& out) {
  std::string result;
  size_t copied = 0;
  for (size_t i = out.find('"'); i != std::string::npos;) {
    const size_t end = ValueEnd(out, i);
    if (end == std::string::npos) break;
    size_t c = i + 1;
    while (c + 1 < end && (out[c] == ' ' || (out[c] == '\\' && std::string_view("nrt").find(out[c + 1]) != std::string_view::npos)))
      c += out[c] == ' ' ? 1 : 2;
    if (c + 1 < end && (out[c] == '{' || out[c] == '[' || (out[c] == '\\' && out[c + 1] == '"'))) {
      auto parsed = json::ParseAnswer(std::string_view(out).substr(i, end - i));
      bool hid = false;
      std::string inner = parsed && parsed->is_string() ? RedactedText(parsed->as_string(), &hid) : std::string();
      if (hid) {
        result.append(out, copied, i - copied).append(json::Write(json::Value(std::move(inner)), Compact()));
        copied = end;
        i = out.find('"', end);
        continue;
      }
    }
    i = end - 1;
  }
  if (copied == 0) return;
  result.append(out, copied);
  out = std::move(result);
}

bool MayHoldHeaderLines(std::string_view text);

// A rule's sign: a text it needs to find anything.
struct Sign {
  enum Kind {
    kText,
    kWord,        // in any case, at a word's start ("Bearer", not "unbearable")
    kHeaderLine,  // a ":" of a line that may be a header's (MayHoldHeaderLines)
  };
  std::string_view text;
  Kind kind = kText;
};
struct TextRule {
  const char* what;
  std::array<Sign, 2> signs;  // the second empty where there is one
  void (*mask)(std::string& out, bool report);  // a pattern's, run in the order below
};

bool Holds(const Sign& sign, std::string_view text) {
  switch (sign.kind) {
    case Sign::kText: return !sign.text.empty() && text.find(sign.text) != std::string_view::npos;
    case Sign::kWord: {
      const char first[] = {lib::text::LowerAscii(sign.text[0]), lib::text::UpperAscii(sign.text[0])};
      for (size_t i = text.find_first_of(first, 0, 2); i != std::string_view::npos; i = text.find_first_of(first, i + 1, 2))
        if (WordAt(text, i, sign.text)) return true;
      return false;
    }
    case Sign::kHeaderLine: return MayHoldHeaderLines(text);
  }
  return false;
}
bool Signed(const TextRule& rule, std::string_view text) {
  return Holds(rule.signs[0], text) || (!rule.signs[1].text.empty() && Holds(rule.signs[1], text));
}

// Every rule of a text with its signs: a rule runs only where one of its signs stands (a dumped
// JSON body has many short texts), and a text that holds no rule's sign is let through unread
// (MayHoldPatterns), so a rule added or widened here is seen by both. The rules a text is read
// by whole, before the patterns, in their order (each run where it is defined):
constexpr TextRule kCSVCells{"CSV cells", {Sign{"\"\""}}, nullptr};
constexpr TextRule kEncodedTexts{"a text that is a JSON text", {Sign{"\""}}, nullptr};
constexpr TextRule kKeyBlocks{"private key blocks", {Sign{"-----BEGIN "}}, [](std::string& out, bool) { MaskPrivateKeys(out); }};
constexpr TextRule kHeaderLines{"header lines", {Sign{":", Sign::kHeaderLine}}, nullptr};
constexpr TextRule kJSONTexts{"JSON texts", {Sign{"{"}, Sign{"["}}, nullptr};
constexpr TextRule kAssignment{"NAME=value", {Sign{"="}}, nullptr};
constexpr const TextRule* kWholeRules[] = {&kCSVCells, &kEncodedTexts, &kKeyBlocks, &kHeaderLines, &kJSONTexts, &kAssignment};
// The patterns of the text around the JSON texts, in this order. A URL's user information
// first: a later rule may take its scheme as another's value. Elements before JSON members: a
// member's text that does not close on its line ends at the quote of a tag's attribute, and
// taking it first would cut the tag that names the secret. Quoted JSON texts and JSON members
// before the rest: their values have exact ends, and a secret that itself holds "token=" must
// go whole rather than be cut by the pair rule and left half visible. In a failure report a
// pair's value also ends at a line break.
constexpr TextRule kPatternRules[] = {
    {"user information", {Sign{"@"}},
     [](std::string& out, bool) {
       RE2::GlobalReplace(&out, URLUserinfoRe(), R"(\1)");
       RE2::GlobalReplace(&out, BareUserinfoRe(), R"(\1[redacted]@)");
     }},
    {"elements", {Sign{"<"}}, [](std::string& out, bool) { MaskElements(out); }},
    {"quoted JSON texts and members", {Sign{"\""}},
     [](std::string& out, bool) {
       MaskQuotedTexts(out);
       MaskMembers(out);
     }},
    {"single-quoted members", {Sign{"'"}}, [](std::string& out, bool) { MaskQuotedMembers(out); }},
    {"authorization schemes", {Sign{"bearer", Sign::kWord}, Sign{"basic", Sign::kWord}},
     [](std::string& out, bool) { MaskAuthSchemes(out); }},
    {"spaced assignments", {Sign{" = "}}, [](std::string& out, bool) { MaskSpacedAssignments(out); }},
    {"pairs", {Sign{"="}}, [](std::string& out, bool report) { MaskPairs(out, report); }},
    {"flags", {Sign{"--"}}, [](std::string& out, bool) { MaskFlags(out); }},
};

std::string Patterns(std::string_view text, bool report) {
  std::string out(text);
  for (const TextRule& rule : kPatternRules)
    if (Signed(rule, out)) rule.mask(out, report);
  return out;
}

// A JSON document that stands whole in a text (a debug line's answer), from a "{" or "[" that
// opens a member or an element, is read and written back as a body is; the patterns take the
// text around it. Each function below that takes `changed` sets it when it hid anything: a text
// only written back compactly is not changed.
std::string RedactSpans(std::string_view text, bool* changed, bool report = false);

// A text that is itself a JSON text (a string encoded again, however many times) is judged as
// that text: written back encoded as it was where nothing in it is hidden.
std::optional<std::string> EncodedText(std::string_view text, bool* changed) {
  if (!Signed(kEncodedTexts, text)) return std::nullopt;
  const std::string_view literal = lib::text::Trim(text, " \t\r\n");
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const size_t first = static_cast<size_t>(literal.data() - text.data()), last = first + literal.size() - 1;
  auto parsed = json::ParseAnswer(literal);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  bool hid = false;
  std::string inner = RedactedText(parsed->as_string(), &hid);
  if (!hid) return std::string(text);
  if (changed != nullptr) *changed = true;
  return std::string(text.substr(0, first)) + json::Write(json::Value(std::move(inner)), Compact()) +
         std::string(text.substr(last + 1));
}

// Whether a "name: value" may stand in the text, or a line begin "name:" of a secret's name (a
// header line without its blank): only then are its lines read one by one.
bool MayHoldHeaderLines(std::string_view text) {
  if (text.find(": ") != std::string_view::npos) return true;
  for (size_t line = 0; line < text.size();) {
    size_t eol = std::min(text.size(), text.find('\n', line));
    std::string_view l = text.substr(line, eol - line);
    if (l.ends_with('\r')) l.remove_suffix(1);
    size_t end = 0;
    while (end < l.size() && NameChar(l[end])) ++end;
    if (BareHeaderAt(l, 0, end) && Judge(l.substr(0, end), NamePlace::kHeader) != Member::kPlain) return true;
    line = eol + 1;
  }
  return false;
}

// How many texts decoded from JSON strings the redaction is inside: a text encoded deeper than
// a few times is not shown, so the work stays a small multiple of the text.
constexpr int kMaxEncodings = 8;
thread_local int encodings = 0;

// A quoted run whose inner quotes are all doubled, as CSV writes a cell
// ('"{""password"":""x""}"'), is judged also as the text it quotes (its quotes undone): where
// that hides anything the whole cell goes. The text itself is read as it stands, never with ""
// as a quote (a JSON text's "" is an empty text). A run without a doubled quote reads as the
// same text in place.
// Each quoted run of a text whose inner quotes are all doubled (at least one), as [open, close]
// quotes, in order.
template <typename F>
void ForEachCell(std::string_view text, F cell) {
  for (size_t i = text.find('"'); i != std::string_view::npos;) {
    size_t end = i + 1;
    bool doubled = false;
    for (;; end += 2, doubled = true) {
      end = text.find('"', end);
      if (end == std::string_view::npos || end + 1 >= text.size() || text[end + 1] != '"') break;
    }
    if (end == std::string_view::npos) return;
    if (doubled) cell(i, end);
    i = text.find('"', end + 1);
  }
}

// The cells of a text that hide anything, judged each once as the text they quote.
std::vector<std::string_view> HidingCells(std::string_view text) {
  std::vector<std::string_view> hiding;
  ForEachCell(text, [&](size_t open, size_t close) {
    std::string inner;
    for (size_t k = open + 1; k < close; ++k) {
      inner += text[k];
      if (text[k] == '"') ++k;
    }
    bool hid = false;
    (void)RedactedText(inner, &hid);
    if (hid) hiding.push_back(text.substr(open, close + 1 - open));
  });
  return hiding;
}

std::string RedactWhole(std::string_view text, bool* changed, bool report, SparedLine spared);

// `report`: a failure report's text. A JSON text in which nothing is hidden stays as written,
// not compacted, and a pair's value ends at a line break too. The CSV cells that hide are
// masked after the text is read whole, so that a form begun in a cell and running past it (an
// element that does not close) keeps all it masks; where that reading broke a cell that hides,
// the text goes from there.
std::string RedactText(std::string_view text, bool* changed = nullptr, bool report = false, SparedLine spared = nullptr) {
  std::string out = RedactWhole(text, changed, report, spared);
  if (!Signed(kCSVCells, text)) return out;
  const std::vector<std::string_view> hiding = HidingCells(text);
  if (hiding.empty()) return out;
  if (changed != nullptr) *changed = true;
  const std::unordered_set<std::string_view> cells(hiding.begin(), hiding.end());
  std::string masked;
  size_t copied = 0, found = 0;
  ForEachCell(out, [&](size_t open, size_t close) {
    if (!cells.contains(std::string_view(out).substr(open, close + 1 - open))) return;
    masked.append(out, copied, open - copied).append("\"").append(kMask).append("\"");
    copied = close + 1;
    ++found;
  });
  if (found < hiding.size()) {
    const size_t differ = static_cast<size_t>(std::mismatch(out.begin(), out.end(), text.begin(), text.end()).first - out.begin());
    return out.substr(0, std::min(differ, static_cast<size_t>(hiding.front().data() - text.data()))) + std::string(kMask);
  }
  return masked.append(out, copied);
}

std::string RedactWhole(std::string_view text, bool* changed, bool report, SparedLine spared) {
  if (auto encoded = EncodedText(text, changed)) return std::move(*encoded);
  const bool key = Signed(kKeyBlocks, text), lines = Signed(kHeaderLines, text);
  if (!key && !lines) return RedactSpans(text, changed, report);
  std::string out(text);
  // A key block first, whatever names it: its body is no text any later rule could read, and the
  // header rule would take only its first line.
  if (key) kKeyBlocks.mask(out, report);
  if (lines) MaskHeaderLines(out, spared);
  if (changed != nullptr && out != text) *changed = true;
  return RedactSpans(out, changed, report);
}

// The names of the encrypted parameters the process has seen declared ({"name": ..., "type":
// "encrypted"}): a value set's entries ({"name": ..., "value": ...}) carry no type, and the set
// that declares them is read before a value set is sent. A run names them "<set>.<parameter>";
// such a value is shown only when the set was read ({"name": ..., "parameters": [...]}) and
// declares the parameter of another type.
class EncryptedNames {
 public:
  void Learn(const json::Value& v) {
    if (v.is_array()) {
      for (const json::Value& item : v.as_array()) Learn(item);
      return;
    }
    if (!v.is_object()) return;
    const json::Object& members = v.as_object();
    const json::Value* type = FindFold(members, "type");
    const json::Value* name = FindFold(members, "name");
    if (type && type->is_string() && name && name->is_string() && IsEncrypted(*type)) {
      std::lock_guard lock(mu_);
      names_.insert(name->as_string());
      lengths_.insert(name->as_string().size());
    }
    if (const json::Value* params = FindFold(members, "parameters");
        name && name->is_string() && params && params->is_array()) {
      std::lock_guard lock(mu_);
      auto& declared = sets_[name->as_string()];
      for (const json::Value& p : params->as_array()) {
        if (!p.is_object()) continue;
        const json::Value* pname = FindFold(p.as_object(), "name");
        const json::Value* ptype = FindFold(p.as_object(), "type");
        if (pname && pname->is_string()) declared[pname->as_string()] = !ptype || IsEncrypted(*ptype);
      }
    }
    for (const auto& member : members) Learn(member.second);
  }
  // The name, or the part of it after any of its dots ("<set>.<parameter>"). Only a part as
  // long as a known name is looked up: each length once, so a name of many dots is read once.
  bool Holds(std::string_view name) {
    std::lock_guard lock(mu_);
    if (SetParameterLocked(name)) return true;
    if (names_.empty()) return false;
    for (size_t at = 0;;) {
      const std::string_view rest = name.substr(at);
      if (lengths_.contains(rest.size()) && names_.contains(std::string(rest))) return true;
      at = name.find('.', at);
      if (at == std::string_view::npos) return false;
      ++at;
    }
  }
  // "<set>.<parameter>" whose value may be encrypted: the set was not read, or it does not declare
  // the parameter, or declares it encrypted.
  bool SetParameter(std::string_view name) {
    std::lock_guard lock(mu_);
    return SetParameterLocked(name);
  }
  static bool EqualFold(std::string_view a, std::string_view b) { return lib::text::EqualFoldAscii(a, b); }
  static const json::Value* FindFold(const json::Object& members, std::string_view key) {
    for (const auto& [name, value] : members)
      if (EqualFold(name, key)) return &value;
    return nullptr;
  }

 private:
  static bool IsEncrypted(const json::Value& type) { return type.is_string() && EqualFold(type.as_string(), "encrypted"); }
  static bool SetWord(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; });
  }
  bool SetParameterLocked(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos || !SetWord(name.substr(0, dot)) || !SetWord(name.substr(dot + 1))) return false;
    const auto set = sets_.find(std::string(name.substr(0, dot)));
    if (set == sets_.end()) return true;
    const auto param = set->second.find(std::string(name.substr(dot + 1)));
    return param == set->second.end() || param->second;
  }
  std::mutex mu_;
  std::unordered_set<std::string> names_;
  std::unordered_set<size_t> lengths_;  // of the names
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> sets_;
};
EncryptedNames& Encrypted() {
  static EncryptedNames names;
  return names;
}

bool MaybeEncryptedParameter(std::string_view name) { return Encrypted().SetParameter(name); }

// "NAME=value" whose NAME is a secret's: the whole value goes, whatever it holds, up to a ";"
// that begins the next "key=" of a connection string ("Pwd=...;Database=d" keeps "Database=d").
std::optional<std::string> MaskedAssignment(std::string_view text, bool* changed) {
  if (!Signed(kAssignment, text)) return std::nullopt;
  const size_t eq = text.find('=');
  if (eq == 0 || eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, eq);
  // A variable's name, not a URL or a sentence that holds a "=".
  if (!std::all_of(name.begin(), name.end(), NameChar) ||
      (Judge(name, NamePlace::kVariable) == Member::kPlain && !Encrypted().Holds(name)))
    return std::nullopt;
  std::string out = std::string(name) + "=" + std::string(kMask);
  auto hid = [&](size_t value_end) {
    if (changed != nullptr && text.substr(eq + 1, value_end - eq - 1) != kMask) *changed = true;
  };
  for (size_t semi = text.find(';', eq); semi != std::string_view::npos; semi = text.find(';', semi + 1)) {
    size_t key = semi + 1;
    while (key < text.size() && text[key] == ' ') ++key;
    size_t key_end = key;
    while (key_end < text.size() && NameChar(text[key_end])) ++key_end;
    if (key_end > key && key_end < text.size() && text[key_end] == '=') {
      hid(semi);
      return out + RedactText(text.substr(semi), changed);
    }
  }
  hid(text.size());
  return out;
}

// A null says no secret was sent; anything else goes whole.
void Mask(json::Value& v, bool* changed) {
  if (v.is_null() || (v.is_string() && v.as_string() == kMask)) return;
  v = json::Value(std::string(kMask));
  if (changed != nullptr) *changed = true;
}

// Whether any rule could change the text: most texts of a body (ids, names, dates) hold no sign.
// One pass over the text, at each byte only the signs that begin with it.
bool MayHoldPatterns(std::string_view text) {
  struct Index {
    std::array<std::vector<const Sign*>, 256> at;  // the signs by their first byte, both cases of a word's
    Index() {
      auto add = [this](const TextRule& rule) {
        for (const Sign& sign : rule.signs) {
          if (sign.text.empty()) continue;
          const auto first = static_cast<unsigned char>(sign.text[0]);
          at[first].push_back(&sign);
          if (sign.kind == Sign::kWord) at[static_cast<unsigned char>(lib::text::UpperAscii(sign.text[0]))].push_back(&sign);
        }
      };
      for (const TextRule* rule : kWholeRules) add(*rule);
      for (const TextRule& rule : kPatternRules) add(rule);
    }
  };
  static const Index index;
  bool lines = false;
  for (size_t i = 0; i < text.size(); ++i) {
    for (const Sign* sign : index.at[static_cast<unsigned char>(text[i])]) {
      switch (sign->kind) {
        case Sign::kText:
          if (text.compare(i, sign->text.size(), sign->text) == 0) return true;
          break;
        case Sign::kWord:
          if (WordAt(text, i, sign->text)) return true;
          break;
        case Sign::kHeaderLine: lines = true; break;
      }
    }
  }
  return lines && MayHoldHeaderLines(text);
}

std::string RedactedText(std::string_view text, bool* changed) {
  if (encodings >= kMaxEncodings) {
    if (changed != nullptr) *changed = true;
    return fmt::format("[{} bytes not shown: encoded too many times]", text.size());
  }
  ++encodings;
  struct Leave {
    ~Leave() { --encodings; }
  } leave;
  if (auto masked = MaskedAssignment(text, changed)) return std::move(*masked);
  return RedactText(text, changed);
}

// The members that name a pair's value beside "name" ({key, value}, {param, value}, ...).
constexpr std::string_view kPairNames[] = {"key", "param", "field", "variable"};

// Walks one body. The records of a list repeat their names, so each name is judged once.
class BodyRedactor {
 public:
  explicit BodyRedactor(bool* changed) : changed_(changed) {}
  void Walk(json::Value& v) {
    if (v.is_object()) {
      Members(v.as_object(), false);
    } else if (v.is_array()) {
      json::Array& items = v.as_array();
      // A [name, value] pair of a secret name.
      if (items.size() == 2 && items[0].is_string() && SecretName(items[0].as_string())) {
        Mask(items[1], changed_);
        return;
      }
      for (json::Value& item : items) Walk(item);
    } else if (v.is_string() && MayHoldPatterns(v.as_string())) {
      v.as_string() = RedactedText(v.as_string(), changed_);
    }
  }

 private:
  void Members(json::Object& members, bool headers) {
    const Pair pair = headers ? Pair{} : PairOf(members);
    for (auto& [name, value] : members) {
      if (&value == pair.value || &value == pair.fallback) {
        if (pair.secret) {
          Mask(value, changed_);
          continue;
        }
      }
      // A pair's "key" holds the name of its value, not a key.
      if (&value == pair.name) {
        Walk(value);
        continue;
      }
      switch (Kind(name, headers)) {
        case Member::kSecret:
          Mask(value, changed_);
          break;
        case Member::kSecretRecord:
          if (value.is_object())
            for (auto& member : value.as_object()) Mask(member.second, changed_);
          else
            Mask(value, changed_);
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
  // A record whose "value" (any case) another member names secret: a patch operation on a
  // secret path ({"path": "/properties/password", "value": ...}), an encrypted parameter ({"type":
  // "encrypted", "value" or "default": ...}), a pair of a secret name ({"name" or "key":
  // "AWS_SECRET", "value": ...}) or a value set's entry of an encrypted parameter.
  struct Pair {
    const json::Value* value = nullptr;
    const json::Value* fallback = nullptr;  // an encrypted parameter's "default"
    const json::Value* name = nullptr;      // a "key" that names the value
    bool secret = false;
  };
  Pair PairOf(const json::Object& members) {
    Pair p;
    p.value = EncryptedNames::FindFold(members, "value");
    if (!p.value) p.value = EncryptedNames::FindFold(members, "val");
    const json::Value* type = EncryptedNames::FindFold(members, "type");
    const bool encrypted = type && type->is_string() && EncryptedNames::EqualFold(type->as_string(), "encrypted");
    // A declared parameter's default ({name, type, default}) is its value before one is given.
    p.fallback = EncryptedNames::FindFold(members, "default");
    if (!p.value && !p.fallback) return p;
    if (encrypted) {
      p.secret = true;
      return p;
    }
    const json::Value* name = EncryptedNames::FindFold(members, "name");
    if (!name || !name->is_string()) {
      // The member that names the value of the pair holds a name, not a key.
      for (std::string_view naming : kPairNames) {
        name = EncryptedNames::FindFold(members, naming);
        if (name && name->is_string()) {
          p.name = name;
          break;
        }
      }
    }
    if (name && name->is_string() && SecretName(name->as_string())) p.secret = true;
    if (const json::Value* path = EncryptedNames::FindFold(members, "path");
        !p.secret && p.value && path && path->is_string()) {
      const std::string& text = path->as_string();
      p.secret = Kind(text.substr(text.rfind('/') + 1), NamePlace::kMember) == Member::kSecret;
    }
    return p;
  }
  // The name of a pair: a variable's, or an encrypted parameter's.
  bool SecretName(const std::string& n) { return Kind(n, NamePlace::kVariable) != Member::kPlain || Encrypted().Holds(n); }
  Member Kind(const std::string& name, bool headers) { return Kind(name, headers ? NamePlace::kHeader : NamePlace::kMember); }
  Member Kind(const std::string& name, NamePlace place) {
    auto& seen = kinds_[static_cast<size_t>(place)];
    auto it = seen.find(name);
    if (it == seen.end()) it = seen.emplace(name, Judge(name, place)).first;
    return it->second;
  }
  std::unordered_map<std::string, Member> kinds_[static_cast<size_t>(NamePlace::kVariable) + 1];
  bool* changed_;
};

void RedactValue(json::Value& v, bool* changed) {
  Encrypted().Learn(v);
  BodyRedactor(changed).Walk(v);
}

// Whether the value at `at` follows "name:" or "name=" of a secret's: a quoted member's or a
// "key=" pair's that the patterns mask whole, or a bare "name:" they do not.
enum class SecretBefore { kNone, kPattern, kBare };
SecretBefore SecretNameBefore(std::string_view text, size_t at) {
  if (at == 0) return SecretBefore::kNone;
  const size_t sign = text.find_last_not_of(" \t\r\n", at - 1);
  if (sign == std::string_view::npos || (text[sign] != ':' && text[sign] != '=') || sign == 0) return SecretBefore::kNone;
  const size_t end = text.find_last_not_of(" \t\r\n", sign - 1);
  if (end == std::string_view::npos) return SecretBefore::kNone;
  std::string_view name;
  if (text[end] == '"' || text[end] == '\'') {
    const size_t open = end == 0 ? std::string_view::npos : text.rfind(text[end], end - 1);
    if (open == std::string_view::npos) return SecretBefore::kNone;
    name = text.substr(open + 1, end - open - 1);
    if (text[sign] == ':' && Judge(name, NamePlace::kMember) == Member::kSecret) return SecretBefore::kPattern;
    return SecretBefore::kNone;
  }
  size_t start = end + 1;
  while (start > 0 && NameChar(text[start - 1])) --start;
  name = text.substr(start, end + 1 - start);
  if (name.empty()) return SecretBefore::kNone;
  if (text[sign] == '=')
    return Judge(name, NamePlace::kQuery) != Member::kPlain || Encrypted().Holds(name) ? SecretBefore::kPattern
                                                                                       : SecretBefore::kNone;
  return Judge(name, NamePlace::kMember) != Member::kPlain ? SecretBefore::kBare : SecretBefore::kNone;
}

// The ends of the JSON values that begin at brackets of one text. A scan that does not close
// fails every bracket still open (each would meet the same fault), and a later scan from one of
// them, or through one, fails at once: so a text of brackets that never close is read once. A
// span that is read in vain is scanned again inside, which the caller's bound on the work
// counts. The open brackets are kept as the distance from the one before (a byte for most) and
// the failed ones as a bit each, so the memory is about the text's size.
class SpanEnds {
 public:
  explicit SpanEnds(std::string_view text) : text_(text) {}
  size_t End(size_t at) {
    if (Failed(at)) return std::string_view::npos;
    stack_.clear();
    depth_ = 0;
    start_ = top_ = at;
    for (size_t i = at; i < text_.size(); ++i) {
      ++walked_;
      const char c = text_[i];
      if (c == '"') {
        const size_t end = ValueEnd(text_, i);
        if (end == std::string_view::npos) return FailOpen();
        walked_ += end - i;
        i = end - 1;
      } else if (c == '{' || c == '[') {
        if (i != at && Failed(i)) return FailOpen();
        Push(i, c == '{');
      } else if (c == '}' || c == ']') {
        if (depth_ == 0 || TopIsBrace() != (c == '}')) return FailOpen();
        Pop();
        if (depth_ == 0) return i + 1;
      }
    }
    return FailOpen();
  }
  // Bytes walked so far: a bound on the search's work.
  size_t Walked() const { return walked_; }

 private:
  // Each open bracket: (distance from the one before << 1 | brace) in groups of seven bits, the
  // first byte of each marked, so the last can be read back from the end.
  void Push(size_t at, bool brace) {
    uint64_t v = static_cast<uint64_t>(at - top_) << 1 | (brace ? 1u : 0u);
    stack_.push_back(static_cast<uint8_t>(0x80 | (v & 0x7f)));
    for (v >>= 7; v != 0; v >>= 7) stack_.push_back(static_cast<uint8_t>(v & 0x7f));
    top_ = at;
    ++depth_;
  }
  uint64_t Top(size_t* bytes) const {
    size_t first = stack_.size() - 1;
    while ((stack_[first] & 0x80) == 0) --first;
    uint64_t v = 0;
    for (size_t k = stack_.size(); k-- > first;) v = v << 7 | (stack_[k] & 0x7f);
    *bytes = stack_.size() - first;
    return v;
  }
  bool TopIsBrace() const {
    size_t bytes = 0;
    return (Top(&bytes) & 1) != 0;
  }
  void Pop() {
    size_t bytes = 0;
    top_ -= Top(&bytes) >> 1;
    stack_.resize(stack_.size() - bytes);
    --depth_;
  }
  bool Failed(size_t at) const { return !failed_.empty() && (failed_[at / 64] >> (at % 64) & 1) != 0; }
  size_t FailOpen() {
    if (failed_.empty()) failed_.assign(text_.size() / 64 + 1, 0);
    size_t at = start_;
    for (size_t k = 0; k < stack_.size();) {
      uint64_t v = stack_[k++] & 0x7f;
      for (int shift = 7; k < stack_.size() && (stack_[k] & 0x80) == 0; shift += 7) v |= static_cast<uint64_t>(stack_[k++]) << shift;
      at += v >> 1;
      failed_[at / 64] |= uint64_t{1} << (at % 64);
    }
    stack_.clear();
    depth_ = 0;
    return std::string_view::npos;
  }
  std::string_view text_;
  std::vector<uint8_t> stack_;
  std::vector<uint64_t> failed_;
  size_t depth_ = 0, start_ = 0, top_ = 0;
  size_t walked_ = 0;
};

std::string RedactSpans(std::string_view text, bool* changed, bool report) {
  auto patterns = [changed, report](std::string_view part) {
    std::string out = Patterns(part, report);
    if (changed != nullptr && out != part) *changed = true;
    return out;
  };
  std::string result;
  size_t copied = 0;
  SpanEnds ends(text);
  // The work of the search, spans read in vain included, stays within a few times the text's
  // size; a text that would take more is not shown past that point rather than shown unread.
  const size_t budget = 8 * text.size() + 4096;
  size_t failed = 0;
  if (!Signed(kJSONTexts, text)) return patterns(text);
  for (size_t i = text.find_first_of("{["); i != std::string_view::npos; i = text.find_first_of("{[", i + 1)) {
    const size_t next = text.find_first_not_of(" \t\r\n", i + 1);
    if (next == std::string_view::npos) break;
    const char c = text[next];
    if (!(c == '"' || (text[i] == '{' && c == '}') || (text[i] == '[' && (c == '{' || c == '[' || c == ']' || c == '"'))))
      continue;
    if (ends.Walked() + failed > budget) {
      result += patterns(text.substr(copied, i - copied));
      result += fmt::format("[{} bytes not shown: too many JSON texts to read]", text.size() - i);
      if (changed != nullptr) *changed = true;
      return result;
    }
    // The value of a secret's member or "key=" goes whole with its name: nothing inside it is
    // read on its own, and where it does not end, nothing after it either.
    if (const SecretBefore secret = SecretNameBefore(text, i); secret != SecretBefore::kNone) {
      const size_t end = ends.End(i);
      if (end != std::string_view::npos && secret == SecretBefore::kPattern) {
        i = end - 1;
        continue;
      }
      result += patterns(text.substr(copied, i - copied));
      // The patterns may have masked it to the line's end already ("name = {...").
      if (!std::string_view(result).ends_with(kMask)) result += kMask;
      if (changed != nullptr) *changed = true;
      copied = end == std::string_view::npos ? text.size() : end;
      if (end == std::string_view::npos) break;
      i = end - 1;
      continue;
    }
    const size_t end = ends.End(i);
    if (end == std::string_view::npos) continue;
    auto parsed = json::ParseAnswer(text.substr(i, end - i));
    if (!parsed) {
      failed += end - i;
      continue;
    }
    bool hid = false;
    RedactValue(*parsed, &hid);
    if (hid && changed != nullptr) *changed = true;
    result += patterns(text.substr(copied, i - copied));
    if (report && !hid)
      result += text.substr(i, end - i);
    else
      result += json::Write(*parsed, Compact());
    copied = end;
    i = end - 1;
  }
  if (copied == 0) return patterns(text);
  result += patterns(text.substr(copied));
  return result;
}

// Whether a body opens as a JSON object or list does: "{" then a key or "}", "[" then a value or
// "]". A stream's stand-in ("[N bytes of ...]", StreamBodyDump) is none.
bool OpensAsJSON(std::string_view body, size_t first) {
  if (first == std::string_view::npos || (body[first] != '{' && body[first] != '[')) return false;
  const size_t next = body.find_first_not_of(" \t\r\n", first + 1);
  if (next == std::string_view::npos) return true;
  const char c = body[next];
  if (body[first] == '{') return c == '"' || c == '}';
  if (std::string_view("\"{[]-tfn").find(c) != std::string_view::npos) return true;
  if (!IsDigit(c)) return false;
  static const RE2 stand_in(R"(\[(\d+|unknown number of) bytes of [^\]]*\])");
  return !RE2::FullMatch(re2::StringPiece(body.data(), body.size()), stand_in);
}

}  // namespace

bool IsSecret(std::string_view name, NamePlace place) { return Judge(name, place) != Member::kPlain; }

std::string RedactSecrets(std::string_view text) { return RedactText(text); }

// Redacted again until a pass changes nothing: one rule's mask can make another's form (a quote
// masked away pairs the quotes after it anew), and a report redacted again (a text that quotes
// one) is what it was. One that has not settled after a few passes is not shown. A report is
// short, so the second pass of one that held a secret costs little.
std::string RedactReport(std::string_view text) { return RedactReport(text, nullptr); }

std::string RedactReport(std::string_view text, SparedLine spared) {
  constexpr int kPasses = 4;
  std::string out = RedactText(text, nullptr, true, spared);
  if (out == text) return out;
  for (int pass = 1; pass < kPasses; ++pass) {
    std::string again = RedactText(out, nullptr, true, spared);
    if (again == out) return out;
    out = std::move(again);
  }
  return fmt::format("[{} bytes not shown: the redaction did not settle]", text.size());
}

namespace {
// A body as a dump shows it; `changed` is set when the dump hides anything of it (a value, the
// text after the JSON value, or the whole of one it cannot read). Only judged, a JSON body is
// not written back.
std::string RedactBodyOf(std::string_view body, bool* changed, bool judge_only = false, ShownIn where = ShownIn::kTrace,
                         BodyEnd cut = BodyEnd::kWhole) {
  struct CutScope {
    bool saved = cut_text;
    ~CutScope() { cut_text = saved; }
  } scope;
  cut_text = cut_text || cut == BodyEnd::kCut;
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (!OpensAsJSON(body, first)) return where == ShownIn::kReport ? RedactReport(body) : RedactText(body, changed);
  // Read as the answer is read; what cannot be read so is not shown, since no pattern can
  // tell which of its values are secret.
  const size_t end = ValueEnd(body, first);
  auto parsed = json::ParseAnswer(body.substr(0, end == std::string_view::npos ? body.size() : end));
  if (!parsed) {
    if (changed != nullptr) *changed = true;
    return fmt::format("[body of {} bytes not shown: {}]", body.size(), parsed.error().message());
  }
  RedactValue(*parsed, changed);
  std::string out = judge_only ? std::string() : json::Write(*parsed, Compact());
  if (end != std::string_view::npos && body.find_first_not_of(" \t\r\n", end) != std::string_view::npos) {
    if (changed != nullptr) *changed = true;
    out += fmt::format("\n[{} bytes after the JSON value not shown]", body.size() - end);
  }
  return out;
}
}  // namespace

std::string RedactBody(std::string_view body, ShownIn where, BodyEnd end) {
  return RedactBodyOf(body, nullptr, false, where, end);
}

std::string StreamBodyDump(std::optional<int64_t> size, std::string_view media_type) {
  if (media_type.empty()) media_type = "application/octet-stream";
  if (!size) return fmt::format("[unknown number of bytes of {}]", media_type);
  return fmt::format("[{} bytes of {}]", *size, media_type);
}

void RedactValue(json::Value& v) { RedactValue(v, nullptr); }

std::string RedactAssignment(std::string_view entry) { return RedactedText(entry, nullptr); }

bool HoldsSecret(const json::Value& v) {
  json::Value redacted = v;
  bool changed = false;
  RedactValue(redacted, &changed);
  return changed;
}

bool HoldsSecret(std::string_view text) {
  bool changed = false;
  (void)RedactBodyOf(text, &changed, true);
  return changed;
}

}  // namespace tessel::core
