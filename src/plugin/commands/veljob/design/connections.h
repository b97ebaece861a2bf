#pragma once
// Connections: the reads other commands use (one connection by id, the delete of one, the
// data-source type check), the connection kind's read and delete, and create-connection and
// update-connection. list-connections, get-connection and delete-connection are the
// design-asset shapes over the connection kind's row; its lookup is findConn (lookup.h).
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/runtime/operation.h"

namespace tessel::plugin::commands::veljob {

// One connection by id, through a client made for the call.
sdk::runtime::Response<sdk::connectionv2::Connection> GetConnection(const ContextPtr& ctx,
                                                                    std::string_view project_id,
                                                                    std::string_view space_id,
                                                                    std::string_view connection_id);
// Deletes one connection; a client that cannot be made: "<cause>:\nError creating connectionv2
// service".
Status deleteConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view connection_id);
// The asset id of the data-source type named so without regard to case, read 20 types a page.
// None: the known names printed ("DataSource type should be one of [a b]") and "Failed to find
// DataSource <name>".
Result<std::string> validateDSType(const ContextPtr& ctx, std::string_view name);

// The connection kind's row: a read (the properties, or the whole record) and the delete of
// each id in turn.
ReadRecord ReadConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view connection_id, RecordPart part);
// Its export entry: the connection's entity, four blanks a level.
EntryRead ConnectionEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view connection_id);
Status DeleteConnections(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                         std::span<const std::string> ids);

}  // namespace tessel::plugin::commands::veljob
