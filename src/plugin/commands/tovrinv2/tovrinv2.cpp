/*
 * Assembles the `asset` command tree and supplies the callback that moves the service to the user
 * file system's URL. GetAllCommands first registers the result types and extra columns and stores
 * the utilities for promotion, then takes the generated root and hangs the children from other
 * packages on it. The wait commands and the URL callback come last, because both work on a tree
 * that already has its groups. When the callback runs, it reads the active service and writes one
 * URL to both the property store and that service.
 */
#include "plugin/commands/tovrinv2/tovrinv2.h"

#include <map>
#include <string>
#include <vector>

#include "core/url.h"
#include "lib/props/props.h"
#include "plugin/commands/assetfilesv2/assetfilesv2.h"
#include "plugin/commands/pattern/utilities_view.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/result.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

namespace sdk_tovrin = ::tessel::sdk::tovrinv2;

utils::ExtendedUtils& Shared(utils::Utils& u) { return pattern::RequireExtended(u, "the asset group"); }

// The catalog records print as typed tables; assets and attachments with their extra columns.
void RegisterTableFields() {
  // The static initializer runs the lambda once per process, so building the tree again registers
  // nothing twice.
  static const bool done = [] {
    utils::RegisterResultType<sdk_tovrin::TypesResponse>();
    utils::RegisterResultType<sdk_tovrin::Type>();
    utils::RegisterResultType<sdk_tovrin::CatalogSearchResults>();
    utils::RegisterResultType<sdk_tovrin::GenericAsset>();
    utils::RegisterResultType<sdk_tovrin::Asset>();
    utils::RegisterResultType<sdk_tovrin::AttachmentResponse>();
    utils::RegisterResultType<sdk_tovrin::Attachment>();
    // The returned getter keeps a reference to `extra` and runs after this function has returned.
    // That holds only because both column lists passed in are function-local statics; a temporary
    // list would dangle. The extra columns land after the defaults.
    auto append = [](const std::vector<utils::TableField>& extra) {
      return [&extra](const std::vector<utils::TableField>& defaults) {
        std::vector<utils::TableField> all = defaults;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
      };
    };
    (void)utils::TryRegisterCustomTableFieldsGetter(sdk_tovrin::GenericAsset::Info(),
                                                    append(GenericAssetTableFields()));
    (void)utils::TryRegisterCustomTableFieldsGetter(sdk_tovrin::AssetAttachment::Info(),
                                                    append(AttachmentTableFields()));
    return true;
  }();
  (void)done;
}

}  // namespace

const std::vector<utils::TableField>& GenericAssetTableFields() {
  // The asset's own member, not one of the values the default columns search.
  static const std::vector<utils::TableField> fields = {
      {"Attachments", [](const std::vector<utils::View>&, const utils::View& element) {
         return utils::FieldLookup{element.Field("Attachments"), true};
       }}};
  return fields;
}

const std::vector<utils::TableField>& AttachmentTableFields() {
  static const std::vector<utils::TableField> fields = {utils::Column("Mime Type", {"Mime"})};
  return fields;
}

void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u) {
  // The third argument selects the generated overload, so this is no recursion.
  InitServiceOrDie(configuration, u, Shared(u));
}

// The user file system of the host the command's one reading names, the host its authenticator
// was read with.
Status updateAssetServiceUrl(lib::cli::Command&) {
  const sdk::config::ActiveService* active = ActiveService();
  auto url = core::URL::Parse(active != nullptr ? active->ReadingURL() : std::string());
  // A URL that does not parse returns here, before either the property store or the service has
  // been changed.
  if (!url) return std::unexpected(url.error());
  // Only scheme and host survive; the path and query of the reading URL are dropped.
  std::string userfs = url->scheme + "://" + url->host + "/userfs";
  // The command's client reads its URL from here; the process environment is never written.
  lib::props::Set("TOVRIN_URL", userfs);
  SetActiveServiceURL(userfs);
  return Ok();
}

std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u) {
  utils::ExtendedUtils& shared = Shared(u);
  RegisterTableFields();
  // PromotionUtils() returns a reference to a plain pointer, so this fills a process-wide slot
  // without owning the object; the utilities must outlive later promotions.
  PromotionUtils() = &shared;
  std::unique_ptr<lib::cli::Command> root = GetTovrinV2Command(u);
  // The generated children come first in their declared order; then `file` (after
  // `data-asset`) and `script`.
  shared.FindSubCommand(*root, "attachment").AddCommand(GetAssetAttachmentDownloadCommand(u));
  shared.FindSubCommand(*root, "data-asset").AddCommand(GetDataAssetUploadCommand(u));
  root->AddCommand(assetfilesv2::GetAllCommands(u));
  root->AddCommand(GetScriptGroup(u));
  root->AddCommand(spacev2::GetExportGroup(u));
  root->AddCommand(spacev2::GetImportGroup(u));
  root->SetUse("asset [command] [options]");
  // The keys name the two groups added just above, so the injection has to follow those AddCommand
  // calls.
  std::map<std::string, std::unique_ptr<lib::cli::Command>> waits;
  waits["export"] = spacev2::GetAssetExportsWaitCommand(u);
  waits["import"] = spacev2::GetAssetImportsWaitCommand(u);
  shared.InjectCommands(*root, std::move(waits));
  static const std::vector<std::string> kKeepURL = {"file", "export", "import"};
  shared.RegisterGitBasedProjectCallback(*root, &updateAssetServiceUrl, kKeepURL);
  return root;
}

}  // namespace tessel::plugin::commands::tovrinv2
