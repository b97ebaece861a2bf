#include "lib/json/locate.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace tessel::json {
namespace {

// A text looked through token by token, each value passed over without being made.
class Look {
 public:
  explicit Look(std::string_view text) : t_(text) {}

  void Space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\n' || t_[at_] == '\r' || t_[at_] == '\t')) ++at_;
  }
  // The next byte after spaces is c: taken.
  bool Take(char c) {
    Space();
    if (at_ >= t_.size() || t_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool At(char c) {
    Space();
    return at_ < t_.size() && t_[at_] == c;
  }
  // At an opening quote: the literal, past its closing quote; `escaped` tells a backslash in it.
  std::optional<std::string_view> String(bool* escaped = nullptr) {
    if (!At('"')) return std::nullopt;
    const size_t from = at_;
    // A quote closes the literal unless an odd run of backslashes stands before it.
    for (size_t q = from + 1;; q = at_) {
      const void* hit = std::memchr(t_.data() + q, '"', t_.size() - q);
      if (hit == nullptr) return std::nullopt;
      const size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - t_.data());
      size_t run = 0;
      while (t_[quote - 1 - run] == '\\') ++run;
      at_ = quote + 1;
      if (run % 2 == 0) break;
    }
    const std::string_view literal = t_.substr(from, at_ - from);
    if (escaped) *escaped = literal.find('\\') != std::string_view::npos;
    return literal;
  }
  // Past one value; containers by their brackets, only their strings read as such.
  bool Skip() {
    Space();
    if (at_ >= t_.size()) return false;
    const char c = t_[at_];
    if (c == '"') return String().has_value();
    if (c != '{' && c != '[') {
      const size_t from = at_;
      while (at_ < t_.size() && Scalar(t_[at_])) ++at_;
      return at_ > from;
    }
    std::vector<char> open;
    do {
      if (at_ >= t_.size()) return false;
      const char b = t_[at_];
      if (b == '"') {
        if (!String()) return false;
        continue;
      }
      if (b == '{' || b == '[') open.push_back(b == '{' ? '}' : ']');
      if (b == '}' || b == ']') {
        if (open.back() != b) return false;
        open.pop_back();
      }
      ++at_;
    } while (!open.empty());
    return true;
  }

 private:
  static bool Scalar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
  }

  std::string_view t_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::string_view> FindStringMember(std::string_view text, std::initializer_list<std::string_view> path) {
  if (path.size() == 0) return std::nullopt;
  Look look(text);
  std::optional<std::string_view> found;
  // Each level is read to its end: a key of the path met again there would be the readers' value.
  std::vector<bool> seen(path.size(), false);
  size_t depth = 0;  // the levels of the path open
  bool member_due = false;  // past a comma
  // Past a member: a comma, or the end of its object next.
  auto next = [&] {
    member_due = look.Take(',');
    return member_due || look.At('}');
  };
  if (!look.Take('{')) return std::nullopt;
  ++depth;
  while (depth > 0) {
    const size_t level = depth - 1;
    if (!member_due && look.Take('}')) {
      if (!seen[level]) return std::nullopt;
      --depth;
      if (depth > 0 && !next()) return std::nullopt;
      continue;
    }
    bool escaped = false;
    auto key = look.String(&escaped);
    if (!key || escaped || !look.Take(':')) return std::nullopt;
    member_due = false;
    if (key->substr(1, key->size() - 2) != path.begin()[level]) {
      if (!look.Skip()) return std::nullopt;
    } else {
      if (seen[level]) return std::nullopt;
      seen[level] = true;
      if (level + 1 < path.size()) {
        if (!look.Take('{')) return std::nullopt;
        ++depth;
        continue;
      }
      found = look.String();
      if (!found) return std::nullopt;
    }
    if (!next()) return std::nullopt;
  }
  return found;
}

}  // namespace tessel::json
