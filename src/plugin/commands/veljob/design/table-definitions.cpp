// Table definitions: the reads and deletes other commands use, the column grammar, the kind's
// read, and create-tabledef. The lookup's row is in lookup.cpp with the other listings.
#include "plugin/commands/veljob/design/table-definitions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tokens.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

// The column types, each with its SQL name and the length it takes when none is given (0: the
// attributes' length stands).
struct ColumnType {
  // `name` is the spelling a column value must use, matched exactly; `sql_name` is what
  // getColumnProperty reports for it.
  std::string_view name, sql_name;
  int64_t default_length;
};
// This table decides which types parseColumn accepts, so a new entry is usable at once. Order has
// no effect, as the lookup goes by name. Only String (100) and Numeric (6) bring a length of their
// own.
constexpr std::array<ColumnType, 7> kColumnTypes{{{"Date", "DATE", 0},
                                                 {"Time", "TIME", 0},
                                                 {"String", "VARCHAR", 100},
                                                 {"Decimal", "DECIMAL", 0},
                                                 {"General", "General", 0},
                                                 {"Numeric", "NUMERIC", 6},
                                                 {"Timestamp", "TIMESTAMP", 0}}};

// Case counts: "String" is found, "string" gives null. The pointer leads into the constant table,
// so it stays valid and must not be freed.
const ColumnType* ColumnTypeNamed(std::string_view name) {
  auto it = std::find_if(kColumnTypes.begin(), kColumnTypes.end(), [&](const ColumnType& t) { return t.name == name; });
  return it == kColumnTypes.end() ? nullptr : &*it;
}

}  // namespace

// Like any response of this client, the result may carry an error instead of a record;
// ReadTabledef passes it on as it is.
sdk::runtime::Response<v3::TableDefinition> GetTableDefinition(const ContextPtr& ctx, std::string_view project_id,
                                                              std::string_view space_id, std::string_view id) {
  v3::GetTableDefinitionOptions o;
  o.TableID = std::string(id);
  SetScope(o, project_id, space_id);
  return VelderV3()->GetTableDefinitionWithContext(ctx, &o);
}

Status deleteTableDefs(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::span<const std::string> ids) {
  // This has to come first: once the request is sent, a bad list can no longer be held back.
  if (Status st = CheckJoinedIds(ids); !st) return st;
  v3::DeleteTableDefinitionsOptions o;
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  auto r = VelderV3()->DeleteTableDefinitionsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

ReadRecord ReadTabledef(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id, RecordPart part) {
  return RecordPartOf(GetTableDefinition(ctx, project_id, space_id, id), part, &v3::TableDefinition::Entity);
}

// Reads "key=value" pieces separated by commas, then fills in what the type supplies. For type
// "String" and attributes "scale=2" the result has scale 2, sql_name "VARCHAR" and, as no length
// was given, length 100. With "length=20,scale=2" the length stays 20. A repeated key takes its
// last value.
Result<ColumnProperty> getColumnProperty(std::string_view type, std::string_view attributes) {
  ColumnProperty p;
  bool length_given = false;
  // Empty attributes skip the loop. Because `from` may equal the size, a trailing comma yields one
  // more, empty piece: "length=5," fails as incorrectly formatted.
  for (size_t from = 0; !attributes.empty() && from <= attributes.size();) {
    // Without a further comma, find returns npos; capping it at the size makes the last piece run
    // to the end, and `from` then passes the size and ends the loop.
    const size_t comma = std::min(attributes.find(',', from), attributes.size());
    const std::string_view piece = attributes.substr(from, comma - from);
    from = comma + 1;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return Fail(fmt::format("Incorrectly formatted column attribute {}", piece));
    // Only the first "=" separates. Neither side is trimmed, so a blank before a key makes it a
    // different key.
    const std::string_view key = piece.substr(0, eq), value = piece.substr(eq + 1);
    // Stays true for a key none of the branches knows, so such a piece is ignored without an
    // error.
    bool ok = true;
    if (key == "length") {
      ok = utils::ParseWhole(value, p.length);
      // Recorded apart from the number, so that an explicit "length=0" is not replaced by the
      // type's default.
      length_given = true;
    } else if (key == "scale") {
      ok = utils::ParseWhole(value, p.scale);
    } else if (key == "nullable") {
      ok = utils::ParseSwitch(value, p.nullable);
    } else if (key == "signed") {
      ok = utils::ParseSwitch(value, p.is_signed);
    }
    if (!ok) return Fail(fmt::format("Failed to parse column attributes {}", piece));
  }
  // An unknown type is no error here and leaves sql_name untouched; parseColumn has already
  // refused such types before it calls.
  if (const ColumnType* t = ColumnTypeNamed(type)) {
    p.sql_name = t->sql_name;
    // A type's own length is a default: a length the attributes give stands.
    if (t->default_length != 0 && !length_given) p.length = t->default_length;
  }
  return p;
}

// Takes "type:name[:attributes]". "Numeric:QTY:scale=2" becomes a column named QTY with length 6
// and scale 2. Properties is left for the caller to fill.
Result<v3::TableDefinitionColumn> parseColumn(std::string_view value) {
  const std::vector<std::string> parts = utils::SplitFields(value, ':', 2);
  // The size is tested first because parts[0] and parts[1] are read without further checks. Too
  // few parts and an unknown type share one message, which quotes the whole value.
  if (parts.size() < 2 || ColumnTypeNamed(parts[0]) == nullptr)
    return Fail(fmt::format("Invalid type specified {}", value));
  // These values stand when the attributes are missing or empty. getColumnProperty is not called
  // then, so the type's default length does not apply either: "String:CODE" has length 0.
  ColumnProperty p{.length = 0, .scale = 0, .nullable = false, .is_signed = false};
  if (parts.size() == 3 && !parts[2].empty()) {
    auto given = getColumnProperty(parts[0], parts[2]);
    if (!given) return std::unexpected(given.error());
    p = *given;
  }
  v3::TableDefinitionColumn column;
  column.Name = parts[1];
  // Only these four go into the column's type; the sql_name worked out above is not carried over.
  column.Type = lib::model::AnyMap{
      {"length", json::Value(p.length)},
      {"scale", json::Value(p.scale)},
      {"nullable", json::Value(p.nullable)},
      {"signed", json::Value(p.is_signed)},
  };
  return column;
}

// The values are the same for every column, positions included. Mind the kinds: data_element is
// the text "null", not a JSON null, and description is a single blank.
lib::model::AnyMap DefaultColumnProperties() {
  return lib::model::AnyMap{
      {"Maps from input column", json::Value("")},
      {"MisFieldProperties", json::Value("")},
      {"data_element", json::Value("null")},
      {"description", json::Value(" ")},
      {"display_size", json::Value(0)},
      {"vel_data_type", json::Value("Ostrav.QUEUENAME")},
      {"vel_scd_purpose", json::Value(0)},
      {"vel_sync_indicator", json::Value(0)},
      {"extended", json::Value("")},
      {"extended_precision", json::Value(0)},
      {"field_pos", json::Value(1)},
      {"key_position", json::Value(1)},
      {"level_no", json::Value(0)},
      {"occurs", json::Value(0)},
      {"occurs_varying", json::Value(0)},
      {"pad_char", json::Value("")},
      {"primary_key", json::Value(false)},
      {"sign_option", json::Value(0)},
      {"sqltype", json::Value(1)},
      {"tagged_subrec", json::Value(0)},
  };
}

// The entity comes either from a JSON file or from the column values. A file name wins, and the
// columns are then not read at all; name and description are taken from the runner in both cases.
Status RunTabledefCreate(TabledefCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CreateTableDefinitionOptions o;
  SetScope(o, scope);
  o.Metadata = std::make_shared<v3::TableDefinitionMetadata>();
  o.Metadata->Description = runner.Description;
  o.Metadata->Name = runner.Name;
  auto entity = std::make_shared<v3::TableDefinitionEntity>();
  if (!runner.Filename.empty()) {
    auto text = utils::ReadFile(runner.Filename);
    // The next statement dereferences `text`, so this relies on Fail not returning.
    if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", runner.Filename}}));
    auto doc = json::Parse(*text);
    // A parse error and a decode error are folded into one Status, so both are reported with the
    // same message. `doc` is dereferenced only when parsing succeeded.
    Status decoded = doc ? lib::model::DecodeFields(v3::TableDefinitionEntity::Info(), &*doc, entity.get())
                         : Status(std::unexpected(doc.error()));
    u.HandleError(decoded, "Error marshaling the file content");
  } else {
    // Made once a run, given to every column.
    const lib::model::AnyMap properties = DefaultColumnProperties();
    std::vector<v3::TableDefinitionColumn> columns;
    for (const std::string& value : runner.Columns) {
      auto column = parseColumn(value);
      // As with the file, the lines below need a column, so Fail must not return. The first bad
      // value ends the run before any request is made.
      if (!column) u.Fail(column.error(), "Error parsing column");
      // A copy, not a move: the same map is needed again for the next column.
      column->Properties = properties;
      columns.push_back(std::move(*column));
    }
    // Gives both members an empty value, so they count as present although nothing is filled in.
    entity->ColumnInfo.emplace();
    entity->DataDefinition.emplace();
    entity->VelInfo = std::make_shared<v3::TableDefinitionVelInfo>();
    entity->DataAsset = std::make_shared<v3::TableDefinitionDataAsset>();
    // Set to an empty object explicitly, so that it does not stay a null value.
    entity->DataAsset->AdditionalProperties = json::Value(json::Object{});
    entity->DataAsset->Columns = std::move(columns);
  }
  o.Entity = entity;
  auto created = VelderV3()->CreateTableDefinitionWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Table Definition.");
  // The two pointers are tested before AssetID is read; if anything is absent, an empty string is
  // printed in place of the id.
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

// The table-definition kind's row reads and deletes through this file.
void RegisterTabledefParts() { RegisterKindParts("data_definition", {.read = ReadTabledef, .remove = deleteTableDefs}); }

}  // namespace tessel::plugin::commands::veljob
