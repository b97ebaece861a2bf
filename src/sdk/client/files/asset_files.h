#pragma once
// The asset-files back-end: the asset-files client bound to one scope. Scope
// parameters go with every request, each only when set; a folder listing is the flat listing of
// the path's folder kept to the path itself and what lies below it, paged here.
#include <memory>
#include <string>

#include "core/base_service.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/client/files/files.h"

namespace tessel::sdk::client::files {

class AssetFiles : public Files {
 public:
  AssetFiles(std::shared_ptr<assetfilesv2::AssetFilesV2> client, common::orielpath::OrielScope scope)
      : Client(std::move(client)), OrielScope(std::move(scope)) {}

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
  Result<PrintedPage> ListFilesPrinted(std::shared_ptr<core::Context> ctx, std::string_view path,
                                       std::string_view limit, std::string_view offset) override;
  Result<std::vector<FileMetadata>> ListAllFiles(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                 std::string_view limit, std::string_view offset) override;

  // The folder listing of a non-empty path (ListFiles of one).
  Result<std::vector<FileMetadata>> ListFilesWithPath(std::shared_ptr<core::Context> ctx, std::string_view path,
                                                      std::string_view limit, std::string_view offset,
                                                      bool all = false);

  std::shared_ptr<assetfilesv2::AssetFilesV2> Client;
  common::orielpath::OrielScope OrielScope;
};

// The asset-files client (service name "HaldenStudio", the URL, the authenticator, `userfs` as
// its Userfs option) bound to the scope.
Result<std::shared_ptr<AssetFiles>> NewAssetFiles(const std::string& url, std::shared_ptr<core::Authenticator> authenticator,
                                                  const common::orielpath::OrielScope& scope, bool userfs);

}  // namespace tessel::sdk::client::files
