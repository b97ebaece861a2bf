#pragma once
// The environments service of the local platform: environments and hardware specifications of
// each scope kept in memory as their JSON resources, in the order added. Listings filter by
// scope (and environment type), single reads, creation, deletion, and the environment update
// whose body keys are JSON pointers into the resource.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class EnvironmentsStore {
 public:
  // Routes under /v2/environments and /v2/hardware_specifications; the store must outlive them.
  void Install(Platform& platform);
  // A resource ({"metadata": {"asset_id", "name"}, "entity": {...}}) in a scope ("project_id=P");
  // an environment's type is what the listing's `types` selects.
  void AddEnvironment(const std::string& scope, const std::string& type, std::string resource);
  void AddHardwareSpecification(const std::string& scope, std::string resource);
  void Clear();
  // The stored resource, as the service would answer it; none when absent.
  std::optional<std::string> Environment(const std::string& id) const;
  size_t environments() const;
  size_t hardware_specifications() const;

  // An environment resource of that id and name and entity.environment (JSON object text).
  static std::string EnvResource(const std::string& id, const std::string& name, const std::string& environment = "{}");
  // A hardware specification of that id and name, its definition and creation time.
  static std::string HwResource(const std::string& id, const std::string& name, const std::string& definition,
                                const std::string& created_at = "2026-12-01T10:00:00Z");

 private:
  struct Entry {
    std::string scope, type, id, resource;
  };
  Answer ListEnvs(const RecordedRequest& r) const;
  Answer ListHws(const RecordedRequest& r) const;
  Answer Read(const RecordedRequest& r, const std::vector<Entry>& from, const std::string& param) const;
  Answer CreateEnv(const RecordedRequest& r);
  Answer CreateHws(const RecordedRequest& r);
  Answer DeleteEnv(const RecordedRequest& r);
  Answer PatchEnv(const RecordedRequest& r);
  mutable std::mutex mu_;
  std::vector<Entry> envs_, hws_;
  size_t created_ = 0;
};

}  // namespace tessel::fake
