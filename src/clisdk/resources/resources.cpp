#include "clisdk/resources/resources.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "clisdk/resources/embedded.h"

namespace tessel::clisdk::resources {
namespace {

std::string Normalize(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

const EmbeddedFile* Find(const std::string& name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (name == kEmbeddedFiles[i].name) return &kEmbeddedFiles[i];
  return nullptr;
}

}  // namespace

const std::string_view RESOURCE_PATH = "i18n/resources";

Result<std::string_view> Asset(std::string_view name) {
  std::string key = Normalize(name);
  const EmbeddedFile* f = Find(key);
  if (!f) return Fail(fmt::format("Asset {} not found", key));
  return std::string_view(f->data, f->size);
}

Result<FileInfo> AssetInfo(std::string_view name) {
  std::string key = Normalize(name);
  if (!Find(key)) return Fail(fmt::format("AssetInfo {} not found", key));
  FileInfo info;
  info.name = key;
  return info;
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) names.emplace_back(kEmbeddedFiles[i].name);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<std::string>> AssetDir(std::string_view name) {
  std::string dir = Normalize(name);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  std::string prefix = dir.empty() ? "" : dir + "/";
  std::set<std::string> children;
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    std::string_view full = kEmbeddedFiles[i].name;
    if (!full.starts_with(prefix)) continue;
    std::string_view rest = full.substr(prefix.size());
    children.emplace(rest.substr(0, rest.find('/')));
  }
  if (children.empty() || children.contains("")) return Fail(fmt::format("Asset {} not found", dir));
  return std::vector<std::string>(children.begin(), children.end());
}

}  // namespace tessel::clisdk::resources
