#pragma once
// The asset-files service of the local platform: files of each scope kept in memory, the list
// in pages, one file or a flat folder listing by path, and multipart uploads.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class AssetFilesStore {
 public:
  // Routes under /v2/asset_files on the platform; the store must outlive them.
  void Install(Platform& platform);
  // `scope` is "project_id=P", "space_id=S" or "catalog_id=C".
  void Put(const std::string& scope, const std::string& path, std::string data);
  std::optional<std::string> Get(const std::string& scope, const std::string& path) const;
  void Clear();
  // Entries per page of the scope listing when the request names no limit.
  size_t default_limit = 100;

 private:
  Answer List(const RecordedRequest& r) const;
  Answer Read(const RecordedRequest& r) const;
  Answer Write(const RecordedRequest& r);
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> files_;  // scope -> path -> data
};

// The scope key of a request: the first of project_id, space_id, catalog_id it carries.
std::string ScopeOf(const RecordedRequest& r);
// %XX sequences decoded.
std::string PercentDecode(std::string_view s);

}  // namespace tessel::fake
