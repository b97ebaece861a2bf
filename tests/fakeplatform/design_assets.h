#pragma once
// The connections and parameter-sets services of the local platform as the job tool uses them:
// connections of each scope (pages by "start", read, create, JSON-patch update, delete one),
// the data-source types (pages by offset), and parameter sets (pages by "start", read, create,
// patch of the whole object or of a value set, delete by ids), kept in memory as JSON.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class DesignAssetsStore {
 public:
  struct Item {
    std::string scope;  // "project_id=P" or "space_id=S"
    std::string id, name;
    nlohmann::json body = nlohmann::json::object();  // a connection's properties; a set's parameters
    std::string last_access = "2026-12-02T10:00:00Z";
    nlohmann::json value_sets = nullptr;  // a set's value sets; null: none
  };

  // Routes under /v2 on the platform; the store must outlive them.
  void Install(Platform& platform);
  void AddConnection(Item c);
  void AddParamset(Item p);
  // The data-source types, in order; their asset ids are "dst-<name>".
  void SetTypes(std::vector<std::string> names);
  // The stored records, as read by id.
  std::vector<nlohmann::json> Connections() const;
  std::vector<nlohmann::json> Paramsets() const;
  void Clear();

 private:
  Answer Page(const RecordedRequest& r, const std::vector<nlohmann::json>& items, const char* key) const;
  nlohmann::json* Find(std::vector<nlohmann::json>& items, const RecordedRequest& r);
  mutable std::mutex mu_;
  std::vector<nlohmann::json> conns_, sets_;  // {"scope", "record"}
  std::vector<std::string> types_;
  int created_ = 0;
};

}  // namespace tessel::fake
