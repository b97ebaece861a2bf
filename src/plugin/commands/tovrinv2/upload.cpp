// `asset data-asset upload`: local files become a data asset with one attachment partition per
// file. The attachment steps serve script creation too.
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/http.h"
#include "core/request_builder.h"
#include "core/retry.h"
#include "core/url.h"
#include "lib/mime/mime.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

using lib::cli::Command;
namespace cat = ::tessel::sdk::tovrinv2;

constexpr std::string_view kUploadScopeUsage =
    "You must provide either a catalog id, a project id, or a space id, but not more than one.";

// Works on any options type with these three members. An id that was not given stays an empty
// optional in the request.
template <class Options>
void SetScope(Options& o, const AttachmentUploadRequest& r) {
  o.CatalogID = r.CatalogID;
  o.ProjectID = r.ProjectID;
  o.SpaceID = r.SpaceID;
}

// Hands the stream back unwrapped when the bar is off or the utilities object does not implement
// ProgressUtils, so callers can use the result either way.
std::shared_ptr<core::Reader> WithProgress(utils::Utils& u, bool show, std::shared_ptr<core::Reader> stream,
                                           int64_t size) {
  auto* progress = dynamic_cast<utils::ProgressUtils*>(&u);
  if (!show || progress == nullptr) return stream;
  return progress->ReaderWithProgress(std::move(stream), size);
}

// Flag targets and the run callback keep addresses of these runners. A deque leaves existing
// elements in place when one is added at the end, where a growing vector would move them; static
// storage keeps them alive after the factory returns.
std::deque<DataAssetUploadCommandRunner>& UploadRunners() {
  static std::deque<DataAssetUploadCommandRunner> runners;
  return runners;
}

// A failure after the data asset was made names it, since it stays in the catalog.
struct Created {
  std::string asset_id;
};
// Process-wide note of the asset made by Run. An empty id means that no asset was created here,
// and FailStep then reports the bare error.
Created& CreatedAsset() {
  static Created created;
  return created;
}
// Relies on Fail not returning, which is why nothing separates the two calls. With id "a1" and the
// error "timeout", the message is "timeout", a new line, then the sentence naming 'a1'; the
// error's detail is passed on unchanged.
[[noreturn]] void FailStep(utils::Utils& u, const Error& error, std::string_view context) {
  const std::string& id = CreatedAsset().asset_id;
  if (id.empty()) u.Fail(error, context);
  u.Fail(Error(fmt::format("{}\nThe data asset '{}' was created and stays in the catalog.", error.message(), id),
               error.detail()),
         context);
}

}  // namespace

// Creates the asset record only; no file content is sent yet. Failures go straight to Fail instead
// of FailStep, since at this point there is no new asset to name.
std::shared_ptr<cat::Asset> DataAssetUploadCommandRunner::CreateDataAsset(const AttachmentUploadRequest& request) {
  utils::Utils& u = *utils;
  cat::DataAssetEntity entity;
  entity.DataAsset = std::make_shared<cat::DataAssetEntityBody>();
  entity.DataAsset->MimeType = request.Mime;
  entity.DataAsset->Dataset = true;
  json::Value encoded = lib::model::EncodeRecord(cat::DataAssetEntity::Info(), &entity);
  std::map<std::string, json::Value> members;
  // The options take the entity as a map of top-level members, so the encoded record is split up
  // here. The values are moved out, and `encoded` must not be read afterwards.
  for (auto& [key, value] : encoded.as_object()) members.emplace(key, std::move(value));

  auto metadata = std::make_shared<cat::AssetMetadata>();
  metadata->Name = request.Name;
  metadata->Description = request.Description;
  metadata->Tags = request.Tags;
  metadata->AssetType = "data_asset";
  metadata->OriginCountry = request.OriginCountry;
  metadata->Rov = std::make_shared<cat::AssetRov>();
  metadata->Rov->Mode = 0;
  metadata->AssetCategory = "USER";

  cat::CreateDataAssetV2Options options;
  options.Entity = std::move(members);
  options.Metadata = std::move(metadata);
  SetScope(options, request);
  auto [asset, response, err] = ServiceInstance()->CreateDataAssetV2WithContext(core::Context::Background(), &options);
  if (err) u.Fail(*err, "Error creating data asset");
  // An answer without an error can still lack the asset. Ending here means callers need no null
  // check.
  if (!asset) u.Fail(Error("the service answered without the asset"), "Error creating data asset");
  return asset;
}

// Needs request.AssetID to be filled and Files to hold the final list, since the partition count
// comes from the runner and not from the request. Every failure from here on goes through
// FailStep, so a freshly created asset is named in the message.
std::shared_ptr<cat::AttachmentResponse> DataAssetUploadCommandRunner::CreateAttachment(
    const AttachmentUploadRequest& request) {
  utils::Utils& u = *utils;
  cat::CreateAttachmentNewV2Options options;
  options.AssetID = request.AssetID;
  SetScope(options, request);
  options.AssetType = request.AssetType;
  options.Name = request.Name;
  options.Description = request.Description;
  options.Mime = request.Mime;
  // Three files ask for three partitions, and Run then looks for url1, url2 and url3 in the
  // answer.
  options.DataPartitions = static_cast<int64_t>(Files.size());
  options.IsPartitioned = false;
  options.PrivateURL = false;
  auto [attachment, response, err] =
      ServiceInstance()->CreateAttachmentNewV2WithContext(core::Context::Background(), &options);
  if (err) FailStep(u, *err, "Error creating attachment");
  if (!attachment) FailStep(u, Error("the service answered without the attachment"), "Error creating attachment");
  return attachment;
}

// `mime` reaches only the plain PUT. The catalog path labels its form part with the runner's Mime
// member, so a caller has to keep the two equal, as Run does by passing Mime itself.
void DataAssetUploadCommandRunner::UploadPartition(const std::string& file, const std::string& url,
                                                   const std::string& mime) {
  if (IsAssetFilesURL(url)) {
    UploadAssetFile(file, url);
  } else {
    UploadFile(file, url, mime);
  }
}

// The size is required here because PutAssetFile takes it for the progress bar; UploadFile, in
// contrast, goes on without one. Nothing is returned to the caller on failure, as each error ends
// the command.
void DataAssetUploadCommandRunner::UploadAssetFile(const std::string& file, const std::string& url) {
  utils::Utils& u = *utils;
  auto opened = core::FileReader::Open(file);
  if (!opened) FailStep(u, opened.error(), "Error opening a file");
  auto size = (*opened)->Size();
  if (!size) {
    (*opened)->Close();
    FailStep(u, Error(fmt::format("stat {}: the size cannot be read", file)), "Error getting file size");
  }
  if (auto st = PutAssetFile(url, *opened, *size); !st) FailStep(u, st.error(), "Error uploading asset file");
}

Status DataAssetUploadCommandRunner::PutAssetFile(const std::string& url, std::shared_ptr<core::Reader> stream,
                                                  int64_t size) {
  utils::Utils& u = *utils;
  const std::shared_ptr<cat::TovrinV2>& client = ServiceInstance();
  core::RequestBuilder builder("PUT");
  builder.WithContext(core::Context::Background());
  builder.EnableGzipCompression = client->GetEnableGzipCompression();
  // `url` is a path on the catalog service, such as "/v2/asset_files/a?signature=s", so the
  // client's service URL goes in front of it.
  auto parsed = core::URL::Parse(client->GetServiceURL() + url);
  if (!parsed) FailStep(u, parsed.error(), "Error constructing asset file URL");
  builder.Url = std::move(*parsed);
  // The stream is given away here, and `stream` must not be used below this line.
  builder.AddFormData("file", "filename", Mime, std::move(stream));
  auto request = builder.Build();
  if (!request) return std::unexpected(request.error());
  // The bar counts the multipart bytes against the file's size.
  request->body = WithProgress(u, ShowProgress, request->body, size);
  // Has to be a named local: a temporary would be destroyed at the end of this statement, before
  // the request is sent.
  core::ScopedTimeLimit lift(client->Service->GetHTTPClient(), core::Duration{0});
  core::RequestResult sent = client->Service->Request(std::move(*request));
  if (sent.error) return std::unexpected(*sent.error);
  return Ok();
}

// Sends the raw file bytes to an absolute URL, without the catalog client and its authenticator.
// It ends the command on an open error, a bad URL, a transport error or a status outside 2xx.
void DataAssetUploadCommandRunner::UploadFile(const std::string& file, const std::string& url,
                                              const std::string& mime) {
  utils::Utils& u = *utils;
  auto opened = core::FileReader::Open(file);
  if (!opened) FailStep(u, opened.error(), "Error opening file for upload");
  std::shared_ptr<core::Reader> body = *opened;
  // An unreadable size is no failure here; the upload just runs without a bar.
  if (auto size = body->Size()) body = WithProgress(u, ShowProgress, body, *size);
  auto parsed = core::URL::Parse(url);
  if (!parsed) {
    body->Close();
    FailStep(u, parsed.error(), "Error uploading a file");
  }
  // A signed URL carries its own authorization: no credentials; the body goes without a length.
  core::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(*parsed);
  request.header.Set("Content-Type", mime);
  request.body = body;
  request.ctx = core::Context::Background();
  auto answer = core::DefaultHTTPClient()->Do(request);
  // Closed before the answer is examined, so the file is released on the failure paths as well.
  // `body` may be the progress wrapper by now, and request.body points to the same object.
  body->Close();
  if (!answer) FailStep(u, answer.error(), "Error uploading a file");
  // Two separate failures: the test above catches a request that got no answer, this one an answer
  // that refuses. 200 and 204 pass, while 301 and 403 end the command with the status and the
  // body's text.
  if (answer->status < 200 || answer->status > 299) {
    const std::string text = core::ShownErrorBody(*answer->body, answer->content_length);
    FailStep(u, Error(fmt::format("upload request failed with [{}]: {}", answer->status, text)),
             "Error uploading a file");
  }
  answer->body->Close();
}

// Call it only after every partition has been uploaded, since it tells the service that the
// transfer is over. The attachment id comes from the answer of CreateAttachment, the asset id and
// scope from the request.
void DataAssetUploadCommandRunner::AttachmentsMarkComplete(const cat::AttachmentResponse& attachment,
                                                           const AttachmentUploadRequest& request) {
  cat::AttachmentTransferCompleteNewV2Options options;
  options.AssetID = request.AssetID;
  options.AttachmentID = attachment.AttachmentID;
  SetScope(options, request);
  auto done = ServiceInstance()->AttachmentTransferCompleteNewV2WithContext(core::Context::Background(), &options);
  if (done.error) FailStep(*utils, *done.error, "Error marking attachment complete");
}

// Fetches the record again instead of reusing the one from CreateDataAsset, which was made before
// the attachment existed and is missing altogether when --asset-id was given.
std::shared_ptr<cat::GenericAsset> DataAssetUploadCommandRunner::GetDataAsset(const AttachmentUploadRequest& request) {
  cat::RetrieveNewAssetV2Options options;
  options.AssetID = request.AssetID;
  SetScope(options, request);
  auto [asset, response, err] = ServiceInstance()->RetrieveNewAssetV2WithContext(core::Context::Background(), &options);
  if (err) FailStep(*utils, *err, "Error getting data asset");
  if (!asset) FailStep(*utils, Error("the service answered without the asset"), "Error getting data asset");
  return asset;
}

// Order matters: check the files and type, activate the service, find or create the asset, create
// the attachment, upload each partition, mark it complete, then print. The steps end the process
// on failure, so a later one never runs after a failed one.
void DataAssetUploadCommandRunner::Run(Command& command) {
  utils::Utils& u = *utils;
  u.ConfirmRunningCommand();
  // Machine-readable output switches the bar off even when --progress was given.
  if (!u.OutputIsNotMachineReadable()) ShowProgress = false;
  // The type and the default name are read off the first file.
  if (Files.empty()) u.Fail(Error("no file to upload: give --file"), "Error uploading data asset file");
  // Detection looks at the first file only, and its result labels every partition. Given "a.csv"
  // and "b.json", both are sent with the type found for "a.csv"; --mime skips detection.
  if (Mime.empty()) {
    auto detected = lib::mime::DetectFileType(Files.front());
    if (!detected) u.Fail(detected.error(), "Unable to automatically detect file type. Please specify it manually.");
    Mime = *detected;
  }
  // Must precede the first ServiceInstance() call below. Coming after the file checks, it is not
  // reached when the list is empty or the type cannot be detected.
  pattern::InitializeServiceInstance(Declarations(), u, &command);

  AttachmentUploadRequest request;
  request.AssetType = "data_asset";
  request.Mime = Mime;
  request.OriginCountry = OriginCountry;
  using R = DataAssetUploadCommandRunner;
  // Ties each option name to the runner's text and the request's optional. Only given options are
  // copied, which keeps "not given" distinct from an empty text.
  static constexpr GivenText<R, AttachmentUploadRequest> kGiven[] = {
      {"asset-id", &R::AssetID, &AttachmentUploadRequest::AssetID},
      {"catalog-id", &R::CatalogID, &AttachmentUploadRequest::CatalogID},
      {"project-id", &R::ProjectID, &AttachmentUploadRequest::ProjectID},
      {"space-id", &R::SpaceID, &AttachmentUploadRequest::SpaceID},
      {"name", &R::Name, &AttachmentUploadRequest::Name},
      {"description", &R::Description, &AttachmentUploadRequest::Description},
  };
  CopyGiven(command, *this, request, kGiven);
  if (IsSet(command, "tag")) request.Tags = Tags;
  // "/data/sales.csv" gives the name "sales.csv". This tests for an absent option, so a --name
  // given as empty text is kept.
  if (!request.Name) request.Name = LastElement(Files.front());
  // With --asset-id the files are attached to that existing asset, and CreatedAsset stays empty so
  // that no failure claims the asset was just created.
  if (!request.AssetID) {
    auto asset = CreateDataAsset(request);
    if (!asset->Metadata || !asset->Metadata->AssetID)
      u.Fail(Error("the created asset has no asset_id"), "Error creating data asset");
    request.AssetID = *asset->Metadata->AssetID;
    // Recorded as soon as the id is known, so that a failure in any step below can name the asset.
    CreatedAsset().asset_id = *request.AssetID;
  }
  auto attachment = CreateAttachment(request);
  // The answer numbers its URLs from 1 while Files counts from 0: with two files, url1 receives
  // Files[0] and url2 receives Files[1]. A missing or non-text URL ends the command, leaving the
  // attachment unmarked.
  for (size_t i = 1; i <= Files.size(); ++i) {
    const json::Value* url = attachment->GetProperty(fmt::format("url{}", i));
    if (url == nullptr || !url->is_string()) {
      FailStep(u, Error(fmt::format("attachment upload URL not available for partition: {}", i)),
               "Error uploading data asset file");
    }
    UploadPartition(Files[i - 1], url->as_string(), Mime);
  }
  AttachmentsMarkComplete(*attachment, request);
  u.PrintOutput(utils::ResultValue::Of(GetDataAsset(request)));
}

// The runner is stored first because the flags write straight into its members and the callback
// runs on it; both hold its address for as long as the command lives.
std::unique_ptr<Command> GetDataAssetUploadCommand(utils::Utils& u) {
  DataAssetUploadCommandRunner& r = UploadRunners().emplace_back();
  r.utils = &u;
  auto command = std::make_unique<Command>("upload");
  command->SetShort(lib::cli::Text::Static("Upload a file as an asset attachment"));
  command->SetLong(lib::cli::Text::Static("Use this command to upload the local path as an asset attachment"));
  const lib::cli::FlagSpec flags[] = {
      {.name = "asset-id", .usage = "ID of the asset", .target = &r.AssetID, .static_texts = true},
      {.name = "catalog-id", .usage = kUploadScopeUsage, .target = &r.CatalogID, .static_texts = true},
      {.name = "project-id", .usage = kUploadScopeUsage, .target = &r.ProjectID, .static_texts = true},
      {.name = "space-id", .usage = kUploadScopeUsage, .target = &r.SpaceID, .static_texts = true},
      {.name = "name", .usage = "Name of the data asset (defaults to the uploaded file name).", .target = &r.Name,
       .static_texts = true},
      {.name = "description", .usage = "Description of the data asset.", .target = &r.Description,
       .static_texts = true},
      {.name = "origin-country", .usage = "Origin country of the data asset.", .def = "us", .target = &r.OriginCountry,
       .static_texts = true},
      {.kind = lib::cli::FlagKind::kTextList, .name = "tag",
       .usage = "Tag(s) of the data asset. Multiple can be provided", .target = &r.Tags, .static_texts = true},
      {.kind = lib::cli::FlagKind::kTextList, .name = "file", .usage = "Path to the file to upload.", .required = true,
       .target = &r.Files, .static_texts = true},
      {.name = "mime", .usage = "The content type of the file.", .target = &r.Mime, .static_texts = true},
      {.kind = lib::cli::FlagKind::kBool, .name = "progress", .usage = "Show upload progress.", .def = "true",
       .target = &r.ShowProgress, .static_texts = true},
  };
  if (auto st = command->AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
  DataAssetUploadCommandRunner* rp = &r;
  // Captures the pointer by value. Ok is the only status returned, since Run reports its failures
  // by ending the process.
  command->SetRun([rp](Command& cmd, const lib::cli::Args&) -> Status {
    rp->Run(cmd);
    return Ok();
  });
  return command;
}

}  // namespace tessel::plugin::commands::tovrinv2
