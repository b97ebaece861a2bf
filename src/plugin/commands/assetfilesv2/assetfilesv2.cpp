#include "plugin/commands/assetfilesv2/assetfilesv2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/base/os_error.h"
#include "lib/text/quote.h"
#include "plugin/commands/pattern/utilities_view.h"
#include "sdk/client/client.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/printed_files.h"
#include "utils/result.h"
#include "utils/service_record.h"

namespace tessel::plugin::commands::assetfilesv2 {
namespace {

using lib::cli::Command;
using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

constexpr std::string_view kScopeMissing =
    "The 'path' option must specify a scope: a project, a space, or a catalog. "
    "E.g. '/projects/11111111-1111-1111-1111-111111111111/files/dir/file'.";

utils::ExtendedUtils& Extended(utils::Utils& u) { return pattern::RequireExtended(u, "the asset file group"); }

const lib::cli::Flag* Given(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag != nullptr && flag->changed() ? flag : nullptr;
}

std::string FlagText(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag != nullptr ? flag->GetString() : std::string();
}

std::optional<bool> GivenBool(const Command& command, std::string_view name) {
  const lib::cli::Flag* f = Given(command, name);
  return f ? std::optional<bool>(f->GetBool()) : std::nullopt;
}
std::optional<int64_t> GivenInt(const Command& command, std::string_view name) {
  const lib::cli::Flag* f = Given(command, name);
  return f ? std::optional<int64_t>(f->GetInt()) : std::nullopt;
}

void CheckRequiredFlags(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  if (auto st = utils::ValidateRequiredFlags(u, runner.RequiredFlags, command, runner.service().service_name); !st) {
    u.HandleError(st, i18n::T("root-command-error"));
  }
}

OrielScope ScopeOf(const OrielPath& path) {
  OrielScope scope;
  if (path.Scope.Type == "spaces") scope.SpaceID = path.Scope.ID;
  if (path.Scope.Type == "projects") scope.ProjectID = path.Scope.ID;
  if (path.Scope.Type == "catalogs") scope.CatalogID = path.Scope.ID;
  return scope;
}

bool Empty(const OrielScope& s) { return s.ProjectID.empty() && s.SpaceID.empty() && s.CatalogID.empty(); }

// The back-end of a path whose scope is complete.
std::pair<std::shared_ptr<sdk::client::files::Files>, std::shared_ptr<core::Context>> GetFilesClient(
    OrielPath& path, utils::Utils& u) {
  utils::ExtendedUtils& extended = Extended(u);
  std::shared_ptr<sdk::client::Client> client = extended.GetClient().WithScope(ScopeOf(path));
  // The back-ends log through the context; the commands' logger discards everything.
  auto ctx = core::Context::Background();
  auto files = path.Query.AssetType == "connection" ? client->ConnectionFilesClient(ctx, path) : client->FilesClient(ctx);
  if (!files) u.Fail(files.error(), "Unable to create Files client");
  return {*files, ctx};
}

// Standard input as an upload source; never closed by the command.
class StdinReader : public core::Reader {
 public:
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(0, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return Fail(fmt::format("read standard input: {}", OsErrorText(errno)));
    }
  }
};

// The size of the file for the progress bar: its own entry of a one-entry listing.
int64_t GetFileSize(utils::Utils& u, const ResolvedPath& r, const std::string& given) {
  auto list = r.files->ListFiles(r.ctx, r.file_path, "1", "0");
  if (!list) u.Fail(list.error(), "Unable to download file");
  if (list->empty()) u.Fail(Error(fmt::format("File {} not found.", lib::text::QuotePath(given))), "Unable to download file");
  for (const auto& f : *list)
    if (f.Path.value_or("") == r.file_path) return f.Size.value_or(0);
  return list->front().Size.value_or(0);
}

void RunList(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  CheckRequiredFlags(runner, command);
  u.ConfirmRunningCommand();
  ResolvedPath r = getFilesClientAndPath(FlagText(command, "path"), u);
  const std::string limit = FlagText(command, "limit");
  const std::string offset = FlagText(command, "offset");
  const lib::cli::Flag* all = Given(command, "all-pages");
  if (all != nullptr && all->GetBool()) {
    auto list = r.files->ListAllFiles(r.ctx, r.file_path, limit, offset);
    if (!list) u.Fail(list.error(), "Unable to list files");
    u.PrintOutput(utils::PrintedFiles(std::move(*list)));
    return;
  }
  // One page is only printed: the back-end may keep its answer's text.
  auto printed = r.files->ListFilesPrinted(r.ctx, r.file_path, limit, offset);
  if (!printed) u.Fail(printed.error(), "Unable to list files");
  u.PrintOutput(utils::PrintedFiles(std::move(*printed)));
}

void RunDownload(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  CheckRequiredFlags(runner, command);
  const std::string given = FlagText(command, "path");
  const std::string output = runner.OutputFilename;
  ResolvedPath r = getFilesClientAndPath(given, u);
  const bool to_stdout = output == "-";
  int64_t size = 0;
  if (!to_stdout) {
    u.ConfirmRunningCommand();
    size = GetFileSize(u, r, given);
    u.HandleError(utils::CreateOutputDirectory(output), "Error creating directory for downloaded file");
  }
  sdk::client::files::DownloadFileOptions params;
  params.ByteLimit = GivenInt(command, "byte-limit").value_or(0);
  params.Accept = pattern::GivenText(command, "accept");
  params.ByteRange = pattern::GivenText(command, "byte-range");
  params.SizeLimit = GivenInt(command, "size-limit");
  params.Signature = pattern::GivenText(command, "signature");
  params.Inflate = GivenBool(command, "inflate");
  params.Range = pattern::GivenText(command, "range");
  auto stream = r.files->DownloadFileWithOptions(r.ctx, r.file_path, &params);
  if (!stream) u.Fail(stream.error(), "Unable to download file");
  if (to_stdout) {
    u.HandleError(utils::CopyToOutput(**stream, u.Writer()), "Error printing file to standard output");
    return;
  }
  utils::ExtendedUtils& extended = Extended(u);
  extended.WriteBinaryFile(*stream, output, size);
  u.Ok();
  if (u.OutputIsNotMachineReadable()) {
    u.Say("Output written to " + output);
  } else {
    u.PrintOutput(utils::ResultValue::Text(""));
  }
}

void RunUpload(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  CheckRequiredFlags(runner, command);
  u.ConfirmRunningCommand();
  ResolvedPath r = getFilesClientAndPath(FlagText(command, "path"), u);
  std::string content_type = FlagText(command, "file-content-type");
  if (content_type.empty()) content_type = "application/octet-stream";
  const std::string file = FlagText(command, "file");
  std::shared_ptr<core::Reader> source;
  if (file == "-") {
    source = std::make_shared<StdinReader>();
  } else {
    // A folder opens, but would fail at its first read, with the request under way.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      u.Fail(Error(fmt::format("open {}: {}", file, OsErrorText(EISDIR))), "Error opening file for upload");
    auto opened = core::FileReader::Open(file);
    if (!opened) u.Fail(opened.error(), "Error opening file for upload");
    source = *opened;
    auto* progress = dynamic_cast<utils::ProgressUtils*>(&u);
    if (progress != nullptr && progress->GetShowProgress())
      if (auto size = source->Size()) source = progress->ReaderWithProgress(source, *size);
  }
  sdk::client::files::UploadFileOptions params;
  params.Override = GivenBool(command, "override");
  params.Signature = pattern::GivenText(command, "signature");
  params.Inflate = GivenBool(command, "inflate");
  params.InflateMode = pattern::GivenText(command, "inflate-mode");
  params.EnsureDir = GivenBool(command, "ensure-dir");
  params.Root = GivenBool(command, "root");
  u.HandleError(r.files->UploadFileWithOptions(r.ctx, source, r.file_path, content_type, params),
                "Error uploading file");
  u.Ok();
}

void RegisterTableFields() {
  static const bool done = [] {
    utils::RegisterResultType<sdk::assetfilesv2::GetAssetFileListResponse>();
    utils::RegisterResultType<sdk::assetfilesv2::AssetFileMetadata>();
    utils::RegisterResultType<sdk::client::files::AssetFilesListResult>();
    utils::RegisterResultType<sdk::client::files::FileMetadata>();
    auto five = [](const std::vector<utils::TableField>&) { return AssetFileListFields(); };
    (void)utils::TryRegisterCustomTableFieldsGetter(sdk::assetfilesv2::AssetFileMetadata::Info(), five);
    (void)utils::TryRegisterCustomTableFieldsGetter(sdk::client::files::FileMetadata::Info(), five);
    return true;
  }();
  (void)done;
}

}  // namespace

const std::vector<utils::TableField>& AssetFileListFields() {
  static const std::vector<utils::TableField> fields = {
      utils::Column("Path", {"Path"}), utils::Column("Type", {"Type"}), utils::Column("Size", {"Size"}),
      utils::Column("Etag", {"Etag"}), utils::Column("Last Modified", {"LastModified"})};
  return fields;
}

void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u) {
  InitServiceOrDie(configuration, u, Extended(u));
}

std::pair<OrielPath, OrielScope> getOrielPathAndScope(const std::string& text, utils::Utils& u) {
  auto* scoped = dynamic_cast<utils::OrielScopeUtils*>(&u);
  const OrielScope* command_scope = scoped != nullptr ? scoped->GetOrielScope() : nullptr;
  if (command_scope != nullptr && Empty(*command_scope)) command_scope = nullptr;
  auto parsed = sdk::common::orielpath::ParseOrielPath(text);
  if (!parsed) {
    if (command_scope == nullptr) u.Fail(parsed.error(), "Path parsing error");
    return {OrielPath{}, *command_scope};
  }
  OrielScope scope = ScopeOf(*parsed);
  if (Empty(scope)) {
    if (command_scope == nullptr) u.Fail(Error(std::string(kScopeMissing)), "Path parsing error");
    scope = *command_scope;
  }
  return {std::move(*parsed), std::move(scope)};
}

ResolvedPath getFilesClientAndPath(const std::string& text, utils::Utils& u) {
  auto [path, scope] = getOrielPathAndScope(text, u);
  const bool own_scope = !Empty(ScopeOf(path));
  if (!own_scope) {
    if (!scope.ProjectID.empty()) {
      path.Scope.Type = "projects";
      path.Scope.ID = scope.ProjectID;
    } else if (!scope.SpaceID.empty()) {
      path.Scope.Type = "spaces";
      path.Scope.ID = scope.SpaceID;
    } else if (!scope.CatalogID.empty()) {
      path.Scope.Type = "catalogs";
      path.Scope.ID = scope.CatalogID;
    }
  }
  // A connection's back-end takes the bucket off the path, so the file path is chosen after.
  auto [files, ctx] = GetFilesClient(path, u);
  std::string file_path;
  if (own_scope || !path.File.Path.empty() || path.Query.AssetType == "connection") {
    file_path = path.File.Path;
  } else {
    file_path = text;
  }
  return {std::move(files), std::move(file_path), std::move(ctx)};
}

// The three commands keep their generated surface; their runs go through the facade.
void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  RegisterTableFields();
  if (pattern::Runner* list = runtime.Find("asset-files-asset-files-list")) {
    if (auto added = list->command->AddFlag({.name = "path",
                                             .usage = i18n::StaticText("asset-files-asset-files-list-path-flag-description"),
                                             .static_texts = true});
        !added) {
      list->utils().Fail(added.error(), "Internal error");
    }
    list->run = RunList;
  }
  if (pattern::Runner* download = runtime.Find("asset-files-asset-files-download")) {
    if (lib::cli::Flag* output = download->command->LocalFlag("output-file"))
      output->SetUsage(lib::cli::Text::Static(i18n::StaticText("asset-files-asset-files-download-output-file-flag-description")));
    download->run = RunDownload;
  }
  if (pattern::Runner* upload = runtime.Find("asset-files-asset-files-upload")) upload->run = RunUpload;
}

std::unique_ptr<Command> GetAllCommands(utils::Utils& u) {
  std::unique_ptr<Command> root = GetAssetFilesV2Command(u);
  root->SetUse("file [command] [options]");
  return root;
}

}  // namespace tessel::plugin::commands::assetfilesv2
