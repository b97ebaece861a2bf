#include "core/reasons.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <string>
#include <unordered_set>

#include "core/utils.h"

namespace tessel::core {
// Named apart: this unit shares a unity batch with the redaction's own.
namespace reason_lines {
namespace {

bool OneWord(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The first lines of the reason lines made, for the process: a report carries them through
// every glue of texts (contexts, causes) by their text alone. Each holds only redacted text, so
// a service that writes the same line shows nothing the program would not. Bounded: past it, a
// reason is judged as any text again.
class MadeLines {
 public:
  static constexpr size_t kBytes = 1 << 20;

  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    if (lines_.contains(std::string(line)) || bytes_ + line.size() > kBytes) return;
    bytes_ += line.size();
    lines_.emplace(line);
  }
  bool Empty() {
    std::lock_guard lock(mu_);
    return lines_.empty();
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return lines_.contains(line);
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> lines_;
  size_t bytes_ = 0;
};

MadeLines& Made() {
  static MadeLines made;
  return made;
}

std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// A store writes its codes as capitalised words run together ("ExpiredToken", "NoSuchKey"): a
// reason about a secret, not its name. Any other code the table names secret ("password",
// "x-api-key", "Token") is a secret's name, and its message may be the secret itself.
bool StoreCode(std::string_view code) {
  if (code.empty() || !(code[0] >= 'A' && code[0] <= 'Z')) return false;
  bool hump = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper && !(c >= '0' && c <= '9') && c != '.') return false;
    hump = hump || (upper && i > 0 && code[i - 1] >= 'a' && code[i - 1] <= 'z');
  }
  return hump;
}

bool MadeLine(std::string_view line) { return Made().Has(std::string(line)); }

constexpr std::string_view kFirstRow = "00000000  ";

// The dumps made, by their first row: a report is searched at each first row it holds.
class MadeDumps {
 public:
  static constexpr size_t kBytes = 1 << 20;

  void Add(const std::string& rows) {
    if (!rows.starts_with(kFirstRow)) return;
    std::lock_guard lock(mu_);
    const std::string first = rows.substr(0, rows.find('\n'));
    auto& same = dumps_[first];
    if (std::find(same.begin(), same.end(), rows) != same.end() || bytes_ + rows.size() > kBytes) return;
    bytes_ += rows.size();
    same.push_back(rows);
  }
  bool Empty() {
    std::lock_guard lock(mu_);
    return dumps_.empty();
  }
  // The length of the longest dump made that stands at `at`, or 0.
  size_t At(std::string_view report, size_t at) {
    const size_t eol = report.find('\n', at);
    const std::string first(report.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at));
    std::lock_guard lock(mu_);
    const auto same = dumps_.find(first);
    if (same == dumps_.end()) return 0;
    size_t longest = 0;
    for (const std::string& rows : same->second)
      if (rows.size() > longest && report.compare(at, rows.size(), rows) == 0) longest = rows.size();
    return longest;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<std::string>> dumps_;
  size_t bytes_ = 0;
};

MadeDumps& Dumps() {
  static MadeDumps dumps;
  return dumps;
}

std::string Redacted(std::string_view part) {
  return Made().Empty() ? RedactReport(part) : RedactReport(part, MadeLine);
}

}  // namespace
}  // namespace reason_lines

std::string ReasonLine(std::string_view code, std::string_view message) {
  std::string line = RedactReport(code);
  line += ": ";
  line += RedactReport(message);
  if (reason_lines::OneWord(code) && (!IsSecretHeader(code) || reason_lines::StoreCode(code)))
    reason_lines::Made().Add(reason_lines::FirstLine(line));
  return line;
}

std::string ShownReport(std::string_view report) {
  using reason_lines::kFirstRow;
  if (reason_lines::Dumps().Empty()) return reason_lines::Redacted(report);
  // Each part around the dumps is redacted as a text of its own: the dump stands between them.
  std::string out;
  size_t copied = 0;
  for (size_t at = report.find(kFirstRow); at != std::string_view::npos; at = report.find(kFirstRow, at + 1)) {
    const size_t rows = reason_lines::Dumps().At(report, at);
    if (rows == 0) continue;
    out += reason_lines::Redacted(report.substr(copied, at - copied));
    out += report.substr(at, rows);
    copied = at + rows;
    at = copied - 1;
  }
  if (copied == 0) return reason_lines::Redacted(report);
  out += reason_lines::Redacted(report.substr(copied));
  return out;
}

std::string DumpRows(std::string rows) {
  reason_lines::Dumps().Add(rows);
  return rows;
}

}  // namespace tessel::core
