#pragma once
// The data-integration service's generic assets on the local platform (/data_intg/v3/assets):
// per scope, listed by type in pages by "start" (the sort asked for is recorded, the order is
// the store's), read by id, created from the job tool's payload, deleted by a batch of ids, and
// their export and attachment downloads; kept in memory as JSON.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class GenericAssetsStore {
 public:
  struct Attachment {
    std::string id;
    std::optional<std::string> name;  // none: the member is left out
    std::string bytes;
  };
  struct Item {
    std::string scope = "project_id=p-1";  // "project_id=P" or "space_id=S"
    std::string id, name, type;
    nlohmann::json entity = nlohmann::json::object();
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tags;
    std::vector<Attachment> attachments;
    std::string export_bytes;  // the body of its export
    std::string last_access = "2026-12-02T10:00:00Z";
  };

  // Routes under /data_intg/v3/assets; the store must outlive them.
  void Install(Platform& platform);
  void Add(Item item);
  // Ids of the stored assets, in order.
  std::vector<std::string> Ids() const;
  void Clear();

 private:
  const Item* Find(const RecordedRequest& r) const;
  mutable std::mutex mu_;
  std::vector<Item> items_;
  int created_ = 0;
};

}  // namespace tessel::fake
