#include "objstore/internal/shareddefaults/shareddefaults.h"

#include <filesystem>

#include "lib/props/props.h"

namespace tessel::objstore::shareddefaults {
namespace {

std::string Join(const std::string& home, const char* name) {
  std::filesystem::path p;
  if (!home.empty()) p = home;
  p /= ".sorvane";
  p /= name;
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string UserHomeDir() { return lib::props::Lookup("HOME").value_or(""); }
std::string SharedCredentialsFilename() { return Join(UserHomeDir(), "credentials"); }
std::string SharedConfigFilename() { return Join(UserHomeDir(), "config"); }

}  // namespace tessel::objstore::shareddefaults
