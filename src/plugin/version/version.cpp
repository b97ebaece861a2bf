/*
 * Turns the version text fixed at build time into three numbers. ParsePluginVersion cuts and
 * splits the text, ReadInteger reads each piece, and GetPluginVersion applies both to the built-in
 * text and ends the process by an exception when they fail.
 */
#include "plugin/version/version.h"

#include <charconv>
#include <ostream>

#include <fmt/format.h>

#include "lib/cli/flag.h"
#include "lib/io/stdio.h"
#include "lib/text/quote.h"
#include "utils/utils.h"

#ifndef TESSEL_VERSION_TEXT
#define TESSEL_VERSION_TEXT "0.0.0"
#endif
#ifndef TESSEL_BUILD_DATE_TEXT
#define TESSEL_BUILD_DATE_TEXT ""
#endif

namespace tessel::plugin::version {
namespace {

// A decimal integer with an optional sign, as the number reader takes it.
std::expected<std::int64_t, std::string> ReadInteger(std::string_view piece) {
  std::string_view digits = piece;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const std::string quoted = lib::text::QuoteShown(piece);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(fmt::format("parsing {}: invalid syntax", quoted));
  }
  std::int64_t value = 0;
  // std::from_chars accepts a leading minus but no plus, so the plus is cut off. Calling front()
  // is valid because an empty piece was refused above.
  std::string_view text = piece.front() == '+' ? piece.substr(1) : piece;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The syntax has been checked, so what fails here is a number beyond 64 bits, such as
  // 9223372036854775808.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("parsing {}: value out of range", quoted));
  }
  return value;
}

}  // namespace

const std::string_view TesselVersion = TESSEL_VERSION_TEXT;
const std::string_view TesselBuildDate = TESSEL_BUILD_DATE_TEXT;

std::expected<PluginVersion, VersionError> ParsePluginVersion(std::string_view text) {
  const std::string quoted = lib::text::QuoteShown(text);
  std::string_view core = text.substr(0, text.find('-'));
  std::string_view pieces[3];
  std::size_t count = 0;
  while (count < 2) {
    auto dot = core.find('.');
    if (dot == std::string_view::npos) break;
    pieces[count++] = core.substr(0, dot);
    core.remove_prefix(dot + 1);
  }
  pieces[count++] = core;
  if (count < 3) {
    return std::unexpected(VersionError{fmt::format("Malformed plugin version string: {}", quoted),
                                        "Expected format: <major>.<minor>.<build>"});
  }
  static constexpr const char* kNames[] = {"major", "minor", "build"};
  std::int64_t numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto n = ReadInteger(pieces[i]);
    if (!n) {
      return std::unexpected(VersionError{fmt::format("Malformed plugin {} version: {}", kNames[i], quoted), n.error()});
    }
    numbers[i] = *n;
  }
  return PluginVersion{numbers[0], numbers[1], numbers[2]};
}

PluginVersion GetPluginVersion() {
  // The static keeps a failure as well as a success, so a further call after a caught ProcessExit
  // prints and throws again without parsing.
  static const auto parsed = ParsePluginVersion(TesselVersion);
  if (!parsed) {
    (void)lib::io::FlushOut();
    lib::io::Cerr() << parsed.error().message << "\n" << parsed.error().error << "\n" << std::flush;
    throw utils::ProcessExit{1};
  }
  return *parsed;
}

}  // namespace tessel::plugin::version
