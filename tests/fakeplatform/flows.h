#pragma once
// The data-integration service of the local platform as the job tool uses it: flows of each
// scope (pages by "start", read, create, delete by ids), their compilation (scripted answers,
// delays, and the compilations in flight counted) and the assets listing, kept in memory.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class FlowsStore {
 public:
  struct Flow {
    std::string scope;  // "project_id=P" or "space_id=S"
    std::string id, name;
    std::string type = "data_intg_flow";  // assets: their asset type
    std::string create_time = "2026-12-01T10:00:00Z";
    std::string last_access = "2026-12-02T10:00:00Z";
  };

  // Routes under /data_intg/v3 on the platform; the store must outlive them.
  void Install(Platform& platform);
  void AddFlow(Flow flow);
  void AddAsset(Flow asset);
  std::vector<Flow> Flows() const;
  void Clear();

  // The answer of one compile request (the flow id is its path value); default: type "ok".
  std::function<Answer(const RecordedRequest&)> compile;
  // Each compile answer waits a random 0..compile_delay_ms (0: none) in the handler.
  int compile_delay_ms = 0;
  // Compile requests in flight at most, and their count.
  int peak_compiles() const { return peak_.load(); }
  int compiles() const { return total_.load(); }

  // The flow's record as read by id: its pipeline document under "attachments".
  static std::string FlowRecord(const Flow& f);

 private:
  Answer List(const RecordedRequest& r, const std::vector<Flow>& items, const char* key) const;
  Answer Compile(const RecordedRequest& r);
  mutable std::mutex mu_;
  std::vector<Flow> flows_, assets_;
  int created_ = 0;
  std::atomic<int> inside_{0}, peak_{0}, total_{0};
};

}  // namespace tessel::fake
