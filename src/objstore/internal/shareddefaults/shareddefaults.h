#pragma once
// Default places of the shared credentials and configuration files, under the home directory.
#include <string>

namespace tessel::objstore::shareddefaults {

// The value of HOME, empty when unset.
std::string UserHomeDir();
// HOME, ".sorvane" and "credentials" joined and cleaned; relative when HOME is empty.
std::string SharedCredentialsFilename();
// HOME, ".sorvane" and "config" joined and cleaned.
std::string SharedConfigFilename();

}  // namespace tessel::objstore::shareddefaults
