#pragma once
// How a job-tool get shows the record it read, by the shared output format: "table" through the
// shared response printer, "json" and "file" as the record's JSON (the whole record with
// metadata, else its entity), printed or written whole to the file; a failed write ends the
// command under the get's own context.
#include <memory>
#include <string>
#include <string_view>

#include "plugin/commands/veljob/commands.h"
#include "plugin/commands/veljob/utils/printing.h"
#include "sdk/runtime/operation.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

struct GetOutput {
  bool with_metadata = false;
  std::string_view file_name;  // --file-name; empty: "<name>.json", else "<id>.json"
  std::string_view name, id;
};

template <class Record, class Entity>
void PrintGet(Utilities& u, const sdk::runtime::Response<Record>& got, std::shared_ptr<Entity> Record::*entity,
              const GetOutput& o, std::string_view context) {
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable) {
    u.ProcessResponse(got.response, got.error);
    return;
  }
  std::string text = "null";
  if (got.result != nullptr && o.with_metadata)
    text = utils::IndentedJSON(*got.result);
  else if (got.result != nullptr && (*got.result).*entity != nullptr)
    text = utils::IndentedJSON(*((*got.result).*entity));
  u.HandleError(utils::WriteOutput(kind, text, utils::OutputFileName(o.file_name, o.name, o.id)), context);
}

}  // namespace tessel::plugin::commands::veljob
