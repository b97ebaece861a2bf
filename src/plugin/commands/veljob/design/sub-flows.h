#pragma once
// Subflows: the read by id and the delete of many (the validations use them too), the subflow
// kind's read, and create-subflow; the page of the listing and the lookup by name are in
// lookup.h. list-subflows, get-subflow and delete-subflow are the design-asset shapes over
// the kind's row. Every request goes through the client set's data-integration client.
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// One subflow by id: its pipeline document under `attachments`.
sdk::runtime::Response<sdk::velderv3::DataIntgFlowJSON> GetSubflow(const ContextPtr& ctx,
                                                                  std::string_view project_id,
                                                                  std::string_view space_id, std::string_view id);
// Deletes the subflows in one request, the ids joined by ",".
Status deleteSubflows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::span<const std::string> ids);

// The kind's read: the pipeline document, or the whole record.
ReadRecord ReadSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view id, RecordPart part);

}  // namespace tessel::plugin::commands::veljob
