#pragma once
// Helpers shared by the configuration model's sources; not for other modules.
#include <string>
#include <string_view>

namespace tessel::sdk::config {
struct Configuration;
}

namespace tessel::sdk::config::internal {

// Prints the text on standard error and ends the process with status 1 (ProcessExit, caught by
// main alone).
[[noreturn]] void Exit(std::string_view text);

// The variable from the property store, else the process environment; empty when unset.
std::string Env(std::string_view name);

// %q of the texts: double quotes, special characters escaped.
std::string Q(std::string_view s);

// For tests: whether the quick reader of the configuration file takes the text, and when it
// does, whether its document is the full parser's, node for node, and whether decoding it
// gives what decoding the full parser's document gives (when it decodes at all: else the full
// parser reads the text).
struct QuickReadCheck {
  bool taken = false;
  bool same = false;
  bool decoded_same = false;
};
QuickReadCheck CheckQuickRead(std::string_view text);

// The stored parts of two configurations are equal (secrets by value: sealing them gives a
// fresh text each time).
bool SameConfiguration(const Configuration& a, const Configuration& b);

bool Contains(std::string_view s, std::string_view part);
bool EndsWith(std::string_view s, std::string_view suffix);

}  // namespace tessel::sdk::config::internal
