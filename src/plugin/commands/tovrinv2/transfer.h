#pragma once
// The hand-written commands of the `asset` tree: attachment download, data-asset upload, script
// asset creation and promotion through the catalog back-end, with the pieces other packages
// call (the asset-files download of job results, the promotion of the orchestration).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::tovrinv2 {

// True when the command has the option and it was given (or set by the scope step).
bool IsSet(const lib::cli::Command& command, std::string_view name);
// One text option copied into a request's member when it was given.
template <class From, class To>
struct GivenText {
  std::string_view flag;
  std::string From::*from;
  std::optional<std::string> To::*to;
};
template <class From, class To, size_t N>
void CopyGiven(const lib::cli::Command& command, const From& from, To& to, const GivenText<From, To> (&rows)[N]) {
  for (const auto& row : rows)
    if (IsSet(command, row.flag)) to.*(row.to) = from.*(row.from);
}
// The last element of a path.
std::string LastElement(const std::string& path);

// ---- attachment download ----

struct AssetAttachmentDownloadCommandRunner {
  std::string AssetID, AttachmentID, CatalogID, ProjectID, SpaceID;
  std::string OutputFile;  // "-": standard output
  bool ShowProgress = true;
  utils::Utils* utils = nullptr;

  void Run(lib::cli::Command& command);
  // The file behind an attachment URL of the asset-files service ("/v2/asset_files/<path>?
  // signature=..."), written to OutputFile; ends the command on any failure, prints nothing.
  // Of the scope fields, those whose option is set on `command` are sent.
  void DownloadAssetFile(const std::string& url, lib::cli::Command& command);
  // The same for a file path of the scope given as it is, with an empty signature: the path is
  // never read as a URL (job results).
  void DownloadAssetFilePath(const std::string& path, const std::string& signature, lib::cli::Command& command);
  // A signed URL fetched with a plain GET (no credentials); an answer outside 2xx ends the
  // command with its status and text, and writes nothing.
  void DownloadFile(const std::string& url);
  Status createOutputDirUnlessOutputToStdout() const;
};
std::unique_ptr<lib::cli::Command> GetAssetAttachmentDownloadCommand(utils::Utils& u);

// ---- data-asset upload and the attachment steps ----

struct AttachmentUploadRequest {
  std::optional<std::string> AssetID, AssetType, Name, Description, OriginCountry;
  std::optional<std::vector<std::string>> Tags;
  std::string Mime;
  std::optional<std::string> CatalogID, ProjectID, SpaceID;
};

struct DataAssetUploadCommandRunner {
  std::string AssetID, CatalogID, ProjectID, SpaceID, Name, Description, OriginCountry = "us";
  std::vector<std::string> Tags, Files;
  std::string Mime;
  bool ShowProgress = true;
  utils::Utils* utils = nullptr;

  void Run(lib::cli::Command& command);
  // Each step ends the command on failure.
  std::shared_ptr<sdk::tovrinv2::Asset> CreateDataAsset(const AttachmentUploadRequest& request);
  std::shared_ptr<sdk::tovrinv2::AttachmentResponse> CreateAttachment(const AttachmentUploadRequest& request);
  // The partition's upload URL: through the catalog service when it is one of the asset-files
  // service's, else a plain PUT.
  void UploadPartition(const std::string& file, const std::string& url, const std::string& mime);
  void UploadAssetFile(const std::string& file, const std::string& url);
  Status PutAssetFile(const std::string& url, std::shared_ptr<core::Reader> stream, int64_t size);
  void UploadFile(const std::string& file, const std::string& url, const std::string& mime);
  void AttachmentsMarkComplete(const sdk::tovrinv2::AttachmentResponse& attachment,
                               const AttachmentUploadRequest& request);
  std::shared_ptr<sdk::tovrinv2::GenericAsset> GetDataAsset(const AttachmentUploadRequest& request);
};
std::unique_ptr<lib::cli::Command> GetDataAssetUploadCommand(utils::Utils& u);

// True for a URL of the asset-files service ("/v2/asset_files", 15 characters, opens it).
bool IsAssetFilesURL(const std::string& url);

// ---- script assets ----

std::unique_ptr<lib::cli::Command> GetScriptGroup(utils::Utils& u);

// ---- promotion ----

// The utilities through which the promotion's profile tests end the process (set by the tree).
utils::Utils*& PromotionUtils();

// "/projects/api/rest/catalogs/assets/{asset_id}/promote" on the public cloud and on releases
// after 3.5, "/api/rest/catalogs/assets/{asset_id}/promote" on private releases up to 3.5.
std::string getPromoteEndpoint();
// The back-end's body: projectId, spaceId (null when absent), revisionId, and the metadata's
// name, description and tags as assetName, assetDescription and assetTags. A "mode" that does
// not read as a decimal integer is the error "mode must be a number".
Result<json::Value> translatePromoteRequestBody(const sdk::tovrinv2::PromoteAssetV2Options& options);
// Promotes through the catalog back-end with the client's URL, authenticator, default headers
// and HTTP client; prints nothing and returns every failure.
core::RequestResult PromoteAssetBFF(sdk::tovrinv2::TovrinV2& client, std::shared_ptr<core::Context> ctx,
                                    const sdk::tovrinv2::PromoteAssetV2Options* options);

}  // namespace tessel::plugin::commands::tovrinv2
