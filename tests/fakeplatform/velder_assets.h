#pragma once
// Subflows and table definitions of the data-integration service on the local platform, as the
// job tool uses them: per scope, pages by "start", read by id, create, delete by ids, kept in
// memory as JSON.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class VelderAssetsStore {
 public:
  struct Item {
    std::string scope;  // "project_id=P" or "space_id=S"
    std::string id, name;
    // A subflow's pipeline document ("attachments"); a table definition's entity.
    nlohmann::json body = nlohmann::json::object();
    std::string create_time = "2026-12-01T10:00:00Z";
    std::string last_access = "2026-12-02T10:00:00Z";
  };

  // Routes under /data_intg/v3 on the platform; the store must outlive them.
  void Install(Platform& platform);
  void AddSubflow(Item s);
  void AddTabledef(Item t);
  // The stored records, as read by id.
  std::vector<nlohmann::json> Subflows() const;
  std::vector<nlohmann::json> Tabledefs() const;
  void Clear();

 private:
  void InstallKind(Platform& platform, const std::string& path, std::vector<nlohmann::json> VelderAssetsStore::*items,
                   const char* list_key, bool subflow);
  mutable std::mutex mu_;
  std::vector<nlohmann::json> subflows_, tabledefs_;  // {"scope", "record"}
  int created_ = 0;
};

}  // namespace tessel::fake
