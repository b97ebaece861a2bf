#pragma once
// The data-browse request of data sets and file sets, and their sample table.
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/records.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::plugin::commands::veljob {

// GET of the data-browse endpoint with the body "{}"; the answer's body as received.
Result<std::string> getDataSet(std::string_view project_id, std::string_view space_id, std::string_view instance_id,
                               std::string_view location, std::string_view fetch,
                               const std::shared_ptr<core::Authenticator>& authenticator);
// The sample as a table: the field names, then each row's first text split as CSV.
std::string SampleTable(const DataSetMetaData& data);
void printPretty(const DataSetMetaData& data);

}  // namespace tessel::plugin::commands::veljob
