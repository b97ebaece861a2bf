/*
 * Answers list, read, create, delete and compile requests for flows, and a listing of assets, from
 * two vectors in memory. Install registers handlers that capture this, and those touching the
 * vectors hold mu_ for the whole answer, including the paging done in List. Compile stays outside
 * mu_ so that compiles can overlap, and counts them with atomics instead. AddFlow and AddAsset
 * fill the store, and Clear empties it while the routes stay registered.
 */
#include "fakeplatform/flows.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

constexpr std::string_view kV3 = "/data_intg/v3";

// Missing, empty or non-numeric text gives def, since std::stoul throws on it. Leading digits are
// enough: "20x" gives 20.
size_t CountOf(const std::optional<std::string>& v, size_t def) {
  if (!v || v->empty()) return def;
  try {
    return static_cast<size_t>(std::stoul(*v));
  } catch (...) {
    return def;
  }
}

nlohmann::json Meta(const FlowsStore::Flow& f) {
  return {{"asset_id", f.id},
          {"asset_type", f.type},
          {"name", f.name},
          {"create_time", f.create_time},
          {"usage",
           {{"access_count", 1},
            {"last_access_time", f.last_access},
            {"last_accessor_id", "u-1"},
            {"last_modification_time", f.last_access},
            {"last_modifier_id", "u-1"}}}};
}

}  // namespace

std::string FlowsStore::FlowRecord(const Flow& f) {
  // A flow "f1" gets the attachment id "doc-f1". No lock is needed because the flow is passed in.
  return nlohmann::json{{"attachments", {{"doc_type", "pipeline"}, {"id", "doc-" + f.id}, {"version", "3.0"}}},
                        {"entity", {{"name", f.name}}},
                        {"metadata", Meta(f)}}
      .dump();
}

void FlowsStore::Install(Platform& platform) {
  const std::string flows = std::string(kV3) + "/data_intg_flows";
  platform.AddHandler("GET", flows, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    return List(r, flows_, "data_flows");
  });
  platform.AddHandler("GET", std::string(kV3) + "/assets", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    std::vector<Flow> typed;
    // Assets are filtered by type here and by scope in List. A request without asset_type matches
    // assets whose type is empty.
    for (const auto& a : assets_)
      if (a.type == r.QueryParam("asset_type").value_or("")) typed.push_back(a);
    // Other sort values keep the order of insertion, and the stable sort keeps it among equal
    // names.
    if (r.QueryParam("sort") == std::optional<std::string>("+asset.name"))
      std::stable_sort(typed.begin(), typed.end(), [](const Flow& a, const Flow& b) { return a.name < b.name; });
    return List(r, typed, "assets");
  });
  platform.AddHandler("GET", flows + "/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // Both id and scope must match, so a flow of another scope answers 404.
    for (const auto& f : flows_)
      if (f.id == r.path_params.at("id") && f.scope == ScopeOf(r)) return Answer::Json(200, FlowRecord(f));
    return Answer::Json(404, R"({"errors":[{"message":"flow not found"}]})");
  });
  platform.AddHandler("POST", flows, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // The counter is raised first, so the first id is "f-new-1". Type and times keep the defaults
    // of Flow.
    Flow f{.scope = ScopeOf(r), .id = "f-new-" + std::to_string(++created_),
           .name = r.QueryParam("data_intg_flow_name").value_or("")};
    flows_.push_back(f);
    return Answer::Json(201, nlohmann::json{{"metadata", Meta(f)}, {"entity", {{"name", f.name}}}}.dump());
  });
  platform.AddHandler("DELETE", flows, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const std::string ids = r.QueryParam("id").value_or("");
    // With "a,b" the passes take "a" (from 0, comma 1) and "b" (from 2, comma 3), then from is 4
    // and the loop ends. The std::min turns npos into the end of the text; without it comma + 1
    // would wrap to 0 and the loop would never finish.
    for (size_t from = 0; from <= ids.size();) {
      const size_t comma = std::min(ids.find(',', from), ids.size());
      const std::string id = ids.substr(from, comma - from);
      std::erase_if(flows_, [&](const Flow& f) { return f.id == id && f.scope == ScopeOf(r); });
      from = comma + 1;
    }
    // Ids that match nothing are passed over, and the answer is still 204.
    return Answer::Text(204, "");
  });
  platform.AddHandler("POST", std::string(kV3) + "/vel_codegen/compile/{id}",
                      [this](const RecordedRequest& r) { return Compile(r); });
}

Answer FlowsStore::Compile(const RecordedRequest& r) {
  // fetch_add returns the old value, so the 1 adds this request itself.
  const int now = inside_.fetch_add(1) + 1;
  total_.fetch_add(1);
  // Raises peak_ to now unless it is already as high. A failed exchange reloads p: with now 3 and
  // p 2, another thread storing 4 makes p 4 and ends the loop.
  for (int p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
  }
  if (compile_delay_ms > 0) {
    // One generator per thread, so concurrent compiles share no random state and need no lock.
    thread_local std::mt19937 random(std::random_device{}());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, compile_delay_ms)(random)));
  }
  Answer a = compile ? compile(r)
                     : Answer::Json(200, R"({"type":"ok","message":{"flow_name":")" + r.path_params.at("id") + R"("}})");
  // Taken off after the delay and the callback, so both count as time in flight.
  inside_.fetch_sub(1);
  return a;
}

// Pages of "limit" from "start" (an offset); "next" links the following page.
Answer FlowsStore::List(const RecordedRequest& r, const std::vector<Flow>& items, const char* key) const {
  // The caller must hold mu_ when items is a member vector; List can't lock it itself because
  // std::mutex isn't recursive.
  const size_t limit = CountOf(r.QueryParam("limit"), 100);
  const size_t start = CountOf(r.QueryParam("start"), 0);
  std::vector<const Flow*> hits;
  for (const auto& f : items)
    if (f.scope == ScopeOf(r)) hits.push_back(&f);
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = start; i < hits.size() && i < start + limit; ++i)
    list.push_back({{"metadata", Meta(*hits[i])}, {"entity", {{"name", hits[i]->name}}}});
  // total_count is the number of matches in the scope, not the page length. With 250 matches,
  // limit 100 and start 200, the page holds 50 and has no "next", as 300 is past the end.
  nlohmann::json page = {{key, list}, {"total_count", hits.size()}, {"limit", limit}};
  if (start + limit < hits.size())
    page["next"] = {{"href", "https://127.0.0.1" + r.path + "?limit=" + std::to_string(limit) +
                                 "&start=" + std::to_string(start + limit)}};
  return Answer::Json(200, page.dump());
}

void FlowsStore::AddFlow(Flow flow) {
  std::lock_guard lk(mu_);
  flows_.push_back(std::move(flow));
}
void FlowsStore::AddAsset(Flow asset) {
  std::lock_guard lk(mu_);
  assets_.push_back(std::move(asset));
}
std::vector<FlowsStore::Flow> FlowsStore::Flows() const {
  std::lock_guard lk(mu_);
  return flows_;
}
void FlowsStore::Clear() {
  // Call this with no compile running: Compile reads compile and compile_delay_ms without mu_.
  // inside_ isn't reset, since it falls back to zero as compiles finish.
  std::lock_guard lk(mu_);
  flows_.clear();
  assets_.clear();
  created_ = 0;
  compile = nullptr;
  compile_delay_ms = 0;
  peak_ = 0;
  total_ = 0;
}

}  // namespace tessel::fake
