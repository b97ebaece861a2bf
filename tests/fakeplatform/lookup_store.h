#pragma once
// What the job tool's lookups list on the local platform: catalog assets of each type (search
// page by page, read and delete by id), environments, hardware specifications, asset exports
// (pages by "start") and projects (pages by limit and skip), all kept in memory.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class LookupStore {
 public:
  struct Item {
    std::string scope;  // "project_id=P" or "space_id=S"; projects have none
    std::string id, name;
    std::string type;  // catalog asset type, environment type
    std::string created_at = "2023-08-10T12:34:56.789Z";
    std::string updated_at = "2023-08-11T08:00:00Z";
  };

  // Routes under /v2/asset_types/{type}/search, /v2/assets/{id}, /v2/environments,
  // /v2/hardware_specifications, /v2/asset_exports and /v2/projects; the store must outlive them.
  void Install(Platform& platform);
  void AddAsset(Item item);
  void AddEnvironment(Item item);
  void AddHardwareSpecification(Item item);
  void AddExport(Item item);
  void AddProject(std::string guid, std::string name);
  void Clear();

  // The most results of one catalog page, whatever the request's limit.
  size_t catalog_page_cap = 1000;
  // Called with each request before it is answered (a test may move its clock here).
  std::function<void(const RecordedRequest&)> before_answer;

 private:
  Answer Search(const RecordedRequest& r) const;
  Answer ReadAsset(const RecordedRequest& r) const;
  Answer DeleteAsset(const RecordedRequest& r);
  Answer Environments(const RecordedRequest& r) const;
  Answer HardwareSpecifications(const RecordedRequest& r) const;
  Answer Exports(const RecordedRequest& r) const;
  Answer Projects(const RecordedRequest& r) const;
  Handler Hooked(Answer (LookupStore::*answer)(const RecordedRequest&) const);

  mutable std::mutex mu_;
  std::vector<Item> assets_, environments_, hardware_, exports_, projects_;
};

}  // namespace tessel::fake
