/*
 * Converts one member of a record to text and back, choosing the conversion by the member's kind.
 * ValueToText and ValueFromText look the kind up in kRows and call the function found there, which
 * casts the untyped member pointer to the std::optional type of that kind. An unset member gives
 * the ErrValueNotSet error instead of a text, and kinds with no text form have rows that only
 * report errors. The context supplies the location and the default time format.
 */
#include "objstore/private/protocol/values.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "objstore/private/protocol/protocol.h"
#include "objstore/private/protocol/timestamp.h"

namespace tessel::objstore::protocol {
namespace {

using shape::Kind;
using sorvaneerr::ErrorRef;
using sorvaneerr::Plain;

// The cast is unchecked: T must be the exact type stored in the member, which holds as long as
// each row of kRows matches its kind.
template <class T>
const std::optional<T>& Opt(const void* m) {
  return *static_cast<const std::optional<T>*>(m);
}
template <class T>
std::optional<T>& Opt(void* m) {
  return *static_cast<std::optional<T>*>(m);
}

// A format declared on the field itself wins over the default of the context.
std::string_view FormatOf(const shape::FieldInfo& f, const ValueContext& ctx) {
  if (f.wire && *f.wire->timestamp_format) return f.wire->timestamp_format;
  return ctx.default_format;
}

bool IsBlob(const shape::FieldInfo& f) { return f.wire && std::string_view(f.wire->marshal_as) == "blob"; }

// A list element holding "," or a double quote travels as a quoted literal.
std::string QuoteElement(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash is escaped too, or one at the end of the element would swallow the closing
    // quote. The element a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The form must have two placeholders, for the field's name and its kind. It is known only at run
// time, so fmt cannot check it during compilation.
ErrorRef Unsupported(const char* form, const shape::FieldInfo& f) {
  return Plain(fmt::format(fmt::runtime(form), f.name, KindName(shape::KindOf(f))));
}

// The two directions for one kind. All functions share these signatures, so some ignore the field
// or the context.
struct Row {
  ErrorRef (*to_text)(const shape::FieldInfo&, const void*, const ValueContext&, std::string&);
  ErrorRef (*from_text)(const shape::FieldInfo&, std::string_view, void*, const ValueContext&);
};

// A text marked as bytes travels as base64 outside the XML body; answers carry it as it is.
ErrorRef TextOut(const shape::FieldInfo& f, const void* m, const ValueContext& ctx, std::string& out) {
  const auto& v = Opt<std::string>(m);
  if (!v) return ErrValueNotSet();
  out = IsBlob(f) && !ctx.location.empty() ? Base64Encode(*v) : *v;
  return nullptr;
}
// An empty text gives a member that is set to an empty string, not an unset one.
ErrorRef TextIn(const shape::FieldInfo&, std::string_view text, void* m, const ValueContext&) {
  Opt<std::string>(m) = std::string(text);
  return nullptr;
}

ErrorRef IntOut(const shape::FieldInfo&, const void* m, const ValueContext&, std::string& out) {
  const auto& v = Opt<int64_t>(m);
  if (!v) return ErrValueNotSet();
  out = std::to_string(*v);
  return nullptr;
}
// from_chars takes no leading "+", so one is removed first.
ErrorRef IntIn(const shape::FieldInfo&, std::string_view text, void* m, const ValueContext&) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Tested before the syntax, so that "9223372036854775808", one above the largest value, is
  // reported as too large.
  if (ec == std::errc::result_out_of_range) return Plain(fmt::format("parsing integer \"{}\": value out of range", text));
  // The ec test comes first because from_chars fails on an empty text, which keeps front() from
  // being called on it. "12a" stops at the "a" and fails the end test.
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.front() == '+')
    return Plain(fmt::format("parsing integer \"{}\": invalid syntax", text));
  Opt<int64_t>(m) = v;
  return nullptr;
}

ErrorRef BoolOut(const shape::FieldInfo&, const void* m, const ValueContext&, std::string& out) {
  const auto& v = Opt<bool>(m);
  if (!v) return ErrValueNotSet();
  out = *v ? "true" : "false";
  return nullptr;
}
ErrorRef BoolIn(const shape::FieldInfo&, std::string_view text, void* m, const ValueContext&) {
  // Parsed into a local, so a failed read leaves the member as it was.
  bool v = false;
  if (auto err = ParseBool(text, v)) return err;
  Opt<bool>(m) = v;
  return nullptr;
}

// If the field declares no format, the context's default must name one of the three known forms,
// since FormatTime throws on other names.
ErrorRef TimeOut(const shape::FieldInfo& f, const void* m, const ValueContext& ctx, std::string& out) {
  const auto& v = Opt<shape::Time>(m);
  if (!v) return ErrValueNotSet();
  out = FormatTime(FormatOf(f, ctx), *v);
  return nullptr;
}
ErrorRef TimeIn(const shape::FieldInfo& f, std::string_view text, void* m, const ValueContext& ctx) {
  shape::Time t;
  // Answers in XML may carry a header-form date where an iso8601 one is declared.
  auto err = ctx.location.empty() ? ParseVelorinTime(FormatOf(f, ctx), text, t) : ParseTime(FormatOf(f, ctx), text, t);
  if (err) return err;
  Opt<shape::Time>(m) = t;
  return nullptr;
}

// Only a header with an enumeration name carries a list: the elements joined by ",".
ErrorRef TextListOut(const shape::FieldInfo& f, const void* m, const ValueContext& ctx, std::string& out) {
  const auto& v = *static_cast<const shape::TextList*>(m);
  if (!v) return ErrValueNotSet();
  if (ctx.location != "header" || !f.wire || !*f.wire->enum_name)
    return Plain(fmt::format("{} is only supported with location header and enum shapes", KindName(Kind::TextList)));
  out.clear();
  for (size_t i = 0; i < v->size(); ++i) {
    if (i > 0) out += ',';
    const auto& e = (*v)[i];
    if (!e || e->empty()) continue;
    // Quotes are added only where needed: the elements a and b,c become a,"b,c".
    out += e->find_first_of(",\"") != std::string::npos ? QuoteElement(*e) : *e;
  }
  return nullptr;
}

// Presence is tested first, so an unset member of such a kind gives the same error as elsewhere,
// and only a set one counts as unsupported.
ErrorRef NoText(const shape::FieldInfo& f, const void* m, const ValueContext&, std::string&) {
  if (!f.present(m)) return ErrValueNotSet();
  return Unsupported("unsupported value for param {} ({})", f);
}
// Fails without touching the member. Lists of strings use it as well: they can be written but not
// read.
ErrorRef NoRead(const shape::FieldInfo& f, std::string_view, void*, const ValueContext&) {
  return Unsupported("Unsupported value for param {} ({})", f);
}

// Indexed by shape::Kind.
constexpr std::array<Row, 9> kRows = {{
    {&TextOut, &TextIn},           // Text
    {&IntOut, &IntIn},             // Int
    {&BoolOut, &BoolIn},           // Bool
    {&TimeOut, &TimeIn},           // Time
    {&NoText, &NoRead},      // Record
    {&NoText, &NoRead},      // RecordList
    {&TextListOut, &NoRead},       // TextList
    {&NoText, &NoRead},      // TextMap
    {&NoText, &NoRead},      // Stream
}};

// In the order of shape::Kind, like kRows; a new kind needs an entry at the same place in both.
constexpr std::array<std::string_view, 9> kKindNames = {
    "string", "integer", "boolean", "timestamp", "structure", "list of structures", "list of strings",
    "map of strings", "stream"};

}  // namespace

// One instance, built on first use and returned for each unset member.
const ErrorRef& ErrValueNotSet() {
  static const ErrorRef e = Plain("value not set");
  return e;
}

std::string_view KindName(shape::Kind k) { return kKindNames[static_cast<size_t>(k)]; }

// Only the listed spellings count, with exact case: "True" is read, "tRUE" and "yes" are errors.
// out is unchanged on an error.
ErrorRef ParseBool(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (text == t) return out = true, nullptr;
  for (auto t : kFalse)
    if (text == t) return out = false, nullptr;
  return Plain(fmt::format("parsing boolean \"{}\": invalid syntax", text));
}

// The member must point to the storage of this very field, as its kind decides the cast. On an
// error out keeps its old content.
ErrorRef ValueToText(const shape::FieldInfo& f, const void* member, const ValueContext& ctx, std::string& out) {
  return kRows[static_cast<size_t>(shape::KindOf(f))].to_text(f, member, ctx, out);
}

// The member is written only once the text has been read in full.
ErrorRef ValueFromText(const shape::FieldInfo& f, std::string_view text, void* member, const ValueContext& ctx) {
  return kRows[static_cast<size_t>(shape::KindOf(f))].from_text(f, text, member, ctx);
}

}  // namespace tessel::objstore::protocol
