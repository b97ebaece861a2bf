#pragma once
// Whole projects and spaces in and out through the spaces service's asset imports and exports,
// and the data-integration service's zip imports and their status.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "sdk/runtime/operation.h"

namespace tessel::sdk::spacev2 {
struct ImportResource;
}

namespace tessel::plugin::commands::veljob {

// The spaces service's import of that id, in the project when its id is not empty, else the space.
sdk::runtime::Response<sdk::spacev2::ImportResource> getProjectImport(const ContextPtr& ctx, std::string_view project_id,
                                                                     std::string_view space_id,
                                                                     std::string_view import_id);

// The catalog ids of the assets "type=name1,name2" values name, each printed on a line; a value
// without "=" or a failed search is the error.
Result<std::vector<std::string>> getAssetIDs(const ContextPtr& ctx, std::string_view project_id,
                                             std::string_view space_id, const std::vector<std::string>& assets);

// The status of a zip import as the service answers it (JSON, or CSV for format "csv"); the
// format is sent only when given.
RawAnswer getImportStatus(std::string_view project_id, std::string_view space_id, std::string_view import_id,
                          std::string_view format, const std::shared_ptr<core::Authenticator>& authenticator);

// A later answer over an earlier one: objects merged member by member at every depth, any other
// value (lists included) replaced.
void MergeAnswer(json::Value& held, const json::Value& answer);

}  // namespace tessel::plugin::commands::veljob
