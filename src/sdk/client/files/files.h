#pragma once
// The file back-ends of the client facade: the interface Files, the download and
// upload options, the exponential back-off of retried downloads, and the settings the tests
// replace (the back-off's clock and wait). The back-ends: AssetFiles (asset_files.h), the
// object-storage QuarnelFiles (quarnel_files.h), the storage-volume StorageVolumeFiles (volume_files.h).
//
// The interface also carries what the `asset file` commands need: the asset-files
// service's own download and upload parameters (every other back-end refuses one that is set,
// before any request), a page read for printing, and the whole listing from an offset.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "sdk/client/files/files_records.h"

namespace tessel::core {
class Context;
class Reader;
}  // namespace tessel::core
namespace tessel::lib::model {
struct LazyRecord;
}

namespace tessel::sdk::client::files {

using Duration = std::chrono::milliseconds;

// Leaves an empty text and a zero size absent, as the back-ends give them.
void SettleFileMetadata(FileMetadata& f);

struct DownloadFileOptions {
  int64_t ByteLimit = 0;  // 0: the whole file
  Duration MaxBackoff{0};  // > 0: object storage retries a missing object for this long
  // Parameters of the asset-files service only.
  std::optional<std::string> Accept, ByteRange, Signature, Range;
  std::optional<int64_t> SizeLimit;
  std::optional<bool> Inflate;

  DownloadFileOptions& WithByteLimit(int64_t n) {
    ByteLimit = n;
    return *this;
  }
  DownloadFileOptions& WithMaxBackoff(Duration d) {
    MaxBackoff = d;
    return *this;
  }
  // The option name (as the command spells it) of the first asset-files parameter set; empty
  // when none is.
  std::string_view FirstAssetFilesOnly() const;
};

struct UploadFileOptions {
  // Parameters of the asset-files service only.
  std::optional<bool> Override, Inflate, EnsureDir, Root;
  std::optional<std::string> Signature, InflateMode;
  std::string_view FirstAssetFilesOnly() const;
};

// "the object-storage back-end does not take the option --<name>, an option of the asset-files
// service"
Error NotForThisBackend(std::string_view backend, std::string_view option);

// One page of a listing as it is printed: the entries, or (asset files) the answer read lazily
// as an AssetFilesListResult, its entries decoded one at a time as they are printed.
struct PrintedPage {
  std::vector<FileMetadata> entries;
  std::shared_ptr<const lib::model::LazyRecord> lazy;
};

class Files {
 public:
  virtual ~Files() = default;
  // The open file; the caller reads and closes it. A byte limit of 0 is the whole file.
  virtual Result<std::shared_ptr<core::Reader>> DownloadFile(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                             int64_t byte_limit) = 0;
  // Null options count as all zero.
  virtual Result<std::shared_ptr<core::Reader>> DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                        std::string_view path,
                                                                        const DownloadFileOptions* options) = 0;
  // One window: `limit` and `offset` are decimal texts, empty for the defaults (100 and 0).
  virtual Result<std::vector<FileMetadata>> ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                      std::string_view limit, std::string_view offset) = 0;
  Status UploadFile(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream, std::string_view path,
                    std::string_view content_type) {
    return UploadFileWithOptions(std::move(ctx), std::move(stream), path, content_type, UploadFileOptions{});
  }
  virtual Status UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                                       std::string_view path, std::string_view content_type,
                                       const UploadFileOptions& options) = 0;

  // ListFiles for printing; the default holds the entries.
  virtual Result<PrintedPage> ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                               std::string_view limit, std::string_view offset);
  // Every entry from `offset` on (`limit`: the page size where the back-end pages).
  virtual Result<std::vector<FileMetadata>> ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                         std::string_view limit, std::string_view offset) = 0;
};

// A stream cut after `limit` bytes: the byte limit of a download, kept on the client side
// whatever the service sends.
std::shared_ptr<core::Reader> LimitedReader(std::shared_ptr<core::Reader> stream, int64_t limit);

// A decimal text of a list option; empty gives the default. Fails with the number reader's
// error: "invalid <name> "<text>": not a whole number of zero or more".
Result<size_t> Count(std::string_view name, std::string_view text, size_t def);

// ---- retried downloads ----

inline constexpr std::string_view kTooManyAttempts = "too many attempts";
// The package's "too many attempts" error (its detail tells it apart).
const Error& TooManyAttemptsError();
bool IsTooManyAttempts(const Error& e);

using Clock = std::chrono::steady_clock;

class BackoffDelayer {
 public:
  virtual ~BackoffDelayer() = default;
  virtual Result<Duration> BackoffDelay(int attempt) = 0;
};

// 100 ms times 2^n, cut to what is left of the budget; "too many attempts" once it is spent
// (the moment it runs out included, so no wait of nothing follows the last cut one).
class ExponentialBackoff : public BackoffDelayer {
 public:
  ExponentialBackoff(Duration max_delay, Clock::time_point start) : maxDelay_(max_delay), startTime_(start) {}
  Result<Duration> BackoffDelay(int attempt) override;

 private:
  Duration maxDelay_;
  Clock::time_point startTime_;
};

// What the tests replace: the clock of the back-off and the wait between attempts (false when
// the context ended first). Empty: the steady clock and the context's own wait.
struct FilesSettings {
  std::function<Clock::time_point()> now;
  std::function<bool(const core::Context& ctx, Duration d)> wait;
};
FilesSettings& GetFilesSettings();
Clock::time_point Now();

// QUARNEL_LOG_LEVEL equal to "debug" in any letter case, read once at start.
bool QuarnelDebug();

}  // namespace tessel::sdk::client::files
