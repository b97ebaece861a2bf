#pragma once
// Settings of endpoint resolution: the DNS suffix of each partition of the built-in table, by
// partition id. The table carries none; a resolution that needs an unset one fails.
#include <map>
#include <string>

namespace tessel::objstore::endpoints {

struct Settings {
  std::map<std::string, std::string> dns_suffixes;
};
Settings GetSettings();
void SetSettings(const Settings& s);

}  // namespace tessel::objstore::endpoints
