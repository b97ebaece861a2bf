#pragma once
// The program version: the texts fixed when the program is built, and their three numbers,
// which the root's version line, the plug-in metadata and the user agent show.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessel::plugin::version {

// Fixed at build time (CMake cache variables TESSEL_VERSION and TESSEL_BUILD_DATE).
extern const std::string_view TesselVersion;    // "1.4.34"
extern const std::string_view TesselBuildDate;  // "2023-08-10T15:26:01"

struct PluginVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t build = 0;
  bool operator==(const PluginVersion&) const = default;
};

// Why a version text is malformed: the message line and the reason line.
struct VersionError {
  std::string message;
  std::string error;
};

// "<major>.<minor>.<build>", a "-" suffix ignored; the third piece keeps any further dots
// and then fails to read as a number.
std::expected<PluginVersion, VersionError> ParsePluginVersion(std::string_view text);

// The numbers of TesselVersion. A malformed text ends the process: the message and the
// reason on standard error, exit status 1 (utils::ProcessExit).
PluginVersion GetPluginVersion();

}  // namespace tessel::plugin::version
