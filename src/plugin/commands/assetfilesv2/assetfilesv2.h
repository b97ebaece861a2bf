#pragma once
// The `asset file` commands of the asset-files service. The commands, the package state and
// the command helper are generated from api/assetfilesv2.yaml; this file adds the wrappers that
// run list, download and upload through the file back-ends of the client facade, the
// resolution of --path and the command scope, and the five file columns.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "lib/cli/command.h"
#include "plugin/commands/assetfilesv2/assetfilesv2_commands.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/client/files/files.h"
#include "utils/table_fields.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::assetfilesv2 {

// Activates the asset-files service (type "halden_studio", name "asset_files") once per
// process. `u` must be the shared utilities object.
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u);

// The `file` group with download, list and upload, for the `asset` tree.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// The five columns of a file record: Path, Type, Size, Etag, Last Modified.
const std::vector<utils::TableField>& AssetFileListFields();

// What --path and the command scope resolve to.
struct ResolvedPath {
  std::shared_ptr<sdk::client::files::Files> files;
  std::string file_path;
  std::shared_ptr<core::Context> ctx;
};
// The back-end, the file path inside it and the context; a failure ends the command.
ResolvedPath getFilesClientAndPath(const std::string& text, utils::Utils& u);
// The parsed path and the scope it works in; a failure ends the command.
std::pair<sdk::common::orielpath::OrielPath, sdk::common::orielpath::OrielScope> getOrielPathAndScope(
    const std::string& text, utils::Utils& u);

}  // namespace tessel::plugin::commands::assetfilesv2
