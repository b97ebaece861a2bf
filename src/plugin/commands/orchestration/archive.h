#pragma once
// What the upload commands store: a step's artifact as a gzip-compressed TAR archive of one
// file, and a step's log as a gzip stream of JSON log entries, both through the archive writer
// of utils/archive.h; its temporary file holds either between packing and uploading.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "utils/archive.h"

namespace tessel::plugin::commands::orchestration {

using ::tessel::utils::TempFile;

// The one entry of an artifact archive.
struct ArtifactEntry {
  std::string name;   // the file's base name
  unsigned mode = 0;  // permission bits
  int64_t size = 0;   // taken before the file is read
};

// Writes to `dest` a gzip stream (no name, no time in its header) of a TAR archive (ustar headers,
// pax records only for values that do not fit) holding `source` as `entry`: owner and group 0,
// no names, modification time 0. A source whose size differs from the entry's fails.
Status CompressArtifact(int source, const ArtifactEntry& entry, int dest);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Writes to `dest` one gzip stream of the log entries of `source`: for each line (a line feed
// ends one, a carriage return before it is dropped, a last line needs none, any length) the
// compact object {"log": line, "timestamp": the time it was read}, one after the other without
// separators; invalid UTF-8 becomes U+FFFD. Each record is written as its line is read, so a
// line of any length costs a block of memory. A read error fails.
Status CompressLog(int source, int dest, const WallClock& now);

// RFC 3339 in the local zone, the fraction of the second in up to nine digits without trailing
// zeros ("Z" for UTC).
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

// The name a path's last element gives, as the archive stores it.
std::string BaseName(std::string_view path);

}  // namespace tessel::plugin::commands::orchestration
