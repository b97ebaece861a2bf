#pragma once
// The projects service of the local platform: projects kept in memory, read one by id, and
// made and removed in one transaction. The listing by limit and skip is the LookupStore's
// (lookup_store.h); a test adds a listed project to both.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class ProjectsStore {
 public:
  // Routes /v2/projects/{project_id} and /transactional/v2/projects...; the store must outlive
  // them.
  void Install(Platform& platform);
  // A project given as its JSON resource ({"metadata": {"guid": ...}, "entity": {...}}), as is.
  void Add(std::string resource);
  void Add(const std::string& guid, const std::string& name);
  void Clear();
  size_t size() const;

  static std::string Resource(const std::string& guid, const std::string& name);

 private:
  Answer Read(const RecordedRequest& r) const;
  Answer Create(const RecordedRequest& r);
  Answer Remove(const RecordedRequest& r);
  mutable std::mutex mu_;
  std::vector<std::string> projects_;  // resources as JSON text
  size_t created_ = 0;
};

}  // namespace tessel::fake
