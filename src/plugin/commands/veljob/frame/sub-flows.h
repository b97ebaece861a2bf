#pragma once
// Subflows: one page of the listing, the lookup by name, the read by id and the delete of many
// (the exports and validations of the job tool use them too), the subflow kind's read, and
// create-subflow. list-subflows, get-subflow and delete-subflow are the design-asset shapes over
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

// One page of the subflows (VelderLimit a page); start is sent also when empty.
sdk::runtime::Response<sdk::velderv3::DataFlowPagedCollection> getSubflows(const ContextPtr& ctx,
                                                                          std::string_view project_id,
                                                                          std::string_view space_id,
                                                                          std::string_view start);
// Every subflow for an empty name; else the one named exactly (the catalog first, its answer
// holding ID and Name only). Not found: every subflow read, with "Failed to find the Subflow
// <name>". A failed page: what came before, with its error; a next link that does not parse is
// printed and ends the listing. Its row is in lookup.cpp with the other listings.
// `only`: as findAsset's.
OrielList findSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only = {});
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
