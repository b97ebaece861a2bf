#include "core/reasons.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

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

// Calls f with each line of the text (without its line break).
template <class F>
void EachLine(std::string_view text, F&& f) {
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    f(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return;
    at = end + 1;
  }
}

// A word no rule reads that the text does not hold, or none (a text that holds every one is
// shown as RedactReport shows it).
std::string StandIn(std::string_view text) {
  for (const char* word : {"ReasonLineStandIn", "ReasonLineQzv", "ReasonLineXqj", "ReasonLineWkq"})
    if (text.find(word) == std::string_view::npos) return word;
  return {};
}

// Which made line a judged line stands in for: the stand-in word and its index, alone on it.
std::optional<size_t> StandInIndex(std::string_view line, std::string_view stand_in) {
  if (!line.starts_with(stand_in)) return std::nullopt;
  const std::string_view index = line.substr(stand_in.size());
  if (index.empty() || index.size() > 9) return std::nullopt;
  size_t i = 0;
  for (char c : index) {
    if (c < '0' || c > '9') return std::nullopt;
    i = i * 10 + static_cast<size_t>(c - '0');
  }
  return i;
}

}  // namespace
}  // namespace reason_lines

std::string ReasonLine(std::string_view code, std::string_view message) {
  std::string line = RedactReport(code);
  line += ": ";
  line += RedactReport(message);
  if (reason_lines::OneWord(code)) reason_lines::Made().Add(reason_lines::FirstLine(line));
  return line;
}

std::string ShownReport(std::string_view report) {
  if (reason_lines::Made().Empty()) return RedactReport(report);
  const std::string stand_in = reason_lines::StandIn(report);
  if (stand_in.empty()) return RedactReport(report);
  // Each made line is judged as a plain word standing in its place, then put back.
  std::vector<std::string> kept;
  std::string judged;
  judged.reserve(report.size());
  bool first = true;
  reason_lines::EachLine(report, [&](std::string_view line) {
    if (!first) judged += '\n';
    first = false;
    std::string whole(line);
    if (!reason_lines::Made().Has(whole)) {
      judged += line;
      return;
    }
    judged += stand_in + std::to_string(kept.size());
    kept.push_back(std::move(whole));
  });
  if (kept.empty()) return RedactReport(report);
  const std::string redacted = RedactReport(judged);
  std::string out;
  out.reserve(redacted.size());
  first = true;
  reason_lines::EachLine(redacted, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    if (std::optional<size_t> i = reason_lines::StandInIndex(line, stand_in); i && *i < kept.size()) {
      out += kept[*i];
      return;
    }
    out += line;
  });
  return out;
}

}  // namespace tessel::core
