/*
 * Serves typed assets from one vector in memory: paged listing, single record, export bytes,
 * attachment bytes, creation and deletion by ids. Install registers the handlers, which capture
 * this, so the store has to outlive the requests. Each handler holds mu_ until its answer is
 * built, which keeps pointers into items_ valid meanwhile. Records are built by GenericRecord, so
 * listing, reading and creating show an asset in the same form, except that the listing drops
 * attachments.
 */
#include "fakeplatform/generic_assets.h"

#include <algorithm>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

// FlowsStore registers its own GET listing on this same path.
constexpr std::string_view kGenericAssets = "/data_intg/v3/assets";

// Falls back to def on missing, empty or non-numeric text, so a bad limit or start is not an
// error.
size_t GenericCountOf(const std::optional<std::string>& v, size_t def) {
  if (!v || v->empty()) return def;
  try {
    return static_cast<size_t>(std::stoul(*v));
  } catch (...) {
    return def;
  }
}

// Builds the full record from the item alone; last_access serves as both the access and the
// modification time.
nlohmann::json GenericRecord(const GenericAssetsStore::Item& a) {
  nlohmann::json meta = {{"asset_id", a.id},
                         {"asset_type", a.type},
                         {"name", a.name},
                         {"create_time", "2026-12-01T10:00:00Z"},
                         {"usage", {{"last_access_time", a.last_access}, {"last_modification_time", a.last_access}}}};
  // An unset description or tags leaves the key out instead of writing null, so clients can be
  // tried with records that lack it.
  if (a.description) meta["description"] = *a.description;
  if (a.tags) meta["tags"] = *a.tags;
  nlohmann::json record = {{"entity", a.entity}, {"metadata", meta}};
  if (!a.attachments.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& at : a.attachments) {
      // Just the id and the optional name are listed; the bytes come from the attachments route.
      nlohmann::json one = {{"id", at.id}};
      if (at.name) one["name"] = *at.name;
      list.push_back(one);
    }
    record["attachments"] = list;
  }
  return record;
}

// An id as one path segment: its "/" escaped.
std::string EscapedSegment(const std::string& id) {
  std::string out;
  // "a/b" becomes "a%2Fb". Other characters pass unchanged, "%" included.
  for (char c : id) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

}  // namespace

// Call with mu_ held and use the result before releasing it: the pointer goes into items_, and
// adding or erasing items can invalidate it. Returns null when no item has both the id and the
// scope.
const GenericAssetsStore::Item* GenericAssetsStore::Find(const RecordedRequest& r) const {
  for (const auto& a : items_)
    if (a.id == r.path_params.at("id") && a.scope == ScopeOf(r)) return &a;
  return nullptr;
}

void GenericAssetsStore::Install(Platform& platform) {
  const std::string base(kGenericAssets);
  platform.AddHandler("GET", base, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const size_t limit = GenericCountOf(r.QueryParam("limit"), 100), start = GenericCountOf(r.QueryParam("start"), 0);
    const std::string type = r.QueryParam("asset_type").value_or("");
    // Filtering comes before paging, so start and total_count refer to the matches and not to
    // positions in items_.
    std::vector<const Item*> hits;
    for (const auto& a : items_)
      if (a.scope == ScopeOf(r) && a.type == type) hits.push_back(&a);
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = start; i < hits.size() && i < start + limit; ++i) {
      nlohmann::json rec = GenericRecord(*hits[i]);
      // The listing omits attachments; a client reads the single record to learn their ids.
      rec.erase("attachments");
      list.push_back(rec);
    }
    nlohmann::json page = {{"assets", list}, {"total_count", hits.size()}, {"limit", limit}};
    // With 5 matches and limit 2, start 0 links to start 2 and start 2 to start 4; the page at 4
    // has no "next" because 6 is past the end.
    if (start + limit < hits.size())
      page["next"] = {{"href", "https://127.0.0.1" + r.path + "?limit=" + std::to_string(limit) +
                                   "&start=" + std::to_string(start + limit)}};
    return Answer::Json(200, page.dump());
  });
  platform.AddHandler("GET", base + "/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const Item* a = Find(r);
    return a ? Answer::Json(200, GenericRecord(*a).dump()) : Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  });
  platform.AddHandler("GET", base + "/{id}/export", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const Item* a = Find(r);
    if (!a) return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
    Answer out = Answer::Text(200, a->export_bytes);
    // The assignment replaces whatever headers Answer::Text set.
    out.headers = {{"Content-Type", "application/zip"}};
    return out;
  });
  platform.AddHandler("GET", base + "/{id}/attachments/{aid}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // An attachment is asked for with project_id always; a space scope adds space_id.
    for (const auto& a : items_) {
      // The search goes on after an item without the wanted attachment, since another scope may
      // hold an item with the same id.
      if (a.id != r.path_params.at("id")) continue;
      for (const auto& at : a.attachments)
        if (EscapedSegment(at.id) == r.path_params.at("aid")) {
          Answer out = Answer::Text(200, at.bytes);
          out.headers = {{"Content-Type", "application/octet-stream"}};
          return out;
        }
    }
    return Answer::Json(404, R"({"errors":[{"message":"attachment not found"}]})");
  });
  platform.AddHandler("POST", base, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    // With exceptions turned off, malformed text gives a discarded value, which fails is_object
    // below and ends in the 400 answer.
    const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    // The order matters: contains guards the lookup, because operator[] on a const object requires
    // the key to exist.
    if (!body.is_object() || !body.contains("entity") || !body["entity"].is_string())
      return Answer::Json(400, R"({"errors":[{"message":"entity must be a string"}]})");
    Item item{.scope = ScopeOf(r), .id = "new-" + std::to_string(++created_), .name = body.value("name", ""),
              .type = body.value("asset_type", "")};
    // The entity arrives as JSON text inside a string and is stored parsed, so the text {"a":1} is
    // read back as an object.
    item.entity = nlohmann::json::parse(body["entity"].get<std::string>(), nullptr, false);
    items_.push_back(item);
    return Answer::Json(201, GenericRecord(item).dump());
  });
  platform.AddHandler("DELETE", base, [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    const std::string ids = r.QueryParam("asset_ids").value_or("");
    // The last id has no comma after it, so npos is cut to the text's length; from then passes the
    // end and stops the loop. An empty list makes one pass with an empty id.
    for (size_t from = 0; from <= ids.size();) {
      const size_t comma = std::min(ids.find(',', from), ids.size());
      const std::string id = ids.substr(from, comma - from);
      // Items with the same id in another scope stay.
      std::erase_if(items_, [&](const Item& a) { return a.id == id && a.scope == ScopeOf(r); });
      from = comma + 1;
    }
    return Answer::Text(204, "");
  });
}

void GenericAssetsStore::Add(Item item) {
  std::lock_guard lk(mu_);
  items_.push_back(std::move(item));
}

// Returns a copy of the ids across all scopes, in order of insertion.
std::vector<std::string> GenericAssetsStore::Ids() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& a : items_) out.push_back(a.id);
  return out;
}

void GenericAssetsStore::Clear() {
  std::lock_guard lk(mu_);
  items_.clear();
  // Ids of created assets start again at "new-1".
  created_ = 0;
}

}  // namespace tessel::fake
