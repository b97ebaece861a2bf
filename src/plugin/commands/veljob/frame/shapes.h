#pragma once
// The command shapes of the design assets (flows, subflows, table definitions, parameter sets,
// connections): list, get and delete are one run function each over the kind's row (kinds.h);
// what a create or get needs of more than one kind is here too.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/runtime/operation.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// The pipeline-flow document of a create's --pipeline-file: none for an empty path; a file
// that cannot be read ends the command under "Error opening file '<path>'", one that is no
// such document under "Error marshaling the file content".
std::shared_ptr<sdk::velderv3::PipelineJSON> readPipelineFile(Utilities& u, const std::string& path);

// The asset's id: --id, else the one the kind's lookup finds by the name (an empty name names
// none); a failed lookup ends the command under the kind's lookup context. `write`: the name is
// to be replaced or changed, so it must name one asset (utils::OnlyOneNamed).
std::string DesignID(Utilities& u, const AssetKind& kind, const Scope& scope, const std::string& id,
                     const std::string& name, bool write = false);

// A read record of a get: the part its output format asks for of the answer's record, the
// whole (--with-metadata) or its main part, as `main_text` writes it of the record.
template <class Record, class MainText>
  requires std::is_invocable_r_v<std::string, MainText, const Record&>
ReadRecord RecordPartOf(sdk::runtime::Response<Record>&& got, RecordPart part, MainText main_text) {
  ReadRecord record{got.response, std::move(got.error), {}};
  if (record.error || part == RecordPart::kNone) return record;
  if (!got.result)
    record.json = "null";
  else if (part == RecordPart::kWhole)
    record.json = utils::IndentedJSON(*got.result);
  else
    record.json = main_text(std::as_const(*got.result));
  return record;
}
// The same whose main part is the record's `main` member ("null" when absent).
template <class Record, class Main>
ReadRecord RecordPartOf(sdk::runtime::Response<Record>&& got, RecordPart part, Main Record::*main) {
  return RecordPartOf(std::move(got), part, [main](const Record& r) {
    return r.*main ? utils::IndentedJSON(*(r.*main)) : std::string("null");
  });
}

// What a get shows of its read record in the command's output format.
struct ShownRecord {
  std::string_view file_name, name, id;  // --file-name, --name, --id
  std::string_view suffix = ".json";     // of the file named after the name (or id)
  std::string_view failed;               // the context of a failed read or write
};
// Which part a get's output format needs: none for the table form.
RecordPart PartFor(Utilities& u, bool with_metadata);
// The table form prints the kind's own table when the read made one, else hands the answer to
// ProcessResponse; "json" prints the record's JSON, "file"
// writes it whole to --file-name (or the name, else the id, and the suffix). A failed read, or
// a failed write, ends the command under `failed`.
void ShowRecord(Utilities& u, const ReadRecord& record, const ShownRecord& how);

}  // namespace tessel::plugin::commands::veljob
