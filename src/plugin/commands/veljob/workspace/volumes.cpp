// Storage volumes: list-volumes from the service-instance registry, and the file commands of
// the volume service (list-volume-files, create-volume-dir, delete-volume-dir,
// upload-volume-files, download-volume-files), over the raw layer. The volume name and each
// path part travel as one escaped segment; uploads stream from disk, downloads into the file.
#include <fmt/format.h>

#include <algorithm>

#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/datetime/datetime.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/workspace/volume-tree.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kAuthContext = "Failed to get authenticator";
constexpr std::string_view kBuildContext = "Failed to build request";
constexpr std::string_view kSendContext = "Error marshaling response";

constexpr std::string_view kFilesPath = "/calyx-volumes/{name}/v1/volumes/files/{path}";
const TextMap& MultipartHeaders() {
  static const TextMap headers = {{"Accept", "application/json"}, {"Content-Type", "multipart/form-data"}};
  return headers;
}

// The path part of a volume request: an empty one is the volume's root, ".".
std::string PathPart(const std::string& path) { return path.empty() ? std::string(".") : path; }

// The common steps before the request's own: the "...", the authenticator, the built request.
template <class Runner>
std::pair<std::shared_ptr<core::Authenticator>, RawRequest> Prepare(Runner& runner, std::string_view method,
                                                                    const TextMap& headers, const TextMap& query,
                                                                    std::string_view path, const TextMap& values) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  auto authenticator = VelJobAuthenticator(u, kAuthContext);
  RawRequest request = getBuilder(method, headers, query, path, values);
  if (request.error) u.Fail(*request.error, kBuildContext);
  return {std::move(authenticator), std::move(request)};
}

std::string Send(Utilities& u, const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request) {
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, kSendContext);
  return std::move(answer.body);
}

// The message of a changing operation (empty when the answer does not decode), then the status.
void PrintMessage(std::string_view body) {
  VolumeResp resp;
  if (!DecodeAnswer(body, resp)) resp.Message.clear();
  utils::PrintLine(resp.Message);
  utils::PrintStatus(0);
}

// created_at in local time; a text that is no date-time is shown as it came.
std::string CreatedText(const std::string& text) {
  auto t = lib::datetime::ParseDateTime(text);
  if (!t) return text;
  const auto wall = utils::WallFromUnixSeconds(t->seconds) + std::chrono::duration_cast<utils::Clock::wall_time::duration>(
                                                                  std::chrono::nanoseconds(t->nanos));
  return utils::FormatLocal(wall, utils::LocalForm::kDateTimeFractionZone);
}

const VolumeMetadata& MetadataOf(const CalyxVolume& v) {
  static const VolumeMetadata kNone;
  return v.Metadata ? *v.Metadata : kNone;
}

}  // namespace

Status RunVolumeList(VolumeListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [authenticator, request] =
      Prepare(runner, "GET", JSONHeaders(), {{"addon_type", "volumes"}}, "/calyx-data/v3/service_instances", {});
  const std::string body = Send(u, authenticator, request);
  CalyxVolumes volumes;
  u.HandleError(DecodeAnswer(body, volumes), "Error marshaling volume information");
  std::vector<CalyxVolume> list = volumes.Volumes.value_or(std::vector<CalyxVolume>{});
  auto by = [&](auto key) {
    std::stable_sort(list.begin(), list.end(), [&](const CalyxVolume& a, const CalyxVolume& b) { return key(a) > key(b); });
  };
  if (runner.SortByTime)
    by([](const CalyxVolume& v) { return utils::timeInSecs(v.CreatedAt); });
  else if (runner.SortByName)
    by([](const CalyxVolume& v) -> const std::string& { return v.DisplayName; });
  else if (runner.SortBySize)
    by([](const CalyxVolume& v) -> const std::string& { return MetadataOf(v).StorageSize; });
  for (const CalyxVolume& v : list) {
    const VolumeMetadata& m = MetadataOf(v);
    utils::PrintOperands({v.DisplayName, v.ID, CreatedText(v.CreatedAt), m.StorageClass, m.StorageSize, m.VolumeType});
  }
  return Ok();
}

Status RunVolumeFileList(VolumeFileListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [authenticator, request] =
      Prepare(runner, "GET", JSONHeaders(), {{"recursive", "true"}, {"include_details", "true"}},
              "/calyx-volumes/{name}/v1/volumes/directories/{path}", {{"name", runner.Name}, {"path", PathPart(runner.Path)}});
  const std::string body = Send(u, authenticator, request);
  // An answer that does not read as a listing lists nothing; a tree deeper than the reader
  // follows is a failure, not an empty listing.
  const int64_t depth = GetSettings().volume_tree_depth;
  const TreeRead read = PrintDirectoryTree(body, depth, [](std::string_view lines) { return lib::io::Print(lines); });
  if (read == TreeRead::kWriteFailed) return std::unexpected(utils::WriteFailed());
  if (read == TreeRead::kTooDeep)
    u.Fail(Error(fmt::format("the directory tree is nested deeper than {} levels", depth)),
           "Failed to read the volume listing");
  return Ok();
}

Status RunVolumeCreateDir(VolumeCreateDirCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [authenticator, request] =
      Prepare(runner, "PUT", MultipartHeaders(), {}, kFilesPath, {{"name", runner.Name}, {"path", PathPart(runner.DirName)}});
  request.builder.AddFormData("upFile", "", "multipart/form-data", std::string());
  PrintMessage(Send(u, authenticator, request));
  return Ok();
}

Status RunVolumeDeleteDir(VolumeDeleteDirCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [authenticator, request] =
      Prepare(runner, "DELETE", JSONHeaders(), {}, kFilesPath, {{"name", runner.Name}, {"path", PathPart(runner.DirName)}});
  PrintMessage(Send(u, authenticator, request));
  return Ok();
}

Status RunVolumeFileUpload(VolumeFileUploadCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [authenticator, request] =
      Prepare(runner, "PUT", MultipartHeaders(), {{"extract", runner.Extract ? "true" : "false"}}, kFilesPath,
              {{"name", runner.Name}, {"path", PathPart(runner.Path)}});
  // Streamed from disk as it is sent; nothing of the file is held.
  auto file = core::FileReader::Open(runner.Filename);
  if (!file) u.Fail(file.error(), i18n::T("file-opening-error", {{"FILENAME", runner.Filename}}));
  request.builder.AddFormData("upFile", runner.Filename, "application/octet-stream",
                              std::shared_ptr<core::Reader>(std::move(*file)));
  PrintMessage(Send(u, authenticator, request));
  return Ok();
}

Status RunVolumeFileDownload(VolumeFileDownloadCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  TextMap query, values = {{"name", runner.Name}, {"path", PathPart(runner.Path)}};
  std::string path(kFilesPath);
  if (!runner.Filename.empty()) {
    // "/" and the file name as one more segment: the separator travels as %2F.
    path += "{file}";
    values["file"] = "/" + runner.Filename;
  } else {
    query["compress"] = "zip";
  }
  auto [authenticator, request] = Prepare(runner, "GET", MultipartHeaders(), query, path, values);
  const std::string target = !runner.OutputFile.empty() ? runner.OutputFile
                             : !runner.Filename.empty() ? runner.Filename
                                                        : runner.Name + ".zip";
  // Whole or not at all: the file takes the target's name only once the body is complete.
  auto file = ::tessel::utils::AtomicFile::Create(target, ::tessel::utils::Holds::kBytes);
  if (!file) u.Fail(file.error(), "Failed to write the downloaded file");
  StreamedAnswer answer = pipelineGetRestAPI(authenticator, request, RawSink{.file = file->get()});
  if (!answer) u.Fail(*answer.error, kSendContext);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
