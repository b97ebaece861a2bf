#pragma once
// Table definitions: the read by id and the delete of many (the page of the listing and the
// lookup by name are in lookup.h), the column grammar of --column with its
// default properties, the table-definition kind's read, and create-tabledef. list-tabledefs,
// get-tabledef and delete-tabledef are the design-asset shapes over the kind's row. Every request
// goes through the client set's data-integration client.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// One table definition by id.
sdk::runtime::Response<sdk::velderv3::TableDefinition> GetTableDefinition(const ContextPtr& ctx,
                                                                         std::string_view project_id,
                                                                         std::string_view space_id,
                                                                         std::string_view id);
// Deletes the table definitions in one request, the ids joined by ",".
Status deleteTableDefs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::span<const std::string> ids);

// The kind's read: the entity, or the whole record.
ReadRecord ReadTabledef(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id, RecordPart part);

// What an attribute list says of a column.
struct ColumnProperty {
  int64_t length = 100;
  int64_t scale = 0;
  bool nullable = true;
  bool is_signed = false;
  std::string_view sql_name = "General";
};
// The comma-separated "key=value" attributes of a column of `type` (length, scale, nullable,
// signed; other keys ignored, a later piece winning). "String" and "Numeric" take the lengths
// 100 and 6 when the attributes name no length. A piece without "=": "Incorrectly formatted
// column attribute <piece>"; a value of the wrong kind: "Failed to parse column attributes
// <piece>".
Result<ColumnProperty> getColumnProperty(std::string_view type, std::string_view attributes);
// One --column value "type:name[:attributes]" (only the first two colons separate, each part
// trimmed of blanks and double quotes): the column's name and its type object {length, scale,
// nullable, signed}, all zero without attributes; its properties are left to the caller. A type
// of none of the seven: "Invalid type specified <value>".
Result<sdk::velderv3::TableDefinitionColumn> parseColumn(std::string_view value);
// The twenty properties every column built from --column carries.
lib::model::AnyMap DefaultColumnProperties();

}  // namespace tessel::plugin::commands::veljob
