#pragma once
// The terminal's standard streams, the named colours and the one decision, made at start,
// whether colour escapes are written at all.
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tessel::clisdk::terminal {

// Standard output and standard error.
std::ostream& Output();
std::ostream& ErrOutput();

// True when standard output was a terminal at start.
bool TerminalSupportsColors();
// A colour preference a host program may set ("true" or "false"); empty unless set.
void SetUserAskedForColors(std::string value);
const std::string& UserAskedForColors();

// The colour decision from the colour setting (first non-empty of DOVARODOZEZI_COLOR and
// CINDRAL_COLOR), the host preference and the terminal test; comparisons are exact.
bool DecideColors(std::string_view color_setting, std::string_view user_asked, bool terminal_supports_colors);
// The colour setting as read from the environment.
std::string ColorSetting();
// The process-wide switch, decided from the environment and standard output on first use.
bool ColorsEnabled();
// Replaces the switch (a host that decides for itself, tests).
void SetColorsEnabled(bool on);

// ESC [ codes m, text, ESC [ 0 m; the text unchanged when colours are off or NO_COLOR is
// present in the environment (whatever its value).
std::string Colorize(std::string_view text, std::initializer_list<int> codes);
std::string HeaderColor(std::string_view text);              // bold
std::string FailureColor(std::string_view text);             // red, bold
std::string SuccessColor(std::string_view text);             // green, bold
std::string PromptColor(std::string_view text);              // cyan, bold
std::string TableContentHeaderColor(std::string_view text);  // cyan, bold
std::string WarningColor(std::string_view text);             // magenta, bold

// Length of the colour escape that starts at `pos` (ESC "[" [d[d][;d[d]]] then m, | or K),
// 0 when none starts there.
size_t ColorEscapeLength(std::string_view text, size_t pos);
// The text without colour escapes.
std::string Decolorize(std::string_view text);

}  // namespace tessel::clisdk::terminal
