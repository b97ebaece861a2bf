/*
 * Serves connections, parameter sets and data source types from memory, with paging, creation,
 * patching and deletion over HTTP and direct calls for tests to seed and read the same state. A
 * stored connection or parameter set is a JSON object with a "scope", matched against ScopeOf of
 * the request, and a "record", the part sent to clients. Data source types are plain names without
 * a scope. The handlers and the public calls lock mu_ themselves, while Find and Page rely on the
 * handler that calls them holding it.
 */
#include "fakeplatform/design_assets.h"

#include <algorithm>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

// Absent, empty and unparsable values all give the default: "abc" makes std::stoul throw, which is
// caught here.
size_t Count(const std::optional<std::string>& v, size_t def) {
  if (!v || v->empty()) return def;
  try {
    return static_cast<size_t>(std::stoul(*v));
  } catch (...) {
    return def;
  }
}

// A connection's usage times are date-times; a parameter set's are milliseconds, with its
// last update as text.
nlohmann::json Metadata(const std::string& id, const std::string& name, const std::string& last, bool set = false) {
  nlohmann::json usage = {{"access_count", 1}, {"last_accessor_id", "u-1"}};
  // For a parameter set the access time is a fixed number and the text in `last` becomes the
  // update time; for a connection `last` fills both the access and the modification time.
  if (set) {
    usage["last_access_time"] = 1764669600000;
    usage["last_updated_at"] = last;
  } else {
    usage["last_access_time"] = last;
    usage["last_modification_time"] = last;
    usage["last_modifier_id"] = "u-1";
  }
  return {{"asset_id", id}, {"name", name}, {"create_time", "2026-12-01T10:00:00Z"}, {"usage", usage}};
}

// One operation of a JSON patch on a connection's entity.
void Apply(nlohmann::json& entity, const nlohmann::json& op) {
  const std::string path = op.value("path", "");
  // A step without a value yields null, which is then what gets stored.
  const nlohmann::json value = op.contains("value") ? op["value"] : nlohmann::json();
  if (path == "/name") {
    entity["name"] = value;
  } else if (path == "/flags") {
    entity["flags"] = value;
  } else if (path.starts_with("/properties/")) {
    // A connection can be stored without properties, so the object is made on first use; an
    // explicit null is replaced too.
    if (!entity.contains("properties") || entity["properties"].is_null())
      entity["properties"] = nlohmann::json::object();
    // The prefix "/properties/" is 12 characters long, so "/properties/host" sets the key "host".
    // The rest is taken as one key, without splitting at further slashes.
    entity["properties"][path.substr(12)] = value;
  }
}

}  // namespace

void DesignAssetsStore::Install(Platform& platform) {
  platform.AddHandler("GET", "/v2/connections", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // Page reads conns_ while this handler's lock is held, so the list can't change between
    // counting and copying.
    return Page(r, conns_, "resources");
  });
  platform.AddHandler("GET", "/v2/connections/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    if (auto* c = Find(conns_, r)) return Answer::Json(200, (*c)["record"].dump());
    return Answer::Json(404, R"({"errors":[{"message":"connection not found"}]})");
  });
  platform.AddHandler("POST", "/v2/connections", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // With exceptions turned off, parse returns a discarded value for malformed JSON, which is
    // answered with 400 before an id is used up.
    nlohmann::json entity = nlohmann::json::parse(r.body, nullptr, false);
    if (entity.is_discarded()) return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
    // The counter is shared with parameter sets: a connection created first is "c-new-1", and a
    // parameter set created next is "ps-new-2".
    const std::string id = "c-new-" + std::to_string(++created_);
    nlohmann::json record = {{"entity", entity},
                             {"metadata", Metadata(id, entity.value("name", ""), "2026-12-02T10:00:00Z")}};
    // The new item takes its scope from the query of the creating request, so later lookups must
    // name the same one.
    conns_.push_back({{"scope", ScopeOf(r)}, {"record", record}});
    return Answer::Json(201, record.dump());
  });
  platform.AddHandler("PATCH", "/v2/connections/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    auto* c = Find(conns_, r);
    if (c == nullptr) return Answer::Json(404, R"({"errors":[{"message":"connection not found"}]})");
    nlohmann::json ops = nlohmann::json::parse(r.body, nullptr, false);
    // Also covers malformed JSON, since a discarded value is not an array.
    if (!ops.is_array()) return Answer::Json(400, R"({"errors":[{"message":"bad patch"}]})");
    for (const auto& op : ops) Apply((*c)["record"]["entity"], op);
    // Answers with the entity alone, unlike the GET and POST handlers, which send the whole
    // record.
    return Answer::Json(200, (*c)["record"]["entity"].dump());
  });
  platform.AddHandler("DELETE", "/v2/connections/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    auto* c = Find(conns_, r);
    if (c == nullptr) return Answer::Json(404, R"({"errors":[{"message":"connection not found"}]})");
    // Find returned a pointer into the vector, so subtracting the start of its storage gives the
    // index to erase. The pointer must not be used afterwards.
    conns_.erase(conns_.begin() + (c - conns_.data()));
    return Answer::Text(204, "");
  });
  platform.AddHandler("GET", "/v2/datasource_types", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const size_t offset = Count(r.QueryParam("offset"), 0), limit = Count(r.QueryParam("limit"), 100);
    nlohmann::json list = nlohmann::json::array();
    // With 250 types, offset=200 and limit=100 list entries 200 to 249; there is no next link,
    // because 300 < 250 is false.
    for (size_t i = offset; i < types_.size() && i < offset + limit; ++i)
      list.push_back({{"entity", {{"name", types_[i]}, {"label", types_[i]}}},
                      {"metadata", {{"asset_id", "dst-" + types_[i]}}}});
    nlohmann::json page = {{"resources", list}, {"total_count", types_.size()}, {"offset", offset}};
    if (offset + limit < types_.size())
      page["next"] = {{"href", "https://127.0.0.1/v2/datasource_types?offset=" + std::to_string(offset + limit) +
                                   "&limit=" + std::to_string(limit)}};
    return Answer::Json(200, page.dump());
  });

  platform.AddHandler("GET", "/v2/parameter_sets", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    return Page(r, sets_, "parameter_sets");
  });
  platform.AddHandler("GET", "/v2/parameter_sets/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    if (auto* s = Find(sets_, r)) return Answer::Json(200, (*s)["record"].dump());
    return Answer::Json(404, R"({"errors":[{"message":"parameter set not found"}]})");
  });
  platform.AddHandler("POST", "/v2/parameter_sets", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    // Checking for an object first matters, as a body that parses to an array or a number has no
    // "parameter_set" to look up.
    if (!body.is_object() || !body.contains("parameter_set"))
      return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
    const std::string id = "ps-new-" + std::to_string(++created_);
    const nlohmann::json object = body["parameter_set"];
    // The object is nested under entity.parameter_set, the location that the patch paths of the
    // PATCH handler refer to.
    nlohmann::json record = {{"entity", {{"parameter_set", object}}},
                             {"metadata", Metadata(id, object.value("name", ""), "2026-12-02T10:00:00Z", true)}};
    sets_.push_back({{"scope", ScopeOf(r)}, {"record", record}});
    return Answer::Json(201, record.dump());
  });
  platform.AddHandler("PATCH", "/v2/parameter_sets/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    auto* s = Find(sets_, r);
    if (s == nullptr) return Answer::Json(404, R"({"errors":[{"message":"parameter set not found"}]})");
    nlohmann::json ops = nlohmann::json::parse(r.body, nullptr, false);
    if (!ops.is_array()) return Answer::Json(400, R"({"errors":[{"message":"bad patch"}]})");
    // Steps run in order on the stored record, so when one is refused, those before it stay
    // applied. Replacing the whole parameter set also copies its name into the metadata, which
    // keeps the two in agreement. Steps with other paths are passed over.
    for (const auto& op : ops) {
      if (op.value("path", "") == "/entity/parameter_set") {
        (*s)["record"]["entity"]["parameter_set"] = op["value"];
        (*s)["record"]["metadata"]["name"] = op["value"].value("name", "");
      } else if (op.value("path", "").starts_with("/entity/parameter_set/value_sets")) {
        // A value set's step is applied as a JSON patch; a position off the list is refused. The
        // list replaced whole may be absent before.
        nlohmann::json step = op;
        // A JSON patch "replace" fails when its target is missing, while "add" on an object member
        // creates or overwrites it. Only the path of the whole list is converted; a step on one
        // position keeps its strict meaning.
        if (step.value("op", "") == "replace" && step["path"] == "/entity/parameter_set/value_sets") step["op"] = "add";
        try {
          (*s)["record"] = (*s)["record"].patch(nlohmann::json::array({step}));
        } catch (const nlohmann::json::exception& e) {
          // patch() returns a new document and throws before the assignment, so the refused step
          // leaves the record as it was.
          return Answer::Json(400, nlohmann::json{{"errors", {{{"message", e.what()}}}}}.dump());
        }
      }
    }
    return Answer::Json(200, (*s)["record"].dump());
  });
  platform.AddHandler("DELETE", "/v2/parameter_sets", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const std::string ids = r.QueryParam("id").value_or("");
    // Walks a comma-separated list. For "a,b" it takes "a" from 0 and "b" from 2, then from
    // becomes 4, past the size of 3, and the loop ends. The min turns the npos of the last item
    // into the end of the string.
    for (size_t from = 0; from <= ids.size();) {
      const size_t comma = std::min(ids.find(',', from), ids.size());
      const std::string id = ids.substr(from, comma - from);
      // Ids that match nothing in this scope are ignored, and the answer is 204 either way.
      std::erase_if(sets_, [&](const nlohmann::json& s) {
        return s["record"]["metadata"]["asset_id"] == id && s["scope"] == ScopeOf(r);
      });
      from = comma + 1;
    }
    return Answer::Text(204, "");
  });
}

// Matches both id and scope, so an item requested under another scope is reported as not found.
// The pointer leads into the vector itself, which lets handlers edit the item in place; it holds
// only until the vector grows or shrinks.
nlohmann::json* DesignAssetsStore::Find(std::vector<nlohmann::json>& items, const RecordedRequest& r) {
  for (auto& i : items)
    if (i["record"]["metadata"]["asset_id"] == r.path_params.at("id") && i["scope"] == ScopeOf(r)) return &i;
  return nullptr;
}

// Pages of "limit" from "start" (an offset); "next" links the following page.
Answer DesignAssetsStore::Page(const RecordedRequest& r, const std::vector<nlohmann::json>& items,
                               const char* key) const {
  const size_t limit = Count(r.QueryParam("limit"), 100), start = Count(r.QueryParam("start"), 0);
  // Filtering by scope comes before paging, so start and total_count refer to this scope's items
  // alone. Pointers avoid copying records that fall outside the page.
  std::vector<const nlohmann::json*> hits;
  for (const auto& i : items)
    if (i["scope"] == ScopeOf(r)) hits.push_back(&i);
  nlohmann::json list = nlohmann::json::array();
  // With 5 hits, limit=2 and start=2 give items 2 and 3 and a next start of 4; start=4 gives the
  // last item and no next link.
  for (size_t i = start; i < hits.size() && i < start + limit; ++i) list.push_back((*hits[i])["record"]);
  nlohmann::json page = {{key, list}, {"total_count", hits.size()}, {"limit", limit}};
  if (start + limit < hits.size())
    page["next"] = {{"href", "https://127.0.0.1" + r.path + "?limit=" + std::to_string(limit) +
                                 "&start=" + std::to_string(start + limit)}};
  return Answer::Json(200, page.dump());
}

void DesignAssetsStore::AddConnection(Item c) {
  std::lock_guard lk(mu_);
  nlohmann::json entity = {{"name", c.name}, {"datasource_type", "dst-MySQL"}};
  // Without a body the properties key is left out altogether rather than stored as null.
  if (!c.body.is_null()) entity["properties"] = c.body;
  conns_.push_back({{"scope", c.scope},
                    {"record", {{"entity", entity}, {"metadata", Metadata(c.id, c.name, c.last_access)}}}});
}

void DesignAssetsStore::AddParamset(Item p) {
  std::lock_guard lk(mu_);
  // A body that is not an array becomes an empty parameter list, so "parameters" is always an
  // array here.
  nlohmann::json object = {
      {"name", p.name}, {"description", "d"}, {"parameters", p.body.is_array() ? p.body : nlohmann::json::array()}};
  // Left out when not given, so tests can have a parameter set with no value_sets key.
  if (!p.value_sets.is_null()) object["value_sets"] = p.value_sets;
  nlohmann::json record = {{"entity", {{"parameter_set", object}}},
                           {"metadata", Metadata(p.id, p.name, p.last_access, true)}};
  sets_.push_back({{"scope", p.scope}, {"record", record}});
}

void DesignAssetsStore::SetTypes(std::vector<std::string> names) {
  std::lock_guard lk(mu_);
  types_ = std::move(names);
}

// Returns copies of the records without their scopes, so items of different scopes appear together
// in insertion order.
std::vector<nlohmann::json> DesignAssetsStore::Connections() const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& c : conns_) out.push_back(c["record"]);
  return out;
}

std::vector<nlohmann::json> DesignAssetsStore::Paramsets() const {
  std::lock_guard lk(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& s : sets_) out.push_back(s["record"]);
  return out;
}

void DesignAssetsStore::Clear() {
  std::lock_guard lk(mu_);
  conns_.clear();
  sets_.clear();
  types_.clear();
  // Restarting the counter makes the ids of created items predictable again after a reset.
  created_ = 0;
}

}  // namespace tessel::fake
