/*
 * Turns records and service text into aligned tables, single lines, JSON and files for the
 * job-tool commands. Aligner keeps its rows and sizes the columns when Text is called, while
 * MeasuredTable keeps just the widest cell of each column, so its caller must measure the rows
 * before writing the first line. Both finish in AppendAligned, which gives them the same line
 * layout. Cells are escaped before they are measured unless marked as sent, so widths match what
 * is printed. File output is written through an AtomicFile that is committed only after the write
 * succeeded.
 */
#include "plugin/commands/veljob/frame/printing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "clisdk/cindral/terminal/width.h"
#include "lib/files/files.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/times.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob::utils {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as 1. This is a count of code points, not of screen cells: a double-width character also
// counts as 1.
size_t CharWidth(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Padded(std::string_view text, size_t width, Align align) {
  const size_t have = CharWidth(text);
  // Text that is too long is returned whole, never cut; the test also keeps the unsigned
  // subtraction below from wrapping.
  if (have >= width) return std::string(text);
  const std::string fill(width - have, ' ');
  return align == Align::kLeft ? std::string(text) + fill : fill + std::string(text);
}

std::string Escaped(std::string_view text) { return clisdk::terminal::EscapeControls(text); }

// The line end is added after escaping, otherwise it would be escaped as a control character
// itself.
bool PrintLine(std::string_view text) { return lib::io::Print(Escaped(text) + "\n"); }

bool PrintBlock(std::string_view text) { return lib::io::Print(lib::text::EscapeMessageControls(text) + "\n"); }

std::string OperandsLine(std::initializer_list<std::string_view> parts) {
  std::string line;
  bool first = true;
  for (std::string_view part : parts) {
    // A flag rather than a test for an empty line, so an empty first part still gets its blank: ""
    // and "a" give " a".
    if (!first) line += ' ';
    line += part;
    first = false;
  }
  return Escaped(line) + "\n";
}

bool PrintOperands(std::initializer_list<std::string_view> parts) { return lib::io::Print(OperandsLine(parts)); }

std::string StatusLine(int64_t code, StatusSpacing spacing) {
  // For 404 the result is "Status code = 404" with kOne and "Status code =  404" with kOperands.
  return fmt::format("Status code ={}{}", spacing == StatusSpacing::kOne ? " " : "  ", code);
}

bool PrintStatus(int64_t code, StatusSpacing spacing) {
  return lib::io::Print(fmt::format("\n{}\n", StatusLine(code, spacing)));
}

bool PrintTotal(int64_t n, std::string_view kind) { return lib::io::Print(fmt::format("\nTotal: {} {}\n", n, kind)); }

OutputKind OutputKindOf(std::string_view format) {
  if (format == "json") return OutputKind::kJSON;
  if (format == "file") return OutputKind::kFile;
  return OutputKind::kTable;
}

// Only `element` is checked; `suffix` is appended as given, so it has to come from the program and
// not from service text.
Result<std::string> PlainFileName(std::string_view element, std::string_view suffix) {
  // No control or bidi control that would show the name in another order (lib::text's one rule).
  const bool plain = !element.empty() && element != "." && element != ".." &&
                     element.find('/') == std::string_view::npos && !lib::text::HoldsControl(element);
  if (!plain) return Fail(fmt::format("'{}' names no file to write", Escaped(element)));
  return std::string(element) + std::string(suffix);
}

Result<std::string> OutputFileName(std::string_view file_name, std::string_view name, std::string_view id,
                                   std::string_view suffix) {
  // An explicit file name is used verbatim, without the suffix.
  if (!file_name.empty()) return std::string(file_name);
  // The user's own --name stays theirs ("folder/name" writes into that folder); an id may be
  // the service's.
  if (!name.empty()) return std::string(name) + std::string(suffix);
  return PlainFileName(id, suffix);
}

Status WriteOutput(OutputKind kind, std::string_view text, const Result<std::string>& path) {
  if (kind == OutputKind::kFile) {
    // The path's error surfaces here only, so a caller may pass a failed path along with any other
    // kind.
    if (!path) return std::unexpected(path.error());
    return writeToFile(text, *path);
  }
  // Table output takes this branch too: whatever is not kFile is printed with a line end, while a
  // file receives the text without one.
  if (!lib::io::Print(std::string(text) + "\n")) return std::unexpected(WriteFailed());
  return Ok();
}



namespace {
// One aligned line: each cell padded to its column's width, then a bar; the last one as it is
// unless every line ends with a tab stop.
void AppendAligned(std::string& out, std::span<const std::string_view> row, std::span<const size_t> widths,
                   const AlignerOptions& options) {
  for (size_t i = 0; i < row.size(); ++i) {
    out += row[i];
    const bool last = i + 1 == row.size();
    // Leaves before widths[i] is read: without trailing cells the callers give no width for the
    // last cell.
    if (last && !options.trailing_cells) break;
    const size_t width = CharWidth(row[i]);
    // The comparison keeps the unsigned difference from wrapping when a cell is wider than its
    // column.
    out.append(widths[i] > width ? widths[i] - width : 0, ' ');
    if (options.bars) out += '|';
  }
  out += '\n';
}
}  // namespace

void Aligner::Row(std::vector<std::string> cells, Cells kind) {
  // Escaping happens on entry, so Text measures and prints the same characters.
  if (kind == Cells::kEscaped)
    for (auto& cell : cells) cell = Escaped(cell);
  rows_.push_back(std::move(cells));
}

void Aligner::Titles(const std::vector<std::string>& titles) {
  std::vector<std::string> dashes;
  dashes.reserve(titles.size());
  // Dashes are counted in characters, not bytes, so a title with accents gets a rule of its own
  // length.
  for (const auto& t : titles) dashes.emplace_back(CharWidth(t), '-');
  Row(titles);
  Row(std::move(dashes));
}

// Works in two passes, because a column's width is known only after its last row is seen. Rows
// {"ab", "c"} and {"abcd", "e"} with padding 1 give the first column a width of 4 + 1 = 5, hence
// "ab   |c" and "abcd |e".
std::string Aligner::Text() const {
  auto aligned = [&](const std::vector<std::string>& row) {
    // The last cell is left out unless it is padded too, so a long final column does not widen
    // anything. An empty row is tested first, since size() - 1 would wrap to a huge number.
    return options_.trailing_cells ? row.size() : row.empty() ? 0 : row.size() - 1;
  };
  // widths[r][i]: the width of column i on line r.
  std::vector<std::vector<size_t>> widths(rows_.size());
  size_t columns = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    widths[r].assign(aligned(rows_[r]), 0);
    columns = std::max(columns, widths[r].size());
  }
  for (size_t i = 0; i < columns; ++i) {
    // One run of lines shares a width; without widths_per_run every line is in one run.
    size_t start = 0, widest = 0;
    // Gives the lines from `start` up to but not including `end` their shared width, skipping
    // those without this column, and resets the maximum for the next run.
    auto close = [&](size_t end) {
      for (size_t r = start; r < end; ++r)
        if (i < widths[r].size()) widths[r][i] = std::max(widest + options_.padding, options_.min_width);
      widest = 0;
    };
    for (size_t r = 0; r < rows_.size(); ++r) {
      if (i >= widths[r].size()) {
        // A line without this column ends the run when widths are kept per run; otherwise it is
        // merely passed over and the lines after it still share the width.
        if (options_.widths_per_run) {
          close(r);
          start = r + 1;
        }
        continue;
      }
      widest = std::max(widest, CharWidth(rows_[r][i]));
    }
    // The last run has no shorter line after it to close it.
    close(rows_.size());
  }
  std::string out;
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < rows_.size(); ++r) {
    // The views point into rows_, which stays unchanged while the text is built.
    cells.assign(rows_[r].begin(), rows_[r].end());
    AppendAligned(out, cells, widths[r], options_);
  }
  return out;
}

void MeasuredTable::Measure(std::initializer_list<std::string_view> cells, Cells kind) {
  // The same rule as in Aligner::Text: the last cell counts only with trailing cells. Options that
  // differ between measuring and writing are impossible, as both read options_.
  const size_t aligned = options_.trailing_cells ? cells.size() : cells.size() == 0 ? 0 : cells.size() - 1;
  if (widest_.size() < aligned) widest_.resize(aligned, 0);
  size_t i = 0;
  for (std::string_view cell : cells) {
    if (i == aligned) break;
    // `kind` must match the one later given to Line, since escaping can change a cell's length and
    // the column would then be sized for other text.
    const size_t width = kind == Cells::kEscaped ? CharWidth(Escaped(cell)) : CharWidth(cell);
    widest_[i] = std::max(widest_[i], width);
    ++i;
  }
}

void MeasuredTable::MeasureTitles(std::initializer_list<std::string_view> titles) {
  Measure(titles);
  // Dashes are as wide as their titles: the titles' widths hold for them.
}

void MeasuredTable::Line(std::string& out, std::initializer_list<std::string_view> cells, Cells kind) const {
  if (kind == Cells::kAsSent) return Write(out, std::vector<std::string_view>(cells));
  std::vector<std::string> escaped;
  escaped.reserve(cells.size());
  for (std::string_view cell : cells) escaped.push_back(Escaped(cell));
  // The views refer to `escaped`, which outlives the call to Write.
  Write(out, std::vector<std::string_view>(escaped.begin(), escaped.end()));
}

void MeasuredTable::TitleLines(std::string& out, std::initializer_list<std::string_view> titles) const {
  Line(out, titles);
  std::vector<std::string> dashes;
  for (std::string_view t : titles) dashes.emplace_back(CharWidth(t), '-');
  Write(out, std::vector<std::string_view>(dashes.begin(), dashes.end()));
}

void MeasuredTable::Write(std::string& out, const std::vector<std::string_view>& row) const {
  const size_t aligned = options_.trailing_cells ? row.size() : row.empty() ? 0 : row.size() - 1;
  std::vector<size_t> widths(aligned);
  // A column that was never measured counts as 0 wide before padding and minimum are applied.
  for (size_t i = 0; i < aligned; ++i)
    widths[i] = std::max((i < widest_.size() ? widest_[i] : 0) + options_.padding, options_.min_width);
  AppendAligned(out, row, widths, options_);
}

template <class Row>
std::string ReportText(std::vector<Row> items, const ReportTitles& titles, bool with_id, bool sort_by_name,
                       bool sort_by_time, std::optional<ReportColumn<Row>> last) {
  if (items.empty()) return {};
  // Names compare byte by byte, so capital ASCII letters come before small ones.
  if (sort_by_name)
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  if (sort_by_time)
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return timeInSecs(a.UpdatedAt) > timeInSecs(b.UpdatedAt); });
  auto title = [&](std::string_view key) {
    auto it = titles.find(key);
    return it == titles.end() ? std::string() : it->second;
  };
  // The conditions and their order must stay the same as where the rows are filled below, or
  // titles would stand over the wrong columns.
  std::vector<std::string> heads{title("Name")};
  if (with_id) heads.push_back(title("ID"));
  if (sort_by_time) heads.push_back(title("Time"));
  if (last) heads.push_back(title(last->key));
  Aligner table;
  table.Titles(heads);
  for (const auto& item : items) {
    std::vector<std::string> row{item.Name};
    if (with_id) row.push_back(item.ID);
    if (sort_by_time) row.push_back(item.UpdatedAt);
    if (last) row.push_back(item.*(last->field));
    table.Row(std::move(row));
  }
  return table.Text();
}

// The template's body is in this source file, so a further row type needs its own instantiation
// here to link.
template std::string ReportText<OrielObject>(OrielArray, const ReportTitles&, bool, bool, bool,
                                             std::optional<ReportColumn<OrielObject>>);
template std::string ReportText<JobListObject>(JobListArray, const ReportTitles&, bool, bool, bool,
                                               std::optional<ReportColumn<JobListObject>>);

std::string IndentedJSON(const json::Value& v, int indent) {
  json::WriteOptions o;
  o.indent = indent;
  o.escape_html = true;
  return json::Write(v, o);
}

std::string SortedEntityJSON(json::Value record, bool with_metadata) {
  json::Value* entity = record.Find("entity");
  // Sorts inside `record` through the pointer, so the output with metadata shows the sorted entity
  // as well; the members around it keep their order.
  if (entity) json::SortKeys(*entity);
  if (with_metadata) return IndentedJSON(record);
  return entity ? IndentedJSON(*entity) : std::string("null");
}

Result<std::unique_ptr<::tessel::utils::AtomicFile>> OpenFileWriter(const std::string& path, unsigned mode) {
  return ::tessel::utils::AtomicFile::Create(path, ::tessel::utils::Holds::kText, mode);
}

Status writeToFile(std::string_view data, const std::string& path) {
  auto file = OpenFileWriter(path);
  if (!file) return std::unexpected(file.error());
  // A failed write discards the new content and returns the write's own error. Commit's status is
  // returned too, as putting the file in place can still fail.
  if (auto st = (*file)->Write(data); !st) {
    (*file)->Discard();
    return st;
  }
  return (*file)->Commit();
}

Result<std::string> ReadFile(const std::string& path) {
  return lib::files::ReadBoundedFile(path, ::tessel::utils::GetExtendedSettings().max_file_value_bytes);
}

// A dot is not in the set, so "my.job" is a plain name, while "job1,job2" is a pattern because of
// its comma.
bool IsRegex(std::string_view name) { return name.find_first_of(",+*?{[(^$:") != std::string_view::npos; }

bool ShowProgress() { return std::getenv("VelJob_Show_Progress") != nullptr; }

// The bound 7 is repeated in the header's declaration; a new PageSize needs a row here and both
// bounds raised, else PageLimit falls through to its final 100.
const PageSizeVariable kPageSizes[7] = {
    {PageSize::kProject, "ProjectLimit", 100},
    {PageSize::kVelder, "VelderLimit", 100},
    {PageSize::kAsset, "AssetLimit", 100},
    {PageSize::kJob, "JobLimit", 200},
    {PageSize::kConnection, "ConnectionLimit", 100},
    {PageSize::kParameterSet, "ParameterSetLimit", 100},
    {PageSize::kTableDefinition, "TableDefinitionLimit", 100},
};

int64_t PageLimit(PageSize size) {
  for (const auto& row : kPageSizes) {
    if (row.size != size) continue;
    int64_t value = 0;
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* text = std::getenv(std::string(row.variable).c_str());
    // An unset variable, text that does not parse and values below 1 all end at the default:
    // JobLimit set to 0 gives 200.
    if (text != nullptr && ParseWhole(text, value) && value >= 1) return value;
    return row.fallback;
  }
  return 100;
}

int64_t TransferProgress(int64_t done, int64_t of, int64_t shown, bool always, std::string_view line) {
  // Integer division drops the fraction: 45 of 200 is 22, 46 of 200 is 23.
  const int64_t now = of == 0 ? 0 : done * 100 / of;
  // With 21 shown, 22 prints nothing and 23 prints. Returning the old value lets small steps add
  // up, provided the caller passes the result back as `shown` on its next poll.
  if (now <= shown + 1 && !always) return shown;
  (void)lib::io::Print(fmt::format("{}: {}\n", FormatLocalNow(), line));
  return now;
}

std::string ExportProgressLine(std::string_view state, int64_t total, int64_t completed, int64_t failed,
                               int64_t skipped) {
  // Only the state is text, so it alone needs escaping.
  return fmt::format("Project export status: {}, total: {}, completed: {}, failed: {}, skipped: {}.", Escaped(state),
                     total, completed, failed, skipped);
}

}  // namespace tessel::plugin::commands::veljob::utils
