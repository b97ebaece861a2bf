/*
 * Prints a result as a table of chosen fields when its view is a record, a filled map or a list of
 * records, and otherwise returns false so that the caller's generic printing takes over. A view
 * passes through the format and kind check to a list or a record printer, which picks columns,
 * builds the table and prints it. Cells come back into the same path: a nested record is rendered
 * by a second Utils that writes into memory. Long texts are viewed rather than copied, so the data
 * behind a table must live until it is printed.
 */
#include "utils/typed_table.h"

#include <fmt/format.h>

#include <ctime>
#include <sstream>

#include "clisdk/cindral/terminal/ui.h"
#include "lib/text/controls.h"
#include "lib/text/fold.h"
#include "utils/messages.h"
#include "utils/utils.h"

namespace tessel::utils {

namespace terminal = clisdk::terminal;

// A held source is tried first, so the JSON form is not asked for when there is one. The view is
// built from pointers into the result, which must stay alive while the view is used.
View ViewOf(const ResultValue& result) {
  if (result.source() != nullptr) return View(result.source());
  if (result.record() != nullptr) return View(&result.json(), result.record(), result.shape());
  return View(&result.json());
}

bool Utils::PrintCustomizedOutput(const ResultValue& result, std::ostream& writer) {
  return PrintCustomizedOutputCustomFormat(result, output_format_, writer);
}

namespace {

// Case is ignored, so "JSON" counts too. Any other name, even an unknown one, is treated as a
// table format.
bool IsMachineFormat(std::string_view format) {
  return lib::text::EqualFoldAscii(format, "json") || lib::text::EqualFoldAscii(format, "yaml");
}

bool PrintViewCustomFormat(Utils& u, const View& value, std::string_view format, std::ostream& writer) {
  if (IsMachineFormat(format)) return false;
  switch (value.kind()) {
    case View::Kind::Record: {
      // A record that yields a list here is taken as its wrapper: the list's elements become the
      // rows, and of the other fields only the next value is printed. An empty list found this way
      // still prints the no-data message, while a bare empty list below returns false.
      if (auto list = FindOnlyOneArrayValue(value))
        return PrintResourceListOutput(u, *list, FindNextFieldValue(value), writer);
      return PrintResourceOutput(u, value, writer);
    }
    case View::Kind::List:
      // Only the first element is looked at; it stands for the whole list.
      if (value.size() >= 1 && value.at(0).kind() == View::Kind::Record)
        return PrintResourceListOutput(u, value, View(), writer);
      return false;
    case View::Kind::Map:
      if (value.size() >= 1) return PrintResourceOutput(u, value, writer);
      return false;
    default: return false;
  }
}

}  // namespace

bool Utils::PrintCustomizedOutputCustomFormat(const ResultValue& result, std::string_view format,
                                              std::ostream& writer) {
  // A stream has no value to view, so it is turned away before ViewOf asks for one.
  if (result.is_stream()) return false;
  return PrintViewCustomFormat(*this, ViewOf(result), format, writer);
}

bool PrintResourceListOutput(Utils& u, const View& list, const View& next, std::ostream& writer) {
  // This check must come first, because CreateListTable reads element 0 unasked. The message
  // counts as the output, hence true.
  if (list.size() == 0) {
    u.ui().Print(T("no-data-for-table"));
    return true;
  }
  auto table = CreateListTable(u, list, writer);
  // Nothing has been printed yet, so the caller can still print the value generically.
  if (!table) return false;
  table->Print();
  // Only a scalar is shown as a token. The absent view passed for a bare list ends in the default
  // case.
  switch (next.kind()) {
    case View::Kind::Text:
    case View::Kind::Int:
    case View::Kind::Float:
    case View::Kind::Bool:
      u.ui().Print(fmt::format("Next token: '{}'", lib::text::EscapeControls(DefaultText(next))));
      break;
    default: break;
  }
  return true;
}

bool PrintResourceOutput(Utils&, const View& record, std::ostream& writer) {
  auto table = CreateResourceTable(record, writer);
  if (!table) return false;
  table->Print();
  return true;
}

namespace {
// A table whose row reads the long texts of its element where they are: it keeps the element
// (and the row's other long cells) until it is printed.
class KeepingTable : public terminal::Table {
 public:
  // The inner table's views point into the strings of `texts`, so the vector has to be moved in;
  // copied strings would lie elsewhere.
  KeepingTable(std::unique_ptr<terminal::Table> inner, View element, std::vector<std::string> texts)
      : inner_(std::move(inner)), element_(std::move(element)), texts_(std::move(texts)) {}
  using Table::Add;
  void Add(const std::vector<std::string>& cells) override { inner_->Add(cells); }
  void Add(std::vector<std::string>&& cells) override { inner_->Add(std::move(cells)); }
  void AddInPlace(std::span<const std::string_view> cells) override { inner_->AddInPlace(cells); }
  void Print() override { inner_->Print(); }
  void PrintJson() override { inner_->PrintJson(); }

 private:
  std::unique_ptr<terminal::Table> inner_;
  View element_;
  std::vector<std::string> texts_;  // moved in whole: each string stays where its view points
};

// The table of a list of one element: its cells are not cut, and a long text is read in place.
std::unique_ptr<terminal::Table> OneRowTable(std::unique_ptr<terminal::Table> table, View element,
                                             const std::vector<TableField>& columns) {
  const auto values = GetResourceFields(element);
  std::vector<std::string> texts;
  texts.reserve(columns.size());  // no growth: the views below point into these strings
  std::vector<std::string_view> cells;
  cells.reserve(columns.size());
  bool in_place = false;
  for (const auto& c : columns) {
    const View value = c.GetFieldValue(values, element).value;
    if (auto text = value.TextHeld(); text && text->size() >= terminal::Table::kInPlaceFrom) {
      cells.push_back(*text);
      in_place = true;
    } else {
      // A short string may hold its characters inside the string object, so its view breaks if the
      // object moves, even within the vector.
      cells.push_back(texts.emplace_back(ValueToString(value)));
    }
  }
  // With no long text, every column has put one string in `texts`, which is then the full row in
  // order. Had the second of three columns been long, `cells` would hold three views and `texts`
  // only two strings.
  if (!in_place) {
    table->Add(std::move(texts));
    return table;
  }
  table->AddInPlace(cells);
  return std::make_unique<KeepingTable>(std::move(table), std::move(element), std::move(texts));
}
}  // namespace

std::unique_ptr<terminal::Table> CreateListTable(Utils& u, const View& list, std::ostream&) {
  const View first = list.at(0);
  const auto values = GetResourceFields(first);
  // The columns come from the first element alone, and all later rows are read by them.
  const auto columns = GetTableFields(values, first, GetResourceTableFields(first, ResourceListFields()));
  if (columns.empty()) {
    if (first.kind() == View::Kind::Text) {
      // The texts are printed at once, and an empty table is returned because null would make the
      // caller print them again generically.
      GuessOutputFormatAndPrint(u, list);
      return u.ui().Table({});
    }
    return nullptr;
  }
  auto table = u.ui().Table(GetTableHeaders(columns));
  const size_t n = list.size();
  if (n == 1) return OneRowTable(std::move(table), list.at(0), columns);
  for (size_t i = 0; i < n; ++i) {
    const View element = list.at(i);
    const auto values = GetResourceFields(element);
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const auto& c : columns) {
      const View value = c.GetFieldValue(values, element).value;
      // A long text is cut where it is, not copied whole first.
      if (auto text = value.TextHeld(); text && text->size() >= terminal::Table::kInPlaceFrom)
        cells.push_back(TruncateCell(*text));
      else
        cells.push_back(TruncateCell(ValueToString(value)));
    }
    // The row owns its cut strings, so it does not depend on `element`, which ends with this pass.
    table->Add(std::move(cells));
  }
  return table;
}

std::unique_ptr<terminal::Table> CreateResourceTable(const View& record, std::ostream& writer) {
  const auto values = GetResourceFields(record);
  const auto columns = GetTableFields(values, record, GetResourceTableFields(record, ResourceFields()));
  if (columns.empty()) return nullptr;
  auto table = std::make_unique<terminal::PrintableTable>(writer, std::vector<std::string>{"", ""});
  for (const auto& c : columns) {
    FieldLookup r = c.GetFieldValue(values, record);
    // `name` dies at the end of the pass, so it may go in by view only while shorter than the
    // in-place threshold; otherwise the row is added as owned strings.
    std::string name = c.Name + ":";
    // A long text is printed from the record, never copied into the table.
    if (auto text = r.value.TextInPlace(); text && name.size() < terminal::Table::kInPlaceFrom) {
      const std::string_view cells[] = {name, *text};
      table->AddInPlace(cells);
    } else {
      table->Add(std::vector<std::string>{std::move(name), ValueToString(r.value)});
    }
  }
  return table;
}

// Cells are not cut here. An absent value gives an empty string, so positions still match the
// columns.
std::vector<std::string> GetTableElementValues(const View& value, const std::vector<TableField>& columns) {
  const auto values = GetResourceFields(value);
  std::vector<std::string> cells;
  cells.reserve(columns.size());
  for (const auto& c : columns) cells.push_back(ValueToString(c.GetFieldValue(values, value).value));
  return cells;
}

// Recursive through ValueToTableOutput: a record inside a record's cell becomes a table within a
// table, as deep as the data nests.
std::string ValueToString(const View& value) {
  switch (value.kind()) {
    case View::Kind::Absent: return "";
    case View::Kind::List:
      if (value.size() > 0 && value.at(0).kind() == View::Kind::Record)
        if (auto t = ValueToTableOutput(value)) return *t;
      break;
    case View::Kind::Record:
    case View::Kind::Map:
      if (auto t = ValueToTableOutput(value)) return *t;
      break;
    default: break;
  }
  return DefaultText(value);
}

std::optional<std::string> ValueToTableOutput(const View& value) {
  std::istringstream in;
  std::ostringstream out, err;
  // The streams are declared before `nested` so that they outlive it. Passing "table" keeps the
  // outer output format from mattering.
  Utils nested(terminal::NewUI(in, out, err));
  if (!PrintViewCustomFormat(nested, value, "table", nested.Writer())) return std::nullopt;
  return std::move(out).str();  // the table's text moves into the cell
}

namespace {

struct LogItem {
  // The defaults stand for missing or null fields; a time of 0 prints as the epoch.
  int64_t occurred_at = 0;
  std::string type, detail;
};

// A JSON array of log items, or nothing when the text is not one. "null" gives no items.
std::optional<std::vector<LogItem>> ReadLogItems(const std::string& text) {
  auto parsed = json::Parse(text);
  if (!parsed) return std::nullopt;
  std::vector<LogItem> items;
  if (parsed->is_null()) return items;
  if (!parsed->is_array()) return std::nullopt;
  for (const auto& e : parsed->as_array()) {
    LogItem item;
    if (e.is_null()) {
      // A null element still counts as an item and prints a line of defaults.
      items.push_back(item);
      continue;
    }
    if (!e.is_object()) return std::nullopt;
    for (const auto& [k, v] : e.as_object()) {
      if (v.is_null()) continue;
      if (lib::text::EqualFoldAscii(k, "OccurredAt")) {
        // One known key of the wrong type rejects the whole text, which is then printed as it is;
        // unknown keys are skipped.
        if (!v.is_integer()) return std::nullopt;
        item.occurred_at = v.as_int();
      } else if (lib::text::EqualFoldAscii(k, "EventType")) {
        if (!v.is_string()) return std::nullopt;
        item.type = v.as_string();
      } else if (lib::text::EqualFoldAscii(k, "EventDetail")) {
        if (!v.is_string()) return std::nullopt;
        item.detail = v.as_string();
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

// RFC 3339 in the local time zone with whole seconds: "2023-08-10T15:26:01+02:00".
std::string LocalTime(int64_t millis) {
  // Milliseconds become whole seconds: 1691673961000 gives 1691673961, the time in the example
  // above when the zone is two hours ahead of UTC.
  std::time_t secs = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first, so the division works on a positive number: -12600 gives "-03:30".
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

void GuessOutputFormatAndPrint(Utils& u, const View& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    const View e = texts.at(i);
    const std::string text = DefaultText(e);
    // Only texts are tried as log items. An empty array is a valid answer with no items, so it
    // prints nothing, unlike a text that fails to parse.
    auto items = e.kind() == View::Kind::Text ? ReadLogItems(text) : std::nullopt;
    // Each text is a cell of the table, each log item a formatted event line.
    if (!items) {
      u.ui().Print(lib::text::EscapeControls(text));
      continue;
    }
    for (const auto& item : *items)
      u.ui().Print(fmt::format("{} {} {}", LocalTime(item.occurred_at), lib::text::EscapeControlsButTab(item.type),
                               lib::text::EscapeControlsButTab(item.detail)));
  }
}

}  // namespace tessel::utils
