// `asset script create`: a Python, R or shell script becomes a script asset with its language,
// its software specification when given, and the file attached.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "lib/base/os_error.h"
#include "lib/json/json.h"
#include "lib/mime/mime.h"
#include "lib/text/fold.h"
#include "plugin/commands/environmentv2/environmentv2_commands.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

using lib::cli::Command;
namespace cat = ::tessel::sdk::tovrinv2;

struct ScriptCreateCommandRunner {
  std::string CatalogID, ProjectID, SpaceID, Description, OriginCountry = "us";
  std::vector<std::string> Tags;
  std::string File, Mime, SoftwareSpecID, Language;
  utils::Utils* utils = nullptr;
};

std::deque<ScriptCreateCommandRunner>& ScriptRunners() {
  static std::deque<ScriptCreateCommandRunner> runners;
  return runners;
}

std::string_view CreateError() { return i18n::StaticText("tovrin-script-create-error-message"); }

// From the last "." of the last path element, in lower case; empty without one.
std::string Extension(const std::string& path) {
  const std::string name = LastElement(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return lib::text::LowerAscii(std::string_view(name).substr(dot));
}

std::optional<std::string> NonEmpty(const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); }

std::shared_ptr<cat::GenericAsset> createScriptAsset(ScriptCreateCommandRunner& r, Command& command) {
  utils::Utils& u = *r.utils;
  const std::string ext = Extension(r.File);
  std::string language = r.Language;
  if (language.empty()) {
    if (ext == ".py") language = "python3";
    if (ext == ".r") language = "R";
    if (ext == ".sh") language = "sh";
  }
  if (language.empty()) {
    u.Fail(Error("This file type is not supported. It has to be either a Python script (.py file), R script (.R "
                 "file), or shell script (.sh file)."),
           CreateError());
  }
  auto metadata = std::make_shared<cat::AssetMetadata>();
  metadata->AssetCategory = "USER";
  metadata->AssetType = "script";
  metadata->Name = LastElement(r.File);
  metadata->OriginCountry = r.OriginCountry;
  if (!r.Tags.empty()) metadata->Tags = r.Tags;
  metadata->Description = r.Description;

  cat::ScriptAssetEntity entity;
  entity.Script = std::make_shared<cat::ScriptAssetEntityScript>();
  entity.Script->Language = std::make_shared<cat::ScriptLanguage>();
  entity.Script->Language->Name = language;
  if (!r.SoftwareSpecID.empty()) {
    pattern::InitializeServiceInstance(environmentv2::Declarations(), u, &command);
    sdk::environmentv2::SoftwareSpecificationsGetOptions options;
    options.SoftwareSpecificationGuid = r.SoftwareSpecID;
    options.SpaceID = NonEmpty(r.SpaceID);
    options.ProjectID = NonEmpty(r.ProjectID);
    auto [spec, response, err] =
        environmentv2::ServiceInstance()->SoftwareSpecificationsGetWithContext(core::Context::Background(), &options);
    if (err) u.Fail(*err, CreateError());
    entity.Script->SoftwareSpec = std::make_shared<cat::ScriptSoftwareSpec>();
    entity.Script->SoftwareSpec->BaseID = r.SoftwareSpecID;
    const std::string name = spec && spec->Metadata ? spec->Metadata->Name.value_or("") : "";
    entity.Script->SoftwareSpec->Name = NonEmpty(name);
  }

  cat::CreateNewAssetV2Options options;
  options.Metadata = std::move(metadata);
  options.Entity = lib::model::EncodeRecord(cat::ScriptAssetEntity::Info(), &entity);
  options.CatalogID = NonEmpty(r.CatalogID);
  options.ProjectID = NonEmpty(r.ProjectID);
  options.SpaceID = NonEmpty(r.SpaceID);
  auto [asset, response, err] = ServiceInstance()->CreateNewAssetV2WithContext(core::Context::Background(), &options);
  u.CheckResponseForError(response, err);
  if (!asset || !asset->Metadata || !asset->Metadata->AssetID)
    u.Fail(Error("the created asset has no asset_id"), CreateError());
  return asset;
}

void RunCreate(ScriptCreateCommandRunner& r, Command& command) {
  utils::Utils& u = *r.utils;
  u.ConfirmRunningCommand();
  pattern::InitializeServiceInstance(Declarations(), u, &command);
  struct stat st{};
  if (::stat(r.File.c_str(), &st) != 0) u.Fail(Error(fmt::format("stat {}: {}", r.File, OsErrorText(errno))), CreateError());
  std::string mime = r.Mime;
  if (mime.empty()) {
    if (Extension(r.File) == ".sh") {
      mime = "application/x-sh";
    } else {
      auto detected = lib::mime::DetectFileType(r.File);
      if (!detected)
        u.Fail(detected.error(), "Unable to automatically detect file type. Use flag --mime to specify it manually");
      mime = *detected;
    }
  }
  auto asset = createScriptAsset(r, command);

  DataAssetUploadCommandRunner steps;
  steps.utils = &u;
  steps.ShowProgress = u.OutputIsNotMachineReadable();
  steps.Mime = mime;
  AttachmentUploadRequest request;
  request.AssetID = *asset->Metadata->AssetID;
  request.AssetType = "script";
  request.Name = LastElement(r.File);
  request.Description = "attachment for script";
  if (!r.Tags.empty()) request.Tags = r.Tags;
  request.Mime = mime;
  request.OriginCountry = r.OriginCountry;
  request.CatalogID = NonEmpty(r.CatalogID);
  request.ProjectID = NonEmpty(r.ProjectID);
  request.SpaceID = NonEmpty(r.SpaceID);

  auto attachment = steps.CreateAttachment(request);
  const json::Value* url = attachment->GetProperty("url1");
  if (url == nullptr || !url->is_string()) {
    const json::Value seen = lib::model::EncodeRecord(cat::AttachmentResponse::Info(), attachment.get());
    u.Fail(Error(fmt::format("Unable to read property 'url1' from attachment data: {}\n", json::ToCompact(seen))),
           CreateError());
  }
  steps.UploadPartition(r.File, url->as_string(), mime);
  steps.AttachmentsMarkComplete(*attachment, request);
  u.PrintOutput(utils::ResultValue::Of(steps.GetDataAsset(request)));
}

std::unique_ptr<Command> GetScriptCreateCommand(utils::Utils& u) {
  ScriptCreateCommandRunner& r = ScriptRunners().emplace_back();
  r.utils = &u;
  auto command = std::make_unique<Command>(
      "create --file FILE [--catalog-id CATALOG-ID] [--project-id PROJECT-ID] [--space-id SPACE-ID] [--description "
      "DESCRIPTION] [--origin-country ORIGIN-COUNTRY] [--tag TAG] [--mime MIME] [--software-specification-id "
      "SOFTWARE-SPECIFICATION-ID] [--language LANGUAGE]");
  command->SetShort(lib::cli::Text::Static(i18n::StaticText("tovrin-script-create-command-short-description")));
  command->SetLong(lib::cli::Text::Static(i18n::StaticText("tovrin-script-create-command-long-description")));
  const std::string_view scope = i18n::StaticText("tovrin-get-project-id-flag-description");
  const lib::cli::FlagSpec flags[] = {
      {.name = "catalog-id", .usage = scope, .target = &r.CatalogID, .static_texts = true},
      {.name = "project-id", .usage = scope, .target = &r.ProjectID, .static_texts = true},
      {.name = "space-id", .usage = scope, .target = &r.SpaceID, .static_texts = true},
      {.name = "description", .usage = i18n::StaticText("tovrin-script-create-description-flag-description"),
       .target = &r.Description, .static_texts = true},
      {.name = "origin-country", .usage = i18n::StaticText("tovrin-script-create-origin-country-flag-description"),
       .def = "us", .target = &r.OriginCountry, .static_texts = true},
      {.kind = lib::cli::FlagKind::kTextList, .name = "tag",
       .usage = i18n::StaticText("tovrin-script-create-tag-flag-description"), .target = &r.Tags, .static_texts = true},
      {.name = "file", .usage = i18n::StaticText("tovrin-script-create-file-flag-description"), .required = true,
       .target = &r.File, .static_texts = true},
      {.name = "mime", .usage = i18n::StaticText("tovrin-script-create-mime-flag-description"), .target = &r.Mime,
       .static_texts = true},
      {.name = "software-specification-id",
       .usage = i18n::StaticText("tovrin-script-create-software-environment-flag-description"),
       .target = &r.SoftwareSpecID, .static_texts = true},
      {.name = "language", .usage = i18n::StaticText("tovrin-script-create-language-flag-description"),
       .target = &r.Language, .static_texts = true},
  };
  if (auto st = command->AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
  ScriptCreateCommandRunner* rp = &r;
  command->SetRun([rp](Command& cmd, const lib::cli::Args&) -> Status {
    RunCreate(*rp, cmd);
    return Ok();
  });
  return command;
}

}  // namespace

std::unique_ptr<Command> GetScriptGroup(utils::Utils& u) {
  auto group = std::make_unique<Command>("script [action]");
  group->SetShort(lib::cli::Text::Static(i18n::StaticText("tovrin-script-group-short-description")));
  group->SetLong(lib::cli::Text::Static(i18n::StaticText("tovrin-script-group-long-description")));
  group->SetDisableFlagsInUseLine(true);
  group->AddCommand(GetScriptCreateCommand(u));
  return group;
}

}  // namespace tessel::plugin::commands::tovrinv2
