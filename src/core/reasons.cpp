#include "core/reasons.h"

#include <mutex>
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
  if (reason_lines::Made().Empty()) return RedactReport(report);
  return RedactReport(report, reason_lines::MadeLine);
}

}  // namespace tessel::core
