/*
 * Plays a /v2/spaces REST service over a vector of JSON texts. Install binds the routes to List,
 * Read, Create and Remove, which share that vector with the test-side Add, Find, Clear and size
 * under one mutex. Lookups parse the texts again each time, so Read returns exactly the text that
 * was added, and a malformed resource can be stored without breaking the search for others.
 */
#include "fakeplatform/spaces.h"

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kNotFound =
    R"({"trace":"t-1","errors":[{"code":"not_found","message":"Space not found."}],"status_code":404})";
constexpr std::string_view kTokenPrefix = "tok-";

// The false turns exceptions off: bad text gives a discarded value, for which is_object() is
// false, and the callers test that. The ordered type keeps members in the order they were written.
OJson Parsed(const std::string& text) { return OJson::parse(text, nullptr, false); }

std::string IdOf(const OJson& space) {
  // Each level is checked before it is indexed, because operator[] on a const object must not be
  // given a missing key. A missing or non-string id ends as "".
  if (!space.is_object() || !space.contains("metadata") || !space["metadata"].is_object()) return "";
  const auto& id = space["metadata"].value("id", OJson());
  return id.is_string() ? id.get<std::string>() : "";
}

std::string NameOf(const OJson& space) {
  if (!space.is_object() || !space.contains("entity") || !space["entity"].is_object()) return "";
  const auto& name = space["entity"].value("name", OJson());
  return name.is_string() ? name.get<std::string>() : "";
}

// The limit as sent: a whole or a real number; anything else the default.
size_t LimitOf(const RecordedRequest& r, size_t def) {
  auto v = r.QueryParam("limit");
  if (!v || v->empty()) return def;
  try {
    const double d = std::stod(*v);
    // The fraction is cut off and trailing text ignored: "2.5" gives 2 and "10abc" gives 10.
    // "0.5", "0" and negative numbers fall back to the default, so a page holds at least one
    // space.
    return d >= 1 ? static_cast<size_t>(d) : def;
  } catch (...) {
    return def;
  }
}

}  // namespace

std::string SpacesStore::Resource(const std::string& id, const std::string& name) {
  OJson space = {{"metadata",
                  {{"id", id}, {"url", "/v2/spaces/" + id}, {"creator_id", "1000331001"},
                   {"created_at", "2026-12-03T09:00:00.000Z"}, {"updated_at", "2026-12-05T09:00:00.000Z"}}},
                 {"entity",
                  {{"name", name}, {"scope", {{"bss_account_id", "999"}}}, {"stage", {{"production", false}}},
                   {"status", {{"state", "active"}}}}}};
  return space.dump();
}

void SpacesStore::Install(Platform& platform) {
  platform.AddHandler("GET", "/v2/spaces", [this](const RecordedRequest& r) { return List(r); });
  platform.AddHandler("POST", "/v2/spaces", [this](const RecordedRequest& r) { return Create(r); });
  platform.AddHandler("GET", "/v2/spaces/{space_id}", [this](const RecordedRequest& r) { return Read(r); });
  platform.AddHandler("DELETE", "/v2/spaces/{space_id}", [this](const RecordedRequest& r) { return Remove(r); });
}

void SpacesStore::Add(std::string resource) {
  std::lock_guard lk(mu_);
  spaces_.push_back(std::move(resource));
}

// Takes no lock itself: the overload it calls locks mu_, which is not recursive.
void SpacesStore::Add(const std::string& id, const std::string& name) { Add(Resource(id, name)); }

void SpacesStore::Clear() {
  std::lock_guard lk(mu_);
  spaces_.clear();
}

std::optional<std::string> SpacesStore::Find(const std::string& id) const {
  std::lock_guard lk(mu_);
  for (const auto& s : spaces_)
    if (IdOf(Parsed(s)) == id) return s;
  return std::nullopt;
}

size_t SpacesStore::size() const {
  std::lock_guard lk(mu_);
  return spaces_.size();
}

Answer SpacesStore::List(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  OJson resources = OJson::array();
  const auto name = r.QueryParam("name");
  if (name && !name->empty()) {
    // A name filter skips paging: all matches come back at once, limit and start are ignored, and
    // total_count counts the matches alone.
    for (const auto& s : spaces_) {
      OJson space = Parsed(s);
      if (NameOf(space) == *name) resources.push_back(std::move(space));
    }
    return Answer::Json(200, OJson{{"total_count", resources.size()}, {"resources", resources}}.dump());
  }
  const size_t limit = LimitOf(r, default_limit);
  size_t from = 0;
  // The token carries the index of the page's first space. A start without the prefix is ignored
  // and the listing begins at 0.
  if (auto start = r.QueryParam("start"); start && start->starts_with(kTokenPrefix))
    from = std::stoul(start->substr(kTokenPrefix.size()));
  for (size_t i = from; i < spaces_.size() && i < from + limit; ++i) resources.push_back(Parsed(spaces_[i]));
  OJson page = {{"first", {{"href", "/v2/spaces?limit=" + std::to_string(limit)}}},
                {"limit", limit},
                {"total_count", spaces_.size()},
                {"resources", resources}};
  // With 5 spaces and a limit of 2, the pages start at 0, tok-2 and tok-4; the last has no next,
  // since 4 + 2 is not below 5. A listing that ends exactly on a page boundary gets no empty extra
  // page.
  if (from + limit < spaces_.size())
    page["next"] = {{"href", "/v2/spaces?limit=" + std::to_string(limit) + "&start=" + std::string(kTokenPrefix) +
                                 std::to_string(from + limit)}};
  return Answer::Json(200, page.dump());
}

Answer SpacesStore::Read(const RecordedRequest& r) const {
  const std::string id = PercentDecode(r.path_params.at("space_id"));
  std::lock_guard lk(mu_);
  for (const auto& s : spaces_)
    if (IdOf(Parsed(s)) == id) return Answer::Json(200, s);
  return Answer::Json(404, kNotFound);
}

Answer SpacesStore::Create(const RecordedRequest& r) {
  OJson body = Parsed(r.decoded_body);
  // A body that isn't JSON fails is_object() and is refused here too, before an id is used up.
  if (!body.is_object() || !body.contains("name")) return Answer::Json(400, R"({"errors":[{"message":"name is required"}]})");
  std::lock_guard lk(mu_);
  // Clear leaves the counter alone, so an id made here is not handed out again by the same store.
  const std::string id = "s-new-" + std::to_string(++created_);
  OJson entity = {{"name", body["name"]}};
  if (body.contains("description")) entity["description"] = body["description"];
  entity["scope"] = {{"bss_account_id", "999"}};
  entity["stage"] = body.contains("stage") ? body["stage"] : OJson{{"production", false}};
  // Nothing in this class moves the state on, so later reads keep showing "preparing", whereas
  // Resource makes spaces that are "active" from the start.
  entity["status"] = {{"state", "preparing"}};
  OJson space = {{"metadata",
                  {{"id", id}, {"url", "/v2/spaces/" + id}, {"creator_id", "1000331001"},
                   {"created_at", "2026-12-06T09:00:00.000Z"}}},
                 {"entity", entity}};
  spaces_.push_back(space.dump());
  return Answer::Json(202, space.dump());
}

Answer SpacesStore::Remove(const RecordedRequest& r) {
  const std::string id = PercentDecode(r.path_params.at("space_id"));
  std::lock_guard lk(mu_);
  for (auto it = spaces_.begin(); it != spaces_.end(); ++it) {
    if (IdOf(Parsed(*it)) != id) continue;
    // The erase invalidates the iterator, so the loop must end here. If an id was added twice,
    // only the first entry goes.
    spaces_.erase(it);
    return Answer{202, {}, ""};
  }
  return Answer::Json(404, kNotFound);
}

}  // namespace tessel::fake
