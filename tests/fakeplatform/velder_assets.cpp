/*
 * Serves subflows and table definitions through one shared set of list, read, create and delete
 * handlers. Install calls InstallKind once per kind, telling it which vector to work on and how
 * the kind differs. Entries pair a scope with a finished record, and the handlers compare that
 * scope with the request's, so an asset is not visible from another scope. One mutex guards both
 * vectors and the id counter.
 */
#include "fakeplatform/velder_assets.h"

#include <algorithm>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

constexpr std::string_view kV3 = "/data_intg/v3";

// Missing, empty or non-numeric text gives the default, and digits before other text count: "25x"
// gives 25.
size_t CountOf(const std::optional<std::string>& v, size_t def) {
  if (!v || v->empty()) return def;
  try {
    return static_cast<size_t>(std::stoul(*v));
  } catch (...) {
    return def;
  }
}

nlohmann::json Meta(const std::string& id, const std::string& name, const std::string& type,
                    const std::string& created, const std::string& accessed) {
  return {{"asset_id", id},
          {"asset_type", type},
          {"name", name},
          {"create_time", created},
          {"usage",
           {{"access_count", 1},
            {"last_access_time", accessed},
            {"last_accessor_id", "u-1"},
            {"last_modification_time", accessed},
            {"last_modifier_id", "u-1"}}}};
}

// The body becomes "attachments" beside a small entity, while in a table definition the body is
// the entity itself.
nlohmann::json SubflowRecord(const VelderAssetsStore::Item& s) {
  return {{"attachments", s.body},
          {"entity", {{"name", s.name}}},
          {"metadata", Meta(s.id, s.name, "data_intg_subflow", s.create_time, s.last_access)}};
}

nlohmann::json TabledefRecord(const VelderAssetsStore::Item& t) {
  return {{"entity", t.body}, {"metadata", Meta(t.id, t.name, "data_definition", t.create_time, t.last_access)}};
}

// Works on its own copy, so the stored record keeps its attachments for reads by id. Erasing a key
// that isn't there does nothing, which lets table definitions pass through unchanged.
nlohmann::json Listed(nlohmann::json record) {
  record.erase("attachments");
  return record;
}

}  // namespace

// The vector is passed as a pointer to member and resolved on this at each request. The handlers
// outlive this call, so they capture by value; list_key is kept as a bare pointer and needs a
// string that lives as long, such as a literal.
void VelderAssetsStore::InstallKind(Platform& platform, const std::string& path,
                                    std::vector<nlohmann::json> VelderAssetsStore::*items, const char* list_key,
                                    bool subflow) {
  platform.AddHandler("GET", path, [this, items, list_key, path](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const size_t limit = CountOf(r.QueryParam("limit"), 100);
    const size_t start = CountOf(r.QueryParam("start"), 0);
    // Pointers into the vector stay valid because the lock is held until the page is built.
    std::vector<const nlohmann::json*> hits;
    for (const auto& i : this->*items)
      if (i["scope"] == ScopeOf(r)) hits.push_back(&i["record"]);
    nlohmann::json list = nlohmann::json::array();
    // A listed entry, as a created one, carries no document.
    for (size_t i = start; i < hits.size() && i < start + limit; ++i) list.push_back(Listed(*hits[i]));
    nlohmann::json page = {{list_key, list}, {"total_count", hits.size()}, {"limit", limit}};
    if (start + limit < hits.size())
      page["next"] = {{"href", "https://127.0.0.1" + r.path + "?limit=" + std::to_string(limit) +
                                   "&start=" + std::to_string(start + limit)}};
    return Answer::Json(200, page.dump());
  });
  platform.AddHandler("GET", path + "/{id}", [this, items](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    for (const auto& i : this->*items)
      if (i["record"]["metadata"]["asset_id"] == r.path_params.at("id") && i["scope"] == ScopeOf(r))
        return Answer::Json(200, i["record"].dump());
    return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  });
  platform.AddHandler("POST", path, [this, items, subflow](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    // Both kinds draw on one counter, so a subflow and then a table definition get sf-new-1 and
    // td-new-2. A table definition refused below has already used its number.
    Item item{.scope = ScopeOf(r), .id = (subflow ? "sf-new-" : "td-new-") + std::to_string(++created_)};
    if (subflow) {
      // A subflow's name comes from the query, and a body without pipeline_flows still creates
      // one, with an empty document. A table definition takes its name from the metadata in its
      // body.
      item.name = r.QueryParam("data_intg_subflow_name").value_or("");
      if (body.is_object() && body.contains("pipeline_flows")) item.body = body["pipeline_flows"];
    } else {
      if (!body.is_object() || !body.contains("entity") || !body.contains("metadata"))
        return Answer::Json(400, R"({"errors":[{"message":"entity and metadata required"}]})");
      item.name = body["metadata"].value("name", "");
      item.body = body["entity"];
    }
    nlohmann::json record = subflow ? SubflowRecord(item) : TabledefRecord(item);
    (this->*items).push_back({{"scope", item.scope}, {"record", record}});
    return Answer::Json(201, Listed(record).dump());
  });
  platform.AddHandler("DELETE", path, [this, items](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const std::string ids = r.QueryParam("id").value_or("");
    // For "a,b" the rounds start at 0 and 2; the missing second comma is clamped to the size, 3,
    // so from becomes 4 and the loop ends.
    for (size_t from = 0; from <= ids.size();) {
      const size_t comma = std::min(ids.find(',', from), ids.size());
      const std::string id = ids.substr(from, comma - from);
      // Ids that are unknown or belong to another scope are passed over, and the answer is 204 all
      // the same.
      std::erase_if(this->*items, [&](const nlohmann::json& i) {
        return i["record"]["metadata"]["asset_id"] == id && i["scope"] == ScopeOf(r);
      });
      from = comma + 1;
    }
    return Answer::Text(204, "");
  });
}

void VelderAssetsStore::Install(Platform& platform) {
  InstallKind(platform, std::string(kV3) + "/data_intg_flows/subflows", &VelderAssetsStore::subflows_, "data_flows",
              true);
  InstallKind(platform, std::string(kV3) + "/table_definitions", &VelderAssetsStore::tabledefs_, "table_definitions",
              false);
}

// Ids are stored without a check for duplicates: a listing shows both entries, a read finds the
// first, and a delete removes both.
void VelderAssetsStore::AddSubflow(Item s) {
  std::lock_guard lk(mu_);
  subflows_.push_back({{"scope", s.scope}, {"record", SubflowRecord(s)}});
}

void VelderAssetsStore::AddTabledef(Item t) {
  std::lock_guard lk(mu_);
  tabledefs_.push_back({{"scope", t.scope}, {"record", TabledefRecord(t)}});
}

std::vector<nlohmann::json> VelderAssetsStore::Subflows() const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& s : subflows_) out.push_back(s["record"]);
  return out;
}

std::vector<nlohmann::json> VelderAssetsStore::Tabledefs() const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& t : tabledefs_) out.push_back(t["record"]);
  return out;
}

void VelderAssetsStore::Clear() {
  std::lock_guard lk(mu_);
  subflows_.clear();
  tabledefs_.clear();
  // Numbering starts again, so the next created asset ends in 1, as in a new store.
  created_ = 0;
}

}  // namespace tessel::fake
