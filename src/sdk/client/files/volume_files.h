#pragma once
// The storage-volume file back-end: files on a volume of the platform, reached through a
// connection of the volumes data-source type and moved by the platform's volumes service.
// Requests are built on the core's request builder, authenticated with the connection's
// "access_token" and sent over the HTTP client the facade gives (its shared transport, which
// carries the certificate settings).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "sdk/client/files/files.h"

namespace tessel::sdk::client::files {

inline constexpr std::string_view kVolumeFilePath = "calyx-volumes/{display_name}/v1/volumes/files/{target_file_path}";
inline constexpr std::string_view kVolumeDirectoryPath =
    "calyx-volumes/{display_name}/v1/volumes/directories/{directory_path}";

class StorageVolumeFiles : public Files {
 public:
  // `http`: the client requests go through; null for a new standard one per request.
  StorageVolumeFiles(std::map<std::string, std::string> properties, std::string url, bool skip_tls_verify,
                     std::shared_ptr<core::HttpClient> http)
      : VolumeProperties(std::move(properties)), url_(std::move(url)), skipTLSVerify_(skip_tls_verify),
        http_(std::move(http)) {}

  // A byte limit above 0 cuts the stream after that many bytes.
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

  // The method, the URL of the template and parameters under the base URL, each query
  // parameter once, Accept "application/json".
  Result<core::RequestBuilder> GetRequestBuilder(std::string method, std::shared_ptr<core::Context> ctx,
                                                 std::string_view path_template,
                                                 const std::map<std::string, std::string>& path_params,
                                                 const std::map<std::string, std::string>& query) const;
  // Builds and sends the request with the bearer token, the answer decoded as `target`.
  core::RequestResult SendVolumesApiRequest(core::RequestBuilder& builder, const core::ResultTarget& target) const;

  std::map<std::string, std::string> VolumeProperties;  // "volume" and "access_token" used

 private:
  // The details of the entry at `path`: none when nothing is there.
  Result<std::vector<FileMetadata>> getFileDetails(const std::shared_ptr<core::Context>& ctx, std::string_view path) const;
  Result<std::vector<FileMetadata>> List(const std::shared_ptr<core::Context>& ctx, std::string_view path,
                                         std::string_view limit, std::string_view offset, bool all) const;
  std::string Property(const std::string& name) const;
  // SendVolumesApiRequest of a download or an upload, without the whole-request limit.
  core::RequestResult SendBody(core::RequestBuilder& builder, const core::ResultTarget& target) const;

  std::string url_;
  bool skipTLSVerify_ = false;  // carried by the shared transport; applied here only without one
  std::shared_ptr<core::HttpClient> http_;
};

// The printable form of an answer with an unexpected status, without the cookies it sets.
Error UnexpectedAnswer(const core::DetailedResponse& response);

// Reads a directory answer's entries one at a time into `each`; false (`each` perhaps called
// already) when the usual decoding of the whole answer must decide.
bool ReadDirectoryEntries(std::string_view text, const std::function<void(VolumeDirectoryEntry&&)>& each);

}  // namespace tessel::sdk::client::files
