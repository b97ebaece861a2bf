#pragma once
// The `asset` command group of the catalog service. The commands, the package state
// (ServiceInstance, ActiveService, ActiveProfile, GetApiClient) and the three-argument
// activation are generated from api/tovrinv2.yaml; this file adds the group's assembly with
// the children lent by other packages, the git-based-project URL and the table columns.
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/table_fields.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::tovrinv2 {

// Activates the catalog service (type "halden_studio", name "tovrin") once per process and
// records the current profile. `u` must be the shared utilities object; a failure ends the
// process ("Error activating halden_studio service").
void InitServiceOrDie(sdk::config::Configuration& configuration, utils::Utils& u);

// The `asset` group: search, create, delete, get, update, promote and the type, attribute,
// attachment and data-asset groups, then the `export` and `import` groups with their `wait`.
std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u);

// The git-based-project callback of the asset commands: the activated service's URL, and
// TOVRIN_URL in the property store, become scheme://host/userfs.
Status updateAssetServiceUrl(lib::cli::Command& command);

// Extra table columns: "Attachments" of an asset (only when it has attachments) and "Mime Type"
// of an attachment.
const std::vector<utils::TableField>& GenericAssetTableFields();
const std::vector<utils::TableField>& AttachmentTableFields();

}  // namespace tessel::plugin::commands::tovrinv2
