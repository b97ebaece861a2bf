#pragma once
// Read-only files built into the program: the frame's message catalogues, addressed by
// names such as "i18n/resources/all.de_DE.json". Nothing is read from disk at run time.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::clisdk::resources {

// "i18n" and "resources" joined with the platform's separator.
extern const std::string_view RESOURCE_PATH;

// Description of an embedded file: its name, size 0, mode 0, the epoch as its time.
struct FileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  std::chrono::system_clock::time_point mod_time{};
  bool is_dir = false;

  const std::string& Name() const { return name; }
  int64_t Size() const { return size; }
  uint32_t Mode() const { return mode; }
  std::chrono::system_clock::time_point ModTime() const { return mod_time; }
  bool IsDir() const { return is_dir; }
  const void* Sys() const { return nullptr; }
};

// The bytes of the named file ("\" counts as "/"); "Asset %s not found" when missing.
Result<std::string_view> Asset(std::string_view name);
Result<FileInfo> AssetInfo(std::string_view name);
// Every embedded name, sorted.
std::vector<std::string> AssetNames();
// The entries directly below a directory of the tree ("" is the root), sorted;
// "Asset %s not found" for a name that is no directory.
Result<std::vector<std::string>> AssetDir(std::string_view name);

}  // namespace tessel::clisdk::resources
