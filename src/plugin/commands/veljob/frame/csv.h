#pragma once
// One record of comma-separated values: a field in double quotes keeps its commas, and a
// doubled quote inside it is one quote.
#include <string>
#include <string_view>
#include <vector>

namespace tessel::plugin::commands::veljob::utils {

std::vector<std::string> SplitCSVRecord(std::string_view record);

}  // namespace tessel::plugin::commands::veljob::utils
