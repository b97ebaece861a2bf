#pragma once
// Helpers shared by the configuration model's sources; not for other modules.
#include <string>
#include <string_view>

namespace tessel::sdk::config::internal {

// Prints the text on standard error and ends the process with status 1 (ProcessExit, caught by
// main alone).
[[noreturn]] void Exit(std::string_view text);

// The variable from the property store, else the process environment; empty when unset.
std::string Env(std::string_view name);

// %q of the texts: double quotes, special characters escaped.
std::string Q(std::string_view s);

// s without the characters c at its end.
std::string TrimRight(std::string_view s, char c);

// For tests: whether the quick reader of the configuration file takes the text, and when it
// does, whether its document is the full parser's, node for node.
struct QuickReadCheck {
  bool taken = false;
  bool same = false;
};
QuickReadCheck CheckQuickRead(std::string_view text);

bool Contains(std::string_view s, std::string_view part);
bool EndsWith(std::string_view s, std::string_view suffix);

}  // namespace tessel::sdk::config::internal
