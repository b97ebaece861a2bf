#pragma once
// The platform client facade as the shared utilities hand it out: one authenticator, one
// shared transport, the projects client made from them, and the file back-ends of a scope.
// A stand-in with only what the command packages need until the facade of the client layer
// exists; it then replaces PlatformClient and ClientConfig here.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"
#include "utils/files/files_records.h"
#include "utils/result.h"

namespace tessel::core {
class Authenticator;
class Context;
class HttpClient;
class Reader;
}  // namespace tessel::core

namespace tessel::sdk::projectv2 {
class Client;
}

namespace tessel::utils {

struct ClientConfig {
  std::string URL;
  std::string OrielVersion;
  // One transport shared by every client the facade hands out.
  std::shared_ptr<core::HttpClient> HTTPClient;
  // The scope a client made by WithScope is bound to; empty otherwise.
  sdk::common::orielpath::OrielScope Scope;
};

using files::FileMetadata;

// Download parameters beyond the byte limit; a back-end that cannot honour one that is set
// refuses the download before any request.
struct DownloadParams {
  int64_t ByteLimit = 0;  // 0: the whole file
  std::optional<std::string> Accept, ByteRange, Signature, Range;
  std::optional<int64_t> SizeLimit;
  std::optional<bool> Inflate;
  bool AnyBeyondLimit() const { return Accept || ByteRange || Signature || Range || SizeLimit || Inflate; }
};

// Upload parameters beyond the content type, refused the same way.
struct UploadParams {
  std::optional<bool> Override, Inflate, EnsureDir, Root;
  std::optional<std::string> Signature, InflateMode;
  bool Any() const { return Override || Inflate || EnsureDir || Root || Signature || InflateMode; }
};

// A file back-end of a scope.
class Files {
 public:
  virtual ~Files() = default;
  // One page: `limit` and `offset` are decimal texts, empty for the back-end's default.
  virtual Result<std::vector<FileMetadata>> ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                      std::string_view limit, std::string_view offset) = 0;
  // One page as the list command prints it, an AssetFilesListResult (no Resources when the page
  // is empty): a back-end may keep the answer's text and decode one entry at a time at print.
  virtual Result<ResultValue> ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                               std::string_view limit, std::string_view offset);
  // Every entry from `offset` on, page after page (`limit` is the page size).
  virtual Result<std::vector<FileMetadata>> ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                         std::string_view limit, std::string_view offset) = 0;
  // The open file; the caller reads and closes it.
  virtual Result<std::shared_ptr<core::Reader>> DownloadFile(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                             const DownloadParams& params) = 0;
  virtual Status UploadFile(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                            std::string_view path, std::string_view content_type, const UploadParams& params) = 0;
};

// Each entry held as it is printed, an AssetFilesListResult (no Resources when `list` is empty).
ResultValue PrintedFiles(std::vector<FileMetadata>&& list);
// Leaves an empty text and a zero size absent, as the back-ends give them.
void SettleFileMetadata(FileMetadata& f);

// The facade configuration: a pooled transport with the given limits, certificate checks as
// asked (CA file: empty for the process default).
Result<ClientConfig> NewConfigWithLimits(std::string url, std::string oriel_version, std::string ca_file,
                                         bool skip_verify, int connections_per_host, int idle_per_host,
                                         std::chrono::milliseconds timeout);

class PlatformClient {
 public:
  PlatformClient(std::shared_ptr<core::Authenticator> authenticator, ClientConfig config);
  ~PlatformClient();
  // Made on first use and kept.
  Result<std::shared_ptr<sdk::projectv2::Client>> ProjectClient();
  const ClientConfig& config() const { return config_; }

  // A client bound to the scope: the same authenticator, a copy of the configuration, and the
  // sub-clients made so far.
  std::shared_ptr<PlatformClient> WithScope(const sdk::common::orielpath::OrielScope& scope);
  // The file back-end of the bound scope, made once: the asset-files service off the public
  // cloud ("Oriel scope not set in the client configuration" without a scope).
  Result<std::shared_ptr<Files>> FilesClient(std::shared_ptr<core::Context> ctx);
  // The storage behind the connection a path names.
  Result<std::shared_ptr<Files>> ConnectionFilesClient(std::shared_ptr<core::Context> ctx,
                                                       const sdk::common::orielpath::OrielPath& path);
  // No platform version and a URL under the public cloud's domain.
  bool IsPublicCloud() const;

 private:
  std::shared_ptr<core::Authenticator> authenticator_;
  ClientConfig config_;
  std::shared_ptr<sdk::projectv2::Client> projects_;
  std::shared_ptr<Files> files_;
};

Result<std::unique_ptr<PlatformClient>> NewClient(std::shared_ptr<core::Authenticator> authenticator,
                                                  ClientConfig config);

}  // namespace tessel::utils
