#pragma once
// Display width of text on a terminal: East Asian wide and fullwidth characters take two
// columns, zero-width and combining characters none, ambiguous ones two on an East Asian
// terminal, everything else one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessel::clisdk::terminal {

// Columns of one code point.
int RuneWidth(char32_t cp, bool east_asian);
bool IsAmbiguousWidth(char32_t cp);

// True for a Chinese, Japanese or Korean locale text with a multi-byte character set
// ("ja_JP.UTF-8", "zh_CN.GB18030"); "@cjk_narrow" turns it off.
bool IsEastAsianLocale(std::string_view locale);
// RUNEWIDTH_EASTASIAN "1" (any other non-empty value: no); when it is empty, the first
// non-empty of LC_ALL, LC_CTYPE and LANG.
bool EastAsianFromEnvironment(const std::function<std::string(const char*)>& getenv);
// The process-wide setting, read from the environment on first use.
bool EastAsianWidth();
void SetEastAsianWidth(bool on);

// Width of the text with colour escapes left out; bytes that are not UTF-8 count one each.
size_t DisplayWidth(std::string_view text);
size_t DisplayWidth(std::string_view text, bool east_asian);

// A table cell's text as printed: every control character written visibly ("\r", "\t",
// "\x1b", "\u0085"), and every byte that is no UTF-8 ("\xff"), so a service's text can neither
// move the cursor nor colour or erase the screen. The table adds its own colours after. Both
// forms are the one rule of lib/text.
std::string EscapeControls(std::string_view text);
// The same for a message line (a failure report, a warning, a notice) whose text may have come
// from a service: line feeds and tabs stay, every other control character is written visibly,
// the escape character of a colour sequence included.
std::string EscapeMessageControls(std::string_view text);

}  // namespace tessel::clisdk::terminal
