// `asset attachment download`: the content of an attachment, through the asset-files service
// or from a signed URL, written to a file or to standard output.

#include <cerrno>
#include <charconv>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/http.h"
#include "core/retry.h"
#include "core/url.h"
#include "lib/base/os_error.h"
#include "plugin/commands/assetfilesv2/assetfilesv2_commands.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

using lib::cli::Command;

constexpr std::string_view kAssetFilesPrefix = "/v2/asset_files/";
constexpr std::string_view kScopeUsage =
    "You must provide either a catalog id, a project id, or a space id, but not more than one.";

int64_t SizeFromHeaders(const core::Headers& headers) {
  for (std::string_view name : {"X-Asset-Files-Size", "Content-Length"}) {
    const auto* values = headers.Values(name);
    if (values == nullptr || values->empty() || values->front().empty()) continue;
    int64_t n = 0;
    const std::string& text = values->front();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
  }
  return 0;
}

// The content to the output file (or standard output): whole or not at all, with a bar when
// asked for and offered.
void WriteContent(AssetAttachmentDownloadCommandRunner& r, const std::shared_ptr<core::Reader>& stream, int64_t size) {
  utils::Utils& u = *r.utils;
  if (r.OutputFile == "-") {
    u.HandleError(utils::CopyToOutput(*stream, u.Writer()), "Error printing file to standard output");
    return;
  }
  auto* progress = dynamic_cast<utils::ProgressUtils*>(&u);
  Status written = r.ShowProgress && progress != nullptr ? progress->WriteFileWithProgress(stream, r.OutputFile, size)
                                                         : u.WriteFile(utils::ResultValue::Stream(stream), r.OutputFile);
  u.HandleError(written, "Error writing downloaded file");
}

std::deque<AssetAttachmentDownloadCommandRunner>& Runners() {
  static std::deque<AssetAttachmentDownloadCommandRunner> runners;
  return runners;
}

}  // namespace

bool IsSet(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag != nullptr && flag->changed();
}

std::string LastElement(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAssetFilesURL(const std::string& url) {
  return url.size() >= 15 && url.starts_with(kAssetFilesPrefix.substr(0, 15));
}

Status AssetAttachmentDownloadCommandRunner::createOutputDirUnlessOutputToStdout() const {
  if (OutputFile == "-") return Ok();
  return utils::CreateOutputDirectory(OutputFile);
}

void AssetAttachmentDownloadCommandRunner::Run(Command& command) {
  utils::Utils& u = *utils;
  // An empty path could only fail after the whole content was fetched.
  if (OutputFile.empty()) {
    u.Fail(Error("no output file: give --output-file with a path, or '-' for standard output"),
           "Error writing downloaded file");
  }
  if (OutputFile != "-") u.ConfirmRunningCommand();
  if (!u.OutputIsNotMachineReadable()) ShowProgress = false;
  pattern::InitializeServiceInstance(Declarations(), u, &command);

  using Options = sdk::tovrinv2::RetrieveAttachmentNewV2Options;
  static constexpr GivenText<AssetAttachmentDownloadCommandRunner, Options> kGiven[] = {
      {"asset-id", &AssetAttachmentDownloadCommandRunner::AssetID, &Options::AssetID},
      {"attachment-id", &AssetAttachmentDownloadCommandRunner::AttachmentID, &Options::AttachmentID},
      {"catalog-id", &AssetAttachmentDownloadCommandRunner::CatalogID, &Options::CatalogID},
      {"project-id", &AssetAttachmentDownloadCommandRunner::ProjectID, &Options::ProjectID},
      {"space-id", &AssetAttachmentDownloadCommandRunner::SpaceID, &Options::SpaceID},
  };
  Options options;
  CopyGiven(command, *this, options, kGiven);
  auto [attachment, response, err] =
      ServiceInstance()->RetrieveAttachmentNewV2WithContext(core::Context::Background(), &options);
  if (err) u.Fail(*err, "Error getting asset");
  if (!attachment || !attachment->URL) u.Fail(Error("nothing to download"), "Error downloading asset");
  const std::string& url = *attachment->URL;
  if (IsAssetFilesURL(url)) {
    DownloadAssetFile(url, command);
  } else {
    DownloadFile(url);
  }
  if (OutputFile == "-") return;
  u.Ok();
  if (u.OutputIsNotMachineReadable()) {
    u.Say("Output written to " + OutputFile);
  } else {
    u.PrintOutput(utils::ResultValue::Text(""));
  }
}

void AssetAttachmentDownloadCommandRunner::DownloadAssetFile(const std::string& text, Command& command) {
  utils::Utils& u = *utils;
  auto url = core::URL::Parse(text);
  if (!url) u.Fail(url.error(), "Error downloading asset file");
  core::QueryValues query;
  (void)core::ParseQuery(url->raw_query, &query);  // what could be read counts
  std::string signature;
  for (const auto& [name, value] : query) {
    if (name == "signature") {
      signature = value;
      break;
    }
  }
  auto path = core::PathUnescape(url->path);
  if (!path) u.Fail(path.error(), "Error downloading asset file");
  std::string file = *path;
  if (file.starts_with(kAssetFilesPrefix)) file.erase(0, kAssetFilesPrefix.size());
  DownloadAssetFilePath(file, signature, command);
}

void AssetAttachmentDownloadCommandRunner::DownloadAssetFilePath(const std::string& path, const std::string& signature,
                                                                 Command& command) {
  utils::Utils& u = *utils;
  pattern::InitializeServiceInstance(assetfilesv2::Declarations(), u, &command);
  const auto& client = assetfilesv2::ServiceInstance();
  sdk::assetfilesv2::GetAssetFileOptions options;
  options.Path = path;
  options.Signature = signature;
  using Options = sdk::assetfilesv2::GetAssetFileOptions;
  static constexpr GivenText<AssetAttachmentDownloadCommandRunner, Options> kScope[] = {
      {"catalog-id", &AssetAttachmentDownloadCommandRunner::CatalogID, &Options::CatalogID},
      {"project-id", &AssetAttachmentDownloadCommandRunner::ProjectID, &Options::ProjectID},
      {"space-id", &AssetAttachmentDownloadCommandRunner::SpaceID, &Options::SpaceID},
  };
  CopyGiven(command, *this, options, kScope);
  core::ScopedTimeLimit lift(client->Service->GetHTTPClient(), core::Duration{0});
  u.HandleError(createOutputDirUnlessOutputToStdout(), "Error creating directory for downloaded file");
  auto [stream, response, err] = client->GetAssetFileWithContext(core::Context::Background(), &options);
  if (err) u.Fail(*err, "Error getting asset file");
  if (!stream) u.Fail(Error("the service answered without a file"), "Error getting asset file");
  WriteContent(*this, stream, response ? SizeFromHeaders(response->Headers) : 0);
}

void AssetAttachmentDownloadCommandRunner::DownloadFile(const std::string& text) {
  utils::Utils& u = *utils;
  u.HandleError(createOutputDirUnlessOutputToStdout(), "Error creating directory for downloaded file");
  auto url = core::URL::Parse(text);
  if (!url) u.Fail(url.error(), "Error downloading file");
  // A signed URL carries its own authorization: no credentials, no time limit on the transfer.
  core::HttpRequest request;
  request.method = "GET";
  request.url = std::move(*url);
  request.ctx = core::Context::Background();
  request.raw_bytes = true;
  auto answer = core::DefaultHTTPClient()->Do(request);
  if (!answer) u.Fail(answer.error(), "Error downloading file");
  if (answer->status < 200 || answer->status > 299) {
    const std::string body = core::ShownErrorBody(*answer->body, answer->content_length);
    u.Fail(Error(fmt::format("download request failed with [{}]: {}", answer->status, body)), "Error downloading file");
  }
  WriteContent(*this, answer->body, answer->content_length.value_or(-1));
}

std::unique_ptr<Command> GetAssetAttachmentDownloadCommand(utils::Utils& u) {
  AssetAttachmentDownloadCommandRunner& r = Runners().emplace_back();
  r.utils = &u;
  auto command = std::make_unique<Command>("download");
  command->SetShort(lib::cli::Text::Static("Download an asset"));
  command->SetLong(lib::cli::Text::Static("Use this command to download the asset attachment to the local path"));
  const lib::cli::FlagSpec flags[] = {
      {.name = "asset-id", .usage = "ID of the asset", .required = true, .target = &r.AssetID, .static_texts = true},
      {.name = "attachment-id", .usage = "ID of the attachment", .required = true, .target = &r.AttachmentID,
       .static_texts = true},
      {.name = "catalog-id", .usage = kScopeUsage, .target = &r.CatalogID, .static_texts = true},
      {.name = "project-id", .usage = kScopeUsage, .target = &r.ProjectID, .static_texts = true},
      {.name = "space-id", .usage = kScopeUsage, .target = &r.SpaceID, .static_texts = true},
      {.name = "output-file",
       .usage = "Path to a file where the downloaded attachment is stored. Use '-' to print attachment contents to "
                "standard output.",
       .target = &r.OutputFile, .static_texts = true},
      {.kind = lib::cli::FlagKind::kBool, .name = "progress", .usage = "Show download progress.", .def = "true",
       .target = &r.ShowProgress, .static_texts = true},
      {.name = "output-path", .usage = "Path where the downloaded attachment is stored.",
       .deprecated = "use --output-file instead", .target = &r.OutputFile, .static_texts = true},
  };
  if (auto st = command->AddFlags(flags); !st) u.Fail(st.error(), "Internal error");
  AssetAttachmentDownloadCommandRunner* rp = &r;
  command->SetRun([rp](Command& cmd, const lib::cli::Args&) -> Status {
    rp->Run(cmd);
    return Ok();
  });
  return command;
}

}  // namespace tessel::plugin::commands::tovrinv2
