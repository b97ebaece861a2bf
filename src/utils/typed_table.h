#pragma once
// The typed-table printer: records with columns print as tables of chosen fields, lists of
// records one row per element; nested records and record lists render as tables inside cells.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/table.h"
#include "utils/table_fields.h"

namespace tessel::utils {

class Utils;

// The view of a printed value.
View ViewOf(const class ResultValue& result);

bool PrintResourceListOutput(Utils& u, const View& list, const View& next, std::ostream& writer);
bool PrintResourceOutput(Utils& u, const View& record, std::ostream& writer);
// Null when no column applies (the caller prints generically).
std::unique_ptr<clisdk::terminal::Table> CreateListTable(Utils& u, const View& list, std::ostream& writer);
// Its cells may read the record's long texts in place: print it while the record lives.
std::unique_ptr<clisdk::terminal::Table> CreateResourceTable(const View& record, std::ostream& writer);
std::vector<std::string> GetTableElementValues(const View& value, const std::vector<TableField>& columns);

// Cell text: nested tables for records, maps and record lists; the default text otherwise.
std::string ValueToString(const View& value);
// The typed table of a value rendered into memory; nothing when it does not print as one.
std::optional<std::string> ValueToTableOutput(const View& value);

// Texts that hold JSON arrays of log items print one line per item; other texts as they are.
void GuessOutputFormatAndPrint(Utils& u, const View& texts);

}  // namespace tessel::utils
