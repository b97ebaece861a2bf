/*
 * Thin wrappers shared by the configuration sources: process exit, variable lookup, quoting and
 * two text tests, each a single expression without shared state.
 */
#include "sdk/config/internal.h"

#include <cstdio>
#include <ostream>

#include "lib/base/process_exit.h"
#include "lib/props/props.h"
#include "sdk/common/orielpath/quote.h"

namespace tessel::sdk::config::internal {

void Exit(std::string_view text) { ExitWithText(text); }

std::string Env(std::string_view name) { return lib::props::Lookup(name).value_or(""); }

std::string Q(std::string_view s) { return common::orielpath::QuoteShown(s); }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first, since the unsigned subtraction would wrap for a longer suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace tessel::sdk::config::internal
