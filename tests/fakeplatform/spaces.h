#pragma once
// The spaces service of the local platform: spaces kept in memory, in the order added; the
// listing in pages (a `start` token and a `next` link) or filtered by exact name, one space by
// id, creation and deletion.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class SpacesStore {
 public:
  // Routes under /v2/spaces on the platform; the store must outlive them.
  void Install(Platform& platform);
  // A space given as its JSON resource ({"metadata": {"id": ...}, "entity": {...}}), as is.
  void Add(std::string resource);
  // A space of that id and name, with the members the service always sends.
  void Add(const std::string& id, const std::string& name);
  void Clear();
  std::optional<std::string> Find(const std::string& id) const;
  size_t size() const;
  // Spaces per page when the request names no limit.
  size_t default_limit = 100;

  // A space's resource as Add(id, name) makes it.
  static std::string Resource(const std::string& id, const std::string& name);

 private:
  Answer List(const RecordedRequest& r) const;
  Answer Read(const RecordedRequest& r) const;
  Answer Create(const RecordedRequest& r);
  Answer Remove(const RecordedRequest& r);
  mutable std::mutex mu_;
  std::vector<std::string> spaces_;  // resources as JSON text
  size_t created_ = 0;
};

}  // namespace tessel::fake
