#pragma once
// Tables made from generic JSON values (results without typed columns, query answers, error
// bodies): one of five layouts chosen by the value's shape, columns in the preferred header
// order and then in byte order.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clisdk/cindral/terminal/table.h"
#include "lib/json/json.h"

namespace tessel::utils {

struct TableData {
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Values;
};

// Nothing when the value is null or no layout yields a table.
std::optional<TableData> FormatTableData(const json::Value& value, std::string_view query);
// Nothing when the data is absent or has no headers; the caller prints the table.
// The rows are handed over to the table, which may keep them instead of copying them.
std::unique_ptr<clisdk::terminal::Table> CreateTable(std::optional<TableData> data, std::ostream& writer);

// "values" for an empty query, else the text after the last "." (cut literally).
std::string GetLastQuerySegment(std::string_view query);
bool HasExactlyOneArrayProperty(const json::Value& value);
// The cell text: "-" for null and empty lists, "<Nested Object>", "<Array>", numbers exact.
std::string GetStringValue(const json::Value& value);

// The process-wide preferred leading columns.
void SetTableHeaderOrder(std::vector<std::string> names);
const std::vector<std::string>& TableHeaderOrder();
// The names in header order: those of TableHeaderOrder first (in its order), then the rest
// in byte order.
std::vector<std::string> OrderHeaders(std::vector<std::string> names);

}  // namespace tessel::utils
