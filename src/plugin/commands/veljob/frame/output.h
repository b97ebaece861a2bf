#pragma once
// How a job-tool get shows the record it read, by the shared output format: "table" through the
// shared response printer, "json" and "file" as the record's JSON (the whole record with
// metadata, else its entity), printed or written whole to the file; a failed write ends the
// command under the get's own context.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/runtime/operation.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

struct GetOutput {
  bool with_metadata = false;
  std::string_view file_name;  // --file-name; empty: "<name><suffix>", else "<id><suffix>"
  std::string_view name, id;
  std::string_view suffix = ".json";
  bool table_as_json = true;  // a raw get's table form prints the JSON; false: it prints nothing
};

// The one rule of a get's output: the table form hands the answer to ProcessResponse; "json"
// prints, "file" writes whole the record's JSON, made only then; a failed write ends the
// command under `context`.
inline void ShowGet(Utilities& u, const ::tessel::utils::Response& response, const ::tessel::utils::OptError& error,
                    const std::function<std::string()>& json, const GetOutput& o, std::string_view context) {
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable) {
    u.ProcessResponse(response, error);
    return;
  }
  u.HandleError(
      utils::WriteOutput(kind, json(), utils::OutputFileName(o.file_name, o.name, o.id, o.suffix)), context);
}

// A get over the raw layer, which has no typed answer to print as a table: the table form
// prints the JSON as "json" does, or nothing when the get has no table layout.
inline void ShowRawGet(Utilities& u, std::string_view json, const GetOutput& o, std::string_view context) {
  utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable && !o.table_as_json) return;
  if (kind == utils::OutputKind::kTable) kind = utils::OutputKind::kJSON;
  u.HandleError(utils::WriteOutput(kind, json, utils::OutputFileName(o.file_name, o.name, o.id, o.suffix)), context);
}

template <class Record, class Entity>
void PrintGet(Utilities& u, const sdk::runtime::Response<Record>& got, std::shared_ptr<Entity> Record::*entity,
              const GetOutput& o, std::string_view context) {
  ShowGet(
      u, got.response, got.error,
      [&] {
        if (got.result != nullptr && o.with_metadata) return utils::IndentedJSON(*got.result);
        if (got.result != nullptr && (*got.result).*entity != nullptr) return utils::IndentedJSON(*((*got.result).*entity));
        return std::string("null");
      },
      o, context);
}

}  // namespace tessel::plugin::commands::veljob
