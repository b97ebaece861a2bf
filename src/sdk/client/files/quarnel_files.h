#pragma once
// The object-storage file back-end: QuarnelFiles, one bucket reached through one
// S3 client; QuarnelClientCache, one back-end per set of credentials while it is fresh; the
// token client handed to the runtime's token manager; and the connection helper, which reads a
// connection asset and settles its bucket with the one a resource path names.
//
// Every S3 client gets HTTP clients over the transport the caller gives (the facade's shared
// one) for its requests and for its token exchanges; the session makes none of its own and
// reads neither the environment nor shared files. Body transfers (GetObject, PutObject) run
// without the whole-request limit: the stall time-out guards them.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/context.h"
#include "core/http.h"
#include "core/logger.h"
#include "objstore/service/s3/client.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/credentials/veloriniam/tokenmanager/tokenmanager.h"
#include "sdk/client/files/credentials.h"
#include "sdk/client/files/files.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/connectionv2/connectionv2.h"

namespace tessel::sdk::client::files {

inline constexpr std::string_view kQuarnelLoggerName = "go-sdk-client-files-quarnel";

// The failure of an S3 request, kept with the error of the object-storage client.
struct S3ErrorDetail : ErrorDetail {
  objstore::sorvaneerr::ErrorRef err;
};
Error S3Error(const objstore::sorvaneerr::ErrorRef& err);
// The HTTP status of an S3 request failure; 0 for any other error.
int S3StatusCode(const Error& e);

class QuarnelFiles : public Files {
 public:
  QuarnelFiles(Credentials credentials, std::shared_ptr<objstore::service::s3::S3> client,
               std::shared_ptr<core::HttpClient> http)
      : credentials_(std::move(credentials)), client_(std::move(client)), http_(std::move(http)) {}

  Result<std::shared_ptr<core::Reader>> DownloadFile(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                     int64_t byte_limit) override;
  Result<std::shared_ptr<core::Reader>> DownloadFileWithOptions(std::shared_ptr<core::Context> ctx,
                                                                std::string_view path,
                                                                const DownloadFileOptions* options) override;
  Result<std::vector<FileMetadata>> ListFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                              std::string_view limit, std::string_view offset) override;
  Status UploadFileWithOptions(std::shared_ptr<core::Context> ctx, std::shared_ptr<core::Reader> stream,
                               std::string_view path, std::string_view content_type,
                               const UploadFileOptions& options) override;
  Result<std::vector<FileMetadata>> ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                 std::string_view limit, std::string_view offset) override;

  const Credentials& credentials() const { return credentials_; }
  const std::shared_ptr<objstore::service::s3::S3>& client() const { return client_; }

 private:
  // Objects numbered from 0 across all pages, those in [from, from + most) kept.
  Result<std::vector<FileMetadata>> List(const std::shared_ptr<core::Context>& ctx, std::string_view path, size_t from,
                                         std::optional<size_t> most);

  Credentials credentials_;
  std::shared_ptr<objstore::service::s3::S3> client_;
  std::shared_ptr<core::HttpClient> http_;  // the S3 client's, whose limit body transfers lift
};

FileMetadata s3ObjectToFileMetadata(const objstore::service::s3::Object* object);

using HTTPClientMaker = std::function<std::shared_ptr<core::HttpClient>()>;

// The S3 client of the credentials: region by getRegion, path-style, the explicit endpoint,
// bearer tokens (identity mode) or the HMAC pair; its requests through `http`, its token
// exchanges through `token_http`.
Result<std::shared_ptr<objstore::service::s3::S3>> newS3Client(const std::shared_ptr<core::Logger>& logger,
                                                               const Credentials& c,
                                                               std::shared_ptr<core::HttpClient> http,
                                                               std::shared_ptr<core::HttpClient> token_http);
// The runtime's own debug log of an S3 client: its logger and level (LogLevelOff: none).
struct S3ClientLogging {
  std::shared_ptr<objstore::sorvane::Logger> logger;
  objstore::sorvane::LogLevelType level = objstore::sorvane::LogLevelOff;
};
// The same with the debug log given (the transfer client's switch is its own).
Result<std::shared_ptr<objstore::service::s3::S3>> newS3Client(const Credentials& c,
                                                               std::shared_ptr<core::HttpClient> http,
                                                               std::shared_ptr<core::HttpClient> token_http,
                                                               const S3ClientLogging& logging);

// The token client of the runtime's token manager: the request passed on unchanged.
class IAMTokenClient : public objstore::credentials::veloriniam::tokenmanager::VelorinClientDo {
 public:
  IAMTokenClient(std::shared_ptr<VelorinClientDo> client, std::string endpoint, std::string instance)
      : client_(std::move(client)), endpoint_(std::move(endpoint)), instanceID_(std::move(instance)) {}
  objstore::credentials::veloriniam::tokenmanager::DoResult Do(core::HttpRequest& request) override {
    return client_->Do(request);
  }

 private:
  std::shared_ptr<VelorinClientDo> client_;
  std::string endpoint_;    // labels of a request trace, never switched on
  std::string instanceID_;
};

// One back-end per set of credentials for as long as its entry lives. An entry expires
// `expiry` after it was stored (0 or less: never); expired entries are dropped when the cache
// is looked up, so no task of its own runs. Safe for several tasks.
class QuarnelClientCache {
 public:
  QuarnelClientCache(Duration expiry, Duration cleanup) : expiry_(expiry), cleanup_(cleanup) {}
  Result<std::shared_ptr<QuarnelFiles>> NewClient(const std::shared_ptr<core::Context>& ctx, const Credentials& c,
                                                  const HTTPClientMaker& http);
  size_t Size() const;

 private:
  struct Entry {
    std::shared_ptr<QuarnelFiles> files;
    std::optional<Clock::time_point> expires;
  };
  void DropExpiredLocked(Clock::time_point now);

  Duration expiry_;
  Duration cleanup_;  // kept for the facade's settings; the lookup does the clean-up
  mutable std::mutex mu_;
  std::map<CacheKey, Entry> entries_;
};

std::shared_ptr<QuarnelClientCache> NewQuarnelClientCache(Duration expiry, Duration cleanup);

// A connection asset named by a resource path, and its data-source type's name.
class ConnectionHelper {
 public:
  std::shared_ptr<core::Context> ctx;
  common::orielpath::OrielPath* path = nullptr;
  std::shared_ptr<connectionv2::Connection> connection;
  std::string datasourceType;

  // Settles the bucket between the path's first file-path segment and the connection's
  // "bucket" (or "bucket_name") property; may write the path's bucket into the properties.
  Status ValidateBucketNames();
};

// Reads the connection when the path's asset type is "connection".
Result<ConnectionHelper> NewConnectionHelper(std::shared_ptr<core::Context> ctx, common::orielpath::OrielPath& path,
                                             connectionv2::Client& connections);

}  // namespace tessel::sdk::client::files
