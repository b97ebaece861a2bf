#pragma once
// Values given to a job or an environment by name: NAME=VALUE items of repeated flags and a
// parameter file (a JSON object, or NAME=VALUE lines with "#" comments).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::plugin::commands::veljob {

// Name to value: texts from items and lines, JSON kinds kept from a JSON file.
using ParamMap = std::map<std::string, json::Value, std::less<>>;

// Adds the items in order, each split at its first "=" and both sides stripped of blanks and
// double quotes; an item without "=" stops with "Invalid input format, expecting 'k=v' but
// found: <item>".
Status processKV(const std::vector<std::string>& items, ParamMap& params);

// The file's entries (when a path is given), then the items over them. A line of the file
// without "=" is printed as ignored and skipped.
Result<ParamMap> readParams(const std::vector<std::string>& items, const std::string& file);

}  // namespace tessel::plugin::commands::veljob
