/*
 * Prints a View as indented text by appending to one string. Write picks the form by kind and
 * hands records to WriteRecord, which walks the field table, turns members into Views through
 * MemberView and calls Write again for nested values. The indent passed down is that of the
 * enclosing line, so nested content is written two spaces deeper and the closing bracket returns
 * to it.
 */
#include <fmt/format.h>

#include "lib/datetime/datetime.h"
#include "lib/text/quote.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::sorvaneutil::detail {
namespace {

using shape::Kind;

void Indent(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

// "2006-01-02 15:04:05.5 +0000 UTC": the records keep their times in UTC.
void WriteTime(std::string& out, const Time& t) {
  // Rounds down rather than toward zero, so times before 1970 fall on the right day: -1 second
  // gives day -1 and 86399 seconds, which prints as 23:59:59 on 1969-12-31.
  const int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  const int64_t secs = t.seconds - days * 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  lib::datetime::CivilFromDays(days, y, m, d);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, secs / 3600, secs / 60 % 60,
                 secs % 60);
  if (t.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 50000000 nanoseconds become "050000000" and then
    // ".05". The trimming loop ends because a nonzero value has a nonzero digit.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += " +0000 UTC";
}

// A member with its reference followed; absent references are no value.
View MemberView(const lib::model::FieldInfo& f, const void* m) {
  // The casts are valid only if KindOf agrees with the member's declared type. The View points
  // into the record and must not outlive it.
  switch (shape::KindOf(f)) {
    case Kind::Text: return ViewOf(*static_cast<const std::optional<std::string>*>(m));
    case Kind::Int: return ViewOf(*static_cast<const std::optional<int64_t>*>(m));
    case Kind::Bool: return ViewOf(*static_cast<const std::optional<bool>*>(m));
    case Kind::Time: return ViewOf(*static_cast<const std::optional<Time>*>(m));
    case Kind::Record: {
      const void* r = f.pointee(m);
      return r ? View{VK::Record, r, f.elem()} : View{};
    }
    case Kind::RecordList: return {};  // written by WriteRecord, which has the element steps
    case Kind::TextList: return ViewOf(*static_cast<const shape::TextList*>(m));
    case Kind::TextMap: return ViewOf(*static_cast<const shape::TextMap*>(m));
    // An absent stream still gets the Stream kind, so it prints as "<nil>" and not as "<invalid
    // value>".
    case Kind::Stream: return View{VK::Stream, static_cast<const shape::Stream*>(m)->get()};
  }
  return {};
}

template <class Item>
void WriteList(std::string& out, size_t n, int indent, Item item) {
  // Up to three items stay on one line as "[a,b,c]", and an empty list is "[]"; from four on, each
  // item has its own line.
  if (n > 3) {
    out += "[\n";
    for (size_t i = 0; i < n; ++i) {
      Indent(out, indent + 2);
      item(i, indent + 2);
      if (i + 1 < n) out += ",\n";
    }
    out += '\n';
    Indent(out, indent);
    out += ']';
    return;
  }
  out += '[';
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    item(i, indent + 2);
  }
  out += ']';
}

void WriteRecord(std::string& out, const RecordInfo& info, const void* record, int indent) {
  out += "{\n";
  bool first = true;
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    const Kind k = shape::KindOf(f);
    // Absent members are skipped, except streams, which are listed even when null.
    if (k != Kind::Stream && !f.present(m)) continue;
    // The separator goes before each member but the first, since it is not known in advance
    // whether a later one will be skipped.
    if (!first) out += ",\n";
    first = false;
    Indent(out, indent + 2);
    out += f.name;
    out += ": ";
    // Tested before the value is looked at, so a sensitive member of whatever kind shows only its
    // name.
    if (shape::IsSensitive(f)) {
      out += "<sensitive>";
    } else if (k == Kind::RecordList) {
      const RecordInfo* elem = f.elem();
      WriteList(out, f.refs->size(m), indent + 2, [&](size_t i, int n) {
        auto e = f.refs->get(m, i);
        // The View holds a raw pointer, so e has to live until Write returns. An absent element
        // prints as "<invalid value>".
        Write(out, e ? View{VK::Record, e.get(), elem} : View{}, n);
      });
    } else {
      Write(out, MemberView(f, m), indent + 2);
    }
  }
  out += '\n';
  Indent(out, indent);
  out += '}';
}

}  // namespace

void Write(std::string& out, const View& v, int indent) {
  switch (v.kind) {
    case VK::None: out += "<invalid value>"; return;
    case VK::Text: out += lib::text::QuoteWhole(*static_cast<const std::string*>(v.ptr)); return;  // the whole value: its text form is compared
    case VK::Int: out += std::to_string(*static_cast<const int64_t*>(v.ptr)); return;
    case VK::Bool: out += *static_cast<const bool*>(v.ptr) ? "true" : "false"; return;
    case VK::Time: WriteTime(out, *static_cast<const Time*>(v.ptr)); return;
    case VK::Bytes:
      // Prints only the length, not the content.
      out += fmt::format("<binary> len {}", static_cast<const std::vector<uint8_t>*>(v.ptr)->size());
      return;
    case VK::Stream:
      if (v.ptr == nullptr)
        out += "<nil>";
      else
        out += fmt::format("buffer({})", fmt::ptr(v.ptr));
      return;
    case VK::Record: WriteRecord(out, *v.info, v.ptr, indent); return;
    case VK::TextList: {
      const auto& l = *static_cast<const std::vector<std::optional<std::string>>*>(v.ptr);
      WriteList(out, l.size(), indent, [&](size_t i, int n) { Write(out, ViewOf(l[i]), n); });
      return;
    }
    case VK::TextMap: {
      const auto& m = *static_cast<const std::map<std::string, std::optional<std::string>>*>(v.ptr);
      out += "{\n";
      size_t i = 0;
      // Entries come in the map's key order, which makes the text repeatable; keys are written
      // without quotes.
      for (const auto& [k, e] : m) {
        Indent(out, indent + 2);
        out += k;
        out += ": ";
        Write(out, ViewOf(e), indent + 2);
        // The count is raised before the test, so the last entry gets no comma.
        if (++i < m.size()) out += ",\n";
      }
      out += '\n';
      Indent(out, indent);
      out += '}';
      return;
    }
  }
}

}  // namespace tessel::objstore::sorvaneutil::detail
