#pragma once
// What every job-tool list and command prints with: the column aligner behind its tables,
// printReport of listed assets, ptrValue, the file writer, the pattern test, progress lines and
// the page sizes the environment sets.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/lost_output.h"

namespace tessel::utils {
class AtomicFile;
}

namespace tessel::plugin::commands::veljob::utils {

// Columns with elastic tab stops: each cell padded with blanks to the widest cell of its column
// (in characters) plus `padding`, at least `min_width`. With `bars`, a "|" follows each padded
// cell. The last cell of a line is written as it is, unless `trailing_cells` (every line ends
// with a tab stop): then it is padded and followed by "|" too. All lines share the columns.
struct AlignerOptions {
  size_t min_width = 0;
  size_t padding = 0;
  bool bars = true;
  bool trailing_cells = false;
  // Each column sized over each run of consecutive lines that have it, not over all lines.
  bool widths_per_run = false;
};

// What a row's cells hold: service text, whose control characters are shown escaped so that it
// can neither move the cursor nor colour or erase the screen (the default), or text written as
// the service sent it (log lines).
enum class Cells { kEscaped, kAsSent };

class Aligner {
 public:
  explicit Aligner(AlignerOptions options = {}) : options_(options) {}
  void Row(std::vector<std::string> cells, Cells kind = Cells::kEscaped);
  // A title row and its row of dashes, each as long as its title.
  void Titles(const std::vector<std::string>& titles);
  bool empty() const { return rows_.empty(); }
  // The aligned lines, each ended by a line break.
  std::string Text() const;
  // Text() on standard output, in one write; false when the write failed.
  bool Print() const { return lib::io::Print(Text()); }

 private:
  AlignerOptions options_;
  std::vector<std::vector<std::string>> rows_;
};

// A table of more rows than are worth holding as cells: every row is measured first, then each
// is made again and written line by line. The lines are Aligner::Text's for the same rows and
// options (widths_per_run aside).
class MeasuredTable {
 public:
  explicit MeasuredTable(AlignerOptions options = {}) : options_(options) {}
  // One row's cells as Aligner::Row takes them; only the widths are kept.
  void Measure(std::initializer_list<std::string_view> cells, Cells kind = Cells::kEscaped);
  // A title row and its row of dashes, as Aligner::Titles.
  void MeasureTitles(std::initializer_list<std::string_view> titles);
  // The row's line with its line end appended to `out`; the row must have been measured.
  void Line(std::string& out, std::initializer_list<std::string_view> cells, Cells kind = Cells::kEscaped) const;
  void TitleLines(std::string& out, std::initializer_list<std::string_view> titles) const;

 private:
  void Write(std::string& out, const std::vector<std::string_view>& row) const;

  AlignerOptions options_;
  std::vector<size_t> widest_;  // of each column's cells
};

// Lines for standard output gathered in blocks of about `size` bytes, so a long listing is never
// held whole. The first failed write ends it: `lost` turns true, nothing more is written, and
// Finish, which writes the rest, fails with WriteFailed.
class LineBlocks {
 public:
  explicit LineBlocks(size_t size = size_t{1} << 20) : size_(size) {}
  // Where the next lines go; call Next after each.
  std::string& block() { return block_; }
  void Next() {
    if (!lost_ && block_.size() >= size_) Write();
  }
  bool lost() const { return lost_; }
  Status Finish() {
    if (!lost_) Write();
    if (lost_) return std::unexpected(WriteFailed());
    return Ok();
  }

 private:
  void Write() {
    lost_ = !lib::io::Print(block_);
    block_.clear();
  }

  size_t size_;
  std::string block_;
  bool lost_ = false;
};

// The width of a text in characters (UTF-8 code points).
size_t CharWidth(std::string_view text);
// The text filled with blanks to `width` characters, on the right (`kLeft`) or the left.
enum class Align { kLeft, kRight };
std::string Padded(std::string_view text, size_t width, Align align = Align::kLeft);

// Service text as one printed line: every control character shown escaped.
std::string Escaped(std::string_view text);

// The text and a line end on standard output, escaped as a cell is.
bool PrintLine(std::string_view text);
// Service text of several lines (an answer's body, an error text) and a line end on standard
// output: line feeds and tabs kept, every other control character shown escaped, as a failure
// report's text is.
bool PrintBlock(std::string_view text);

// The parts joined by single blanks as one line (a part ending in a blank is followed by two),
// escaped as a cell is, with its line end.
std::string OperandsLine(std::initializer_list<std::string_view> parts);
// OperandsLine on standard output.
bool PrintOperands(std::initializer_list<std::string_view> parts);

// "Status code = N"; kOperands is the line printed as the two operands "Status code = " and N,
// with two blanks before the number.
enum class StatusSpacing { kOne, kOperands };
std::string StatusLine(int64_t code, StatusSpacing spacing = StatusSpacing::kOne);
// An empty line, then the status line.
bool PrintStatus(int64_t code, StatusSpacing spacing = StatusSpacing::kOne);
// An empty line, then "Total: N <kind>" ("Projects", "Spaces", "Jobs").
bool PrintTotal(int64_t n, std::string_view kind);

// How a get or export shows its record: the shared output format, compared exactly ("json",
// "file"; anything else is the table form).
enum class OutputKind { kJSON, kFile, kTable };
OutputKind OutputKindOf(std::string_view format);
// A file name the program makes itself, from service text (an id, a name, a stored file name)
// followed by `suffix`: `element` must be one plain element of a path (not "", "." or "..",
// no "/", no control character), else nothing may be written under it.
Result<std::string> PlainFileName(std::string_view element, std::string_view suffix = "");
// Where "file" output goes: the --file-name value, else the name given followed by `suffix`,
// else the id (which may be the service's) as PlainFileName makes it.
Result<std::string> OutputFileName(std::string_view file_name, std::string_view name, std::string_view id,
                                   std::string_view suffix = ".json");
// kJSON: the text and a line end on standard output; kFile: the text written whole to `path`
// (consulted only then: a default name that could not be made fails file output alone).
Status WriteOutput(OutputKind kind, std::string_view text, const Result<std::string>& path);

using OrielArray = std::vector<OrielObject>;
using JobListArray = std::vector<JobListObject>;
// Keys "Name", "ID", "Time" (and a last column's key) to column titles; a missing key gives an
// empty title.
using ReportTitles = std::map<std::string, std::string, std::less<>>;
// A column after the standard ones: its title key and the row's field.
template <class Row>
struct ReportColumn {
  std::string_view key;
  std::string Row::*field = nullptr;
};
// The list as a table (Name; ID with with_id; Time only with sort_by_time, newest first after a
// sort by name; then `last` when given); an empty list prints nothing. Rows: OrielObject,
// JobListObject.
template <class Row>
std::string ReportText(std::vector<Row> items, const ReportTitles& titles, bool with_id, bool sort_by_name,
                       bool sort_by_time, std::optional<ReportColumn<Row>> last = std::nullopt);
inline std::string ReportText(OrielArray items, const ReportTitles& titles, bool with_id, bool sort_by_name,
                              bool sort_by_time) {
  return ReportText<OrielObject>(std::move(items), titles, with_id, sort_by_name, sort_by_time);
}
template <class Row>
void printReport(std::vector<Row> items, const ReportTitles& titles, bool with_id, bool sort_by_name,
                 bool sort_by_time, std::optional<ReportColumn<Row>> last = std::nullopt) {
  (void)lib::io::Print(ReportText(std::move(items), titles, with_id, sort_by_name, sort_by_time, last));
}

// A listing's lines: the report when --with-id, --sort or --sort-by-time asks for it, else each
// row's `plain` member (its name) escaped, one a line, after `indent`.
inline void PrintListing(OrielArray items, const ReportTitles& titles, bool with_id, bool sort_by_name,
                         bool sort_by_time, std::string_view indent = "",
                         std::string OrielObject::*plain = &OrielObject::Name) {
  if (with_id || sort_by_name || sort_by_time) return printReport(std::move(items), titles, with_id, sort_by_name, sort_by_time);
  std::string lines;
  for (const OrielObject& item : items) lines.append(indent).append(Escaped(item.*plain)).push_back('\n');
  (void)lib::io::Print(lines);
}
// Optional service values made printable: absent numbers 0, texts "Nil", date-times "" (present
// ones in UTC with milliseconds), booleans false; anything else unchanged.
inline int64_t ptrValue(const std::optional<int64_t>& v) { return v.value_or(0); }
inline double ptrValue(const std::optional<double>& v) { return v.value_or(0); }
inline float ptrValue(const std::optional<float>& v) { return v.value_or(0); }
inline bool ptrValue(const std::optional<bool>& v) { return v.value_or(false); }
inline std::string ptrValue(const std::optional<std::string>& v) { return v ? *v : std::string("Nil"); }
inline std::string ptrValue(const std::optional<lib::datetime::DateTime>& v) {
  return v ? lib::datetime::FormatDateTime(*v) : std::string();
}
template <class T>
const T& ptrValue(const T& v) {
  return v;
}

// A record or value as the job tool writes JSON: `indent` blanks a level (four unless said),
// member order kept, < > & escaped; no trailing line break.
std::string IndentedJSON(const json::Value& v, int indent = 4);
template <class Record>
std::string IndentedJSON(const Record& record, int indent = 4) {
  return IndentedJSON(lib::model::EncodeRecord(Record::Info(), &record), indent);
}
// A record of a free-form entity as the job tool writes it: the members of the entity and of
// every object inside it sorted by name; the entity alone ("null" when absent) unless the
// metadata is asked for too.
std::string SortedEntityJSON(json::Value record, bool with_metadata);
template <class Record>
std::string SortedEntityJSON(const Record& record, bool with_metadata) {
  return SortedEntityJSON(lib::model::EncodeRecord(Record::Info(), &record), with_metadata);
}

// Writes the text to the path whole or not at all (utils::Holds::kText: a new file 0666 less the
// umask, its owner's alone when it holds a secret); a failed write or close is reported.
Status writeToFile(std::string_view data, const std::string& path);
// writeToFile for output made in pieces (a report too large to hold): each piece is written as
// it is made and Commit puts the file in place once whole; dropped without Commit, the target
// stays as it was.
// `mode`: of a new file that holds no secret, before the mask.
Result<std::unique_ptr<::tessel::utils::AtomicFile>> OpenFileWriter(const std::string& path, unsigned mode = 0666);
// The whole file a user names (parameter and record files), within the size bound of "@file"
// values; a failure names the path.
Result<std::string> ReadFile(const std::string& path);

// Whether a name is meant as a pattern: it holds one of , + * ? { [ ( ^ $ :
bool IsRegex(std::string_view name);

// Progress lines, printed only while VelJob_Show_Progress exists (any value, empty included).
bool ShowProgress();
template <class... A>
void showProgressFormatted(fmt::format_string<A...> format, A&&... args) {
  if (ShowProgress()) (void)lib::io::Print(fmt::format(format, std::forward<A>(args)...));
}

// The page sizes the environment sets, read at each use.
enum class PageSize { kProject, kVelder, kAsset, kJob, kConnection, kParameterSet, kTableDefinition };
struct PageSizeVariable {
  PageSize size;
  std::string_view variable;
  int64_t fallback;
};
// One row per page size: its variable and its default.
extern const PageSizeVariable kPageSizes[7];
// The variable's whole number when it is 1 or more, else the default.
int64_t PageLimit(PageSize size);

// One poll's step of a project import or export: the percent done is `done` * 100 / `of` (0
// while `of` is 0). When it is more than one point past `shown`, or when `always` (a final state
// shows whatever the percent), prints the local time, ": " and `line` with a line break; returns
// the percent shown since.
int64_t TransferProgress(int64_t done, int64_t of, int64_t shown, bool always, std::string_view line);
// The line of a project export's progress: "Project export status: <state>, total: …".
std::string ExportProgressLine(std::string_view state, int64_t total, int64_t completed, int64_t failed,
                               int64_t skipped);

}  // namespace tessel::plugin::commands::veljob::utils
