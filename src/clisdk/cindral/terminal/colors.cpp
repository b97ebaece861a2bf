/*
 * Wraps text in colour escapes when a process-wide switch allows it, and strips such escapes
 * again. The switch starts undecided; the first ColorsEnabled call settles it from the
 * environment, the host's preference and the terminal test, and later calls reuse the result. A
 * host preference therefore has to be set before the first coloured output, while SetColorsEnabled
 * works at any time.
 */
#include "clisdk/cindral/terminal/colors.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "lib/io/stdio.h"

namespace tessel::clisdk::terminal {
namespace {

std::atomic<int> g_colors{-1};  // -1: not decided yet

std::string& UserAsked() {
  static std::string value;
  return value;
}

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1 or 2 digits at pos (greedy first), calling next with the position after them.
template <class Next>
size_t Digits(std::string_view s, size_t pos, Next next) {
  if (pos + 1 < s.size() && IsDigit(s[pos]) && IsDigit(s[pos + 1]))
    if (size_t n = next(pos + 2)) return n;
  if (pos < s.size() && IsDigit(s[pos]))
    if (size_t n = next(pos + 1)) return n;
  return 0;
}

}  // namespace

std::ostream& Output() { return lib::io::Cout(); }
std::ostream& ErrOutput() { return lib::io::Cerr(); }

bool TerminalSupportsColors() {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  return tty;
}

void SetUserAskedForColors(std::string value) { UserAsked() = std::move(value); }
const std::string& UserAskedForColors() { return UserAsked(); }

// The setting outranks the host: "true" with a host preference of "false" gives true, while an
// empty setting with "false" gives false. Other values count as unset.
bool DecideColors(std::string_view color_setting, std::string_view user_asked, bool terminal_supports_colors) {
  if (color_setting == "false") return false;
  if (user_asked == "false" && color_setting != "true") return false;
  if (user_asked == "true" || color_setting == "true") return true;
  return terminal_supports_colors;
}

std::string ColorSetting() {
  std::string_view v = Env("DOVARODOZEZI_COLOR");
  if (v.empty()) v = Env("CINDRAL_COLOR");
  return std::string(v);
}

bool ColorsEnabled() {
  int state = g_colors.load(std::memory_order_acquire);
  if (state < 0) {
    int decided = DecideColors(ColorSetting(), UserAskedForColors(), TerminalSupportsColors()) ? 1 : 0;
    // Stores the decision only if the switch is still undecided, so a concurrent SetColorsEnabled
    // is not overwritten; the reload picks up whichever value won.
    g_colors.compare_exchange_strong(state, decided);
    state = g_colors.load(std::memory_order_acquire);
  }
  return state == 1;
}

void SetColorsEnabled(bool on) { g_colors.store(on ? 1 : 0, std::memory_order_release); }

std::string Colorize(std::string_view text, std::initializer_list<int> codes) {
  // NO_COLOR is looked up on each call while the switch is on, so it wins even over
  // SetColorsEnabled(true).
  if (!ColorsEnabled() || std::getenv("NO_COLOR") != nullptr) return std::string(text);
  std::string out = "\x1b[";
  bool first = true;
  for (int c : codes) {
    if (!first) out += ';';
    out += std::to_string(c);
    first = false;
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string HeaderColor(std::string_view t) { return Colorize(t, {1}); }
std::string FailureColor(std::string_view t) { return Colorize(t, {31, 1}); }
std::string SuccessColor(std::string_view t) { return Colorize(t, {32, 1}); }
std::string PromptColor(std::string_view t) { return Colorize(t, {36, 1}); }
std::string TableContentHeaderColor(std::string_view t) { return Colorize(t, {36, 1}); }
std::string WarningColor(std::string_view t) { return Colorize(t, {35, 1}); }

size_t ColorEscapeLength(std::string_view s, size_t pos) {
  if (pos + 1 >= s.size() || s[pos] != '\x1b' || s[pos + 1] != '[') return 0;
  auto end = [&](size_t p) -> size_t {
    return (p < s.size() && (s[p] == 'm' || s[p] == '|' || s[p] == 'K')) ? p + 1 : 0;
  };
  size_t start = pos + 2;
  // For ESC[31;1m at position 0, "31" ends at 4, the semicolon leads to "1" at 5, and the m at 6
  // gives a length of 7. A sequence with three codes does not match, so Decolorize would leave it
  // in the text.
  size_t stop = Digits(s, start, [&](size_t p) -> size_t {
    if (p < s.size() && s[p] == ';')
      if (size_t n = Digits(s, p + 1, end)) return n;
    return end(p);
  });
  if (!stop) stop = end(start);
  return stop ? stop - pos : 0;
}

std::string Decolorize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t n = ColorEscapeLength(text, i)) {
      i += n;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tessel::clisdk::terminal
