/*
 * Serves the lookup listings from vectors that keep the order of adding. Each request first passes
 * the before_answer hook; then a handler locks mu_, picks the matching items (projects are not
 * filtered) and builds its JSON while still holding the lock. The paged listings use plain offsets
 * as positions, so the store keeps no state between one page and the next. The page cap and the
 * hook are read without the lock, so change them only while no request is running.
 */
#include "fakeplatform/lookup_store.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

// Reads a paging number; missing, empty, non-numeric or too large text gives def. Parsing stops at
// the first non-digit, so "12x" gives 12.
size_t CountOf(const std::optional<std::string>& v, size_t def) {
  if (!v || v->empty()) return def;
  try {
    return static_cast<size_t>(std::stoul(*v));
  } catch (...) {
    return def;
  }
}

std::string Folded(std::string s) {
  // tolower needs a value in the range of unsigned char; a negative char passed straight in would
  // be undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The query's term: a quoted phrase unquoted, "*:*" and the empty query match everything.
std::string QueryTerm(std::string q) {
  if (q == "*:*" || q == "\\*") return "";  // both ask for everything
  if (q.size() >= 2 && q.front() == '"' && q.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
      // The backslash is dropped and the character after it kept, so the phrase "a\"b" becomes
      // a"b. The bound keeps the closing quote out: a backslash right before it stays as text.
      if (q[i] == '\\' && i + 2 < q.size()) ++i;
      out += q[i];
    }
    return out;
  }
  return q;
}

nlohmann::json AssetMeta(const LookupStore::Item& a) {
  return {{"name", a.name},           {"asset_id", a.id},        {"asset_type", a.type},
          {"created_at", a.created_at}, {"asset_category", "USER"}, {"origin_country", "us"},
          {"usage", {{"last_updated_at", a.updated_at}}}};
}

// The caller must hold mu_. When types is set, an item's type must equal it as a whole, so it is
// one value and not a list; nullopt turns the type filter off.
nlohmann::json ListedResources(const std::vector<LookupStore::Item>& items, const std::string& scope,
                         const std::optional<std::string>& types) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : items) {
    if (e.scope != scope || (types && e.type != *types)) continue;
    out.push_back({{"metadata", {{"asset_id", e.id}, {"name", e.name}}}, {"entity", nlohmann::json::object()}});
  }
  return out;
}

}  // namespace

// The hook runs before the answer method takes mu_, so it may itself add or clear items without a
// deadlock. It is looked up on each request, so a test can also set it after Install.
Handler LookupStore::Hooked(Answer (LookupStore::*answer)(const RecordedRequest&) const) {
  return [this, answer](const RecordedRequest& r) {
    if (before_answer) before_answer(r);
    return (this->*answer)(r);
  };
}

void LookupStore::Install(Platform& platform) {
  platform.AddHandler("POST", "/v2/asset_types/{type}/search", Hooked(&LookupStore::Search));
  platform.AddHandler("GET", "/v2/assets/{id}", Hooked(&LookupStore::ReadAsset));
  // DeleteAsset changes the store and is not const, so it does not fit Hooked's parameter; the
  // lambda runs the hook in the same place.
  platform.AddHandler("DELETE", "/v2/assets/{id}", [this](const RecordedRequest& r) {
    if (before_answer) before_answer(r);
    return DeleteAsset(r);
  });
  platform.AddHandler("GET", "/v2/environments", Hooked(&LookupStore::Environments));
  platform.AddHandler("GET", "/v2/hardware_specifications", Hooked(&LookupStore::HardwareSpecifications));
  platform.AddHandler("GET", "/v2/asset_exports", Hooked(&LookupStore::Exports));
  platform.AddHandler("GET", "/v2/projects", Hooked(&LookupStore::Projects));
}

void LookupStore::AddAsset(Item item) {
  std::lock_guard lk(mu_);
  assets_.push_back(std::move(item));
}
void LookupStore::AddEnvironment(Item item) {
  std::lock_guard lk(mu_);
  environments_.push_back(std::move(item));
}
void LookupStore::AddHardwareSpecification(Item item) {
  std::lock_guard lk(mu_);
  hardware_.push_back(std::move(item));
}
void LookupStore::AddExport(Item item) {
  std::lock_guard lk(mu_);
  exports_.push_back(std::move(item));
}
void LookupStore::AddProject(std::string guid, std::string name) {
  std::lock_guard lk(mu_);
  // The fields not named here keep Item's defaults: an empty type and the fixed timestamps.
  projects_.push_back({.scope = "", .id = std::move(guid), .name = std::move(name)});
}

// Empties the lists under one lock, so no request sees some cleared and others not; the page cap
// and the hook stay as set.
void LookupStore::Clear() {
  std::lock_guard lk(mu_);
  assets_.clear();
  environments_.clear();
  hardware_.clear();
  exports_.clear();
  projects_.clear();
}

// Assets of the type in the scope whose name holds the query's term (letter case ignored), in
// the order added; the bookmark is the offset of the next page.
Answer LookupStore::Search(const RecordedRequest& r) const {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is not
  // an object and so gets the 400.
  auto body = nlohmann::json::parse(r.decoded_body, nullptr, false);
  if (!body.is_object() || !body.contains("query")) return Answer::Json(400, R"({"message":"no query"})");
  const std::string term = Folded(QueryTerm(body.value("query", "")));
  // The smaller of the limit asked for (200 if none) and the cap: asking for 5000 under the
  // default cap gives 1000.
  const size_t limit = std::min<size_t>(body.value("limit", 200), catalog_page_cap);
  size_t offset = CountOf(body.value("bookmark", ""), 0);
  std::lock_guard lk(mu_);
  // These pointers into assets_ hold only while mu_ is locked, so the page is built before the
  // lock goes. An empty term is found in every name, which is how a query for everything works.
  std::vector<const Item*> hits;
  for (const auto& a : assets_)
    if (a.type == r.path_params.at("type") && a.scope == ScopeOf(r) && Folded(a.name).find(term) != std::string::npos)
      hits.push_back(&a);
  nlohmann::json results = nlohmann::json::array();
  for (size_t i = offset; i < hits.size() && i < offset + limit; ++i)
    results.push_back({{"href", "/v2/assets/" + hits[i]->id}, {"metadata", AssetMeta(*hits[i])}});
  nlohmann::json page = {{"total_rows", hits.size()}, {"results", results}};
  // With 5 hits and limit 2, the bookmarks are "2" and then "4"; at offset 4 the test 4 + 2 < 5
  // fails, and the missing "next" ends the listing.
  if (offset + limit < hits.size())
    page["next"] = {{"bookmark", std::to_string(offset + limit)}, {"limit", limit}, {"query", body["query"]}};
  return Answer::Json(200, page.dump());
}

// An id stored under another scope gets the same 404 as an unknown one.
Answer LookupStore::ReadAsset(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  for (const auto& a : assets_)
    if (a.id == r.path_params.at("id") && a.scope == ScopeOf(r))
      return Answer::Json(200, nlohmann::json{{"metadata", AssetMeta(a)}, {"entity", nlohmann::json::object()},
                                              {"attachments", nlohmann::json::array()}}
                                   .dump());
  return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
}

Answer LookupStore::DeleteAsset(const RecordedRequest& r) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(assets_.begin(), assets_.end(),
                         [&](const Item& a) { return a.id == r.path_params.at("id") && a.scope == ScopeOf(r); });
  if (it == assets_.end()) return Answer::Json(404, R"({"errors":[{"message":"asset not found"}]})");
  // Erasing keeps the order of the remaining assets, which Search pages by.
  assets_.erase(it);
  return Answer::Text(204, "");
}

Answer LookupStore::Environments(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  // This listing is not paged, so total_results is the full number of matches.
  auto resources = ListedResources(environments_, ScopeOf(r), r.QueryParam("types"));
  return Answer::Json(200, nlohmann::json{{"resources", resources}, {"total_results", resources.size()}}.dump());
}

Answer LookupStore::HardwareSpecifications(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  auto resources = ListedResources(hardware_, ScopeOf(r), std::nullopt);
  return Answer::Json(200, nlohmann::json{{"resources", resources}, {"total_results", resources.size()}}.dump());
}

// Exports in pages of "limit" from "start" (an offset); "next" links the following page.
Answer LookupStore::Exports(const RecordedRequest& r) const {
  const size_t limit = CountOf(r.QueryParam("limit"), 100);
  const size_t start = CountOf(r.QueryParam("start"), 0);
  std::lock_guard lk(mu_);
  // An export listing names its scope by the first non-empty scope key.
  std::string scope;
  // project_id is tried first and the scope.empty() test keeps it, so a space_id beside it is
  // ignored. With neither, scope stays empty and matches just the exports stored with an empty
  // scope.
  for (const char* key : {"project_id", "space_id"})
    if (auto v = r.QueryParam(key); v && !v->empty() && scope.empty()) scope = std::string(key) + "=" + *v;
  std::vector<const Item*> hits;
  for (const auto& e : exports_)
    if (e.scope == scope) hits.push_back(&e);
  nlohmann::json resources = nlohmann::json::array();
  for (size_t i = start; i < hits.size() && i < start + limit; ++i)
    resources.push_back({{"metadata",
                          {{"id", hits[i]->id}, {"name", hits[i]->name}, {"created_at", hits[i]->created_at},
                           {"creator_id", "u-1"}}},
                         {"entity", nlohmann::json::object()}});
  nlohmann::json page = {{"resources", resources}, {"total_count", hits.size()}, {"limit", limit}};
  // With 250 exports and limit 100, the pages at 0 and 100 link to start=100 and start=200; at 200
  // the test 300 < 250 fails and the link is left out.
  if (start + limit < hits.size())
    page["next"] = {{"href", "https://127.0.0.1/v2/asset_exports?limit=" + std::to_string(limit) +
                                 "&start=" + std::to_string(start + limit)}};
  return Answer::Json(200, page.dump());
}

// Projects in pages of "limit" from "skip"; "total_results" counts the page's projects.
Answer LookupStore::Projects(const RecordedRequest& r) const {
  const size_t limit = CountOf(r.QueryParam("limit"), 100);
  const size_t skip = CountOf(r.QueryParam("skip"), 0);
  std::lock_guard lk(mu_);
  nlohmann::json resources = nlohmann::json::array();
  for (size_t i = skip; i < projects_.size() && i < skip + limit; ++i)
    resources.push_back({{"metadata",
                          {{"guid", projects_[i].id}, {"created_at", projects_[i].created_at},
                           {"updated_at", projects_[i].updated_at}}},
                         {"entity", {{"name", projects_[i].name}}}});
  // With 3 projects and limit 2, total_results is 2 at skip 0, 1 at skip 2 and 0 at skip 4. There
  // is no next link, so a caller learns of the end from a short or empty page.
  return Answer::Json(200, nlohmann::json{{"resources", resources}, {"total_results", resources.size()}}.dump());
}

}  // namespace tessel::fake
