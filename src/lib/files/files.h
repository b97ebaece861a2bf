#pragma once
// Files that hold the user's data (the configuration, the host login files): an advisory lock
// beside each file that writers hold around read, change and rename; replacement of the whole
// file at once; reading with a bound on the size.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::files {

// "<op> <path>: <system error text>", the one wording of a failed file operation.
Error OsError(std::string_view op, std::string_view path, int err);
// The folder part of a path: "." for a bare name, "/" for a file at the root.
std::string DirOf(const std::string& path);

struct Settings {
  // How long a writer waits for another process's lock before it gives up.
  std::chrono::milliseconds lock_wait{10000};
  // Configuration and host files larger than this are refused before they are parsed.
  std::uint64_t max_file_bytes = 16ull << 20;
};

Settings GetSettings();
void SetSettings(const Settings& s);

// An exclusive flock on "<path>.lock", held until the value is dropped.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> LockBeside(const std::string& path);
  int fd_ = -1;
};

// Takes the lock of the file at `path` (its directory must exist), waiting at most the
// setting's time for another holder.
Result<FileLock> LockBeside(const std::string& path);

// Reads what is left of the open file; more than the size bound fails, naming `path`.
Result<std::string> ReadBounded(int fd, const std::string& path);

struct ReplaceOptions {
  unsigned mode = 0600;         // permission bits of a new file (0600: less the creation mask)
  bool keep_existing = false;   // an existing file keeps its mode and owner
  bool locked = false;          // the caller holds the file's lock: stale temporary files may go
  std::string display_path;     // the path named in errors; empty: the target
};

// Replaces the file `target` (a resolved path in an existing directory) by `bytes` at once.
// The bytes go to an unnamed temporary file (O_TMPFILE) that gets a name only when complete
// and is renamed over the target at once; where the file system has no unnamed files, a named
// one is used, and under the lock the ones an interrupted earlier write left are removed.
Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {});

// The prefix of the temporary files of `target`: ".<name>.tmp-".
std::string TempPrefix(const std::string& target);

}  // namespace tessel::lib::files
