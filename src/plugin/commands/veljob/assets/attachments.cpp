// Attachments of data-integration assets: the three operations and the commands over them.
#include "plugin/commands/veljob/assets/attachments.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/context.h"
#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {
namespace v3 = sdk::velderv3;

constexpr std::string_view kJSONType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";
}  // namespace

Result<std::string> getAttachID(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                                std::string_view name, std::string_view only) {
  // An empty name names no attachment, even one the service lists without a name; nor does an
  // empty id say which one to act on.
  const Error missing(fmt::format("Failed to find attachment with name {}", name));
  if (name.empty()) return std::unexpected(missing);
  auto got = GetAsset(core::Context::Background(), project_id, space_id, asset_id);
  if (got.error) return std::unexpected(*got.error);
  std::vector<std::string> ids;
  if (got.result && got.result->Attachments)
    for (const v3::VelAttachment& at : *got.result->Attachments)
      if (at.Name && *at.Name == name && at.ID && !at.ID->empty()) {
        if (only.empty()) return *at.ID;
        if (std::find(ids.begin(), ids.end(), *at.ID) == ids.end()) ids.push_back(*at.ID);
      }
  if (ids.size() > 1) return std::unexpected(utils::OnlyOneNamed(name, only, ids));
  if (ids.empty()) return std::unexpected(missing);
  return ids.front();
}

Status createAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        const std::string& path, bool is_json, std::string_view name) {
  auto file = core::FileReader::Open(path);
  if (!file)
    return std::unexpected(
        Error(fmt::format("{}:\n{}", i18n::T("file-opening-error", {{"FILENAME", path}}), file.error().message())));
  v3::CreateAttachmentOptions o;
  SetScope(o, project_id, space_id);
  o.AssetID = std::string(asset_id);
  o.AttachmentType = std::string(is_json ? kJSONType : kBytesType);
  o.AttachmentName = std::string(name);
  o.Body = std::shared_ptr<core::Reader>(std::move(*file));
  auto created = VelderV3()->CreateAttachmentWithContext(core::Context::Background(), &o);
  o.Body->Close();
  if (created.error)
    return std::unexpected(Error(fmt::format("Failed to upload attachment to Asset: {}", created.error->message())));
  (void)lib::io::Print(utils::IndentedJSON(created.result ? *created.result : v3::VelAttachment{}) + "\n");
  return Ok();
}

Status deleteAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        std::string_view attachment_id, std::string_view name) {
  std::string id(attachment_id);
  if (id.empty()) {
    auto found = getAttachID(project_id, space_id, asset_id, name, "attachments");
    if (!found) return std::unexpected(found.error());
    id = std::move(*found);
  }
  if (Status st = CheckJoinedIds(std::span<const std::string>(&id, 1)); !st) return st;
  v3::DeleteAttachmentsOptions o;
  SetScope(o, project_id, space_id);
  o.AssetID = std::string(asset_id);
  o.AttachmentIds = {std::move(id)};
  auto done = VelderV3()->DeleteAttachmentsWithContext(core::Context::Background(), &o);
  if (done.error) return std::unexpected(*done.error);
  return Ok();
}

namespace {
// The scope and the asset id every attachment command starts from; an empty --asset-id is
// sought by name among all the job tool's asset types. `write`: an attachment is then deleted, so
// the name must name one asset.
template <class Runner>
std::pair<Scope, std::string> AttachmentTarget(Runner& runner, bool write = false) {
  Scope scope = ResolveScope(runner);
  std::string id = runner.AssetID;
  if (id.empty()) {
    auto found = getAssetID(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.AssetName, "",
                            write ? "assets" : "");
    if (!found) runner.utils->Fail(found.error(), "Error getting asset id");
    id = std::move(*found);
  }
  return {std::move(scope), std::move(id)};
}
}  // namespace

Status RunAttachmentCreate(AttachmentCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  auto [scope, asset_id] = AttachmentTarget(runner);
  runner.utils->HandleError(createAttachment(scope.ProjectID, scope.SpaceID, asset_id, runner.FileName,
                                             runner.AttachmentTypeJSON, runner.Name),
                            "Failed to create attachment");
  utils::PrintStatus(0);
  return Ok();
}

Status RunAttachmentGet(AttachmentGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto [scope, asset_id] = AttachmentTarget(runner);
  std::string id = runner.AttachID;
  if (id.empty()) {
    auto found = getAttachID(scope.ProjectID, scope.SpaceID, asset_id, runner.AttachName);
    if (!found) u.Fail(found.error(), "Error finding attachment id");
    id = std::move(*found);
  }
  auto authenticator = VelJobAuthenticator(u, "Error creating Authenticator");
  // Streamed into a file that takes its name only once the body is whole: a failed write leaves
  // no partial file and is reported, not passed over.
  auto file = ::tessel::utils::AtomicFile::Create(runner.FileName, ::tessel::utils::Holds::kBytes);
  if (!file) u.Fail(file.error(), "Failed to write attachment");
  RawRequest request = GetAttachmentRequest(scope.ProjectID, scope.SpaceID, asset_id, id);
  StreamedAnswer answer = pipelineGetRestAPI(authenticator, request, RawSink{.file = file->get()});
  if (!answer) {
    // Only the file's own failure is a write failure; a cut or stalled body is the read's.
    const bool write_failed = answer.status >= 200 && answer.status < 300 && !answer.read_failed;
    u.Fail(*answer.error, write_failed ? "Failed to write attachment" : "Error invoking Get rule");
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunAttachmentDelete(AttachmentDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  auto [scope, asset_id] = AttachmentTarget(runner, true);
  runner.utils->HandleError(
      deleteAttachment(scope.ProjectID, scope.SpaceID, asset_id, runner.AttachID, runner.AttachName),
      "Failed to delete attachment from Asset");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
