/*
 * Answers list, read and create requests for two kinds of JSON resource held in memory, and delete
 * and patch requests for environments. Install binds each route to a lambda over this store;
 * handlers lock mu_ and scan a vector in insertion order. Each entry keeps scope, type and id
 * beside the resource text, so matching needs no parsing. An id counts only together with the
 * scope ScopeOf takes from the request, so a resource asked for in another scope is answered 404.
 * Both kinds draw new ids from one counter.
 */
#include "fakeplatform/environments.h"

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kNotFound = R"({"trace":"t-2","errors":[{"code":"not_found","message":"Environment not found."}]})";

// With exceptions off, malformed text parses to a discarded value, which is not an object, so it
// yields an empty id instead of throwing.
std::string IdOf(const std::string& resource) {
  auto j = OJson::parse(resource, nullptr, false);
  if (!j.is_object() || !j.contains("metadata")) return "";
  return j["metadata"].value("asset_id", "");
}

// Texts are parsed again so they nest as objects, not quoted strings. This parse throws, so every
// stored resource must be valid JSON.
std::string Listing(const std::vector<std::string>& resources) {
  OJson list = OJson::array();
  for (const auto& r : resources) list.push_back(OJson::parse(r));
  return OJson{{"total_results", list.size()}, {"resources", list}}.dump();
}

}  // namespace

// The ordered JSON type keeps members as written here; environment must be valid JSON text, or
// parse throws.
std::string EnvironmentsStore::EnvResource(const std::string& id, const std::string& name,
                                           const std::string& environment) {
  return OJson{{"metadata", {{"asset_id", id}, {"name", name}}},
               {"entity", {{"environment", OJson::parse(environment)}}}}
      .dump();
}

std::string EnvironmentsStore::HwResource(const std::string& id, const std::string& name,
                                          const std::string& definition, const std::string& created_at) {
  return OJson{{"metadata", {{"asset_id", id}, {"name", name}, {"created_at", created_at}}},
               {"entity", {{"hardware_specification", OJson::parse(definition)}}}}
      .dump();
}

void EnvironmentsStore::Install(Platform& platform) {
  platform.AddHandler("GET", "/v2/environments", [this](const RecordedRequest& r) { return ListEnvs(r); });
  platform.AddHandler("POST", "/v2/environments", [this](const RecordedRequest& r) { return CreateEnv(r); });
  platform.AddHandler("GET", "/v2/environments/{id}", [this](const RecordedRequest& r) {
    // Read takes no lock of its own, so the lambda must hold mu_ while it scans.
    std::lock_guard lk(mu_);
    return Read(r, envs_, "id");
  });
  platform.AddHandler("DELETE", "/v2/environments/{id}", [this](const RecordedRequest& r) { return DeleteEnv(r); });
  platform.AddHandler("PATCH", "/v2/environments/{id}", [this](const RecordedRequest& r) { return PatchEnv(r); });
  platform.AddHandler("GET", "/v2/hardware_specifications", [this](const RecordedRequest& r) { return ListHws(r); });
  platform.AddHandler("POST", "/v2/hardware_specifications", [this](const RecordedRequest& r) { return CreateHws(r); });
  platform.AddHandler("GET", "/v2/hardware_specifications/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lk(mu_);
    return Read(r, hws_, "id");
  });
}

void EnvironmentsStore::AddEnvironment(const std::string& scope, const std::string& type, std::string resource) {
  std::lock_guard lk(mu_);
  // Taken while resource still holds its text, which the next line moves away.
  const std::string id = IdOf(resource);
  envs_.push_back({scope, type, id, std::move(resource)});
}

void EnvironmentsStore::AddHardwareSpecification(const std::string& scope, std::string resource) {
  std::lock_guard lk(mu_);
  const std::string id = IdOf(resource);
  // The type stays empty because ListHws selects by scope alone.
  hws_.push_back({scope, "", id, std::move(resource)});
}

void EnvironmentsStore::Clear() {
  std::lock_guard lk(mu_);
  envs_.clear();
  hws_.clear();
  // Ids start over too: the next environment created is env-new-1 again.
  created_ = 0;
}

std::optional<std::string> EnvironmentsStore::Environment(const std::string& id) const {
  std::lock_guard lk(mu_);
  for (const auto& e : envs_)
    if (e.id == id) return e.resource;
  return std::nullopt;
}

size_t EnvironmentsStore::environments() const {
  std::lock_guard lk(mu_);
  return envs_.size();
}

size_t EnvironmentsStore::hardware_specifications() const {
  std::lock_guard lk(mu_);
  return hws_.size();
}

Answer EnvironmentsStore::ListEnvs(const RecordedRequest& r) const {
  const auto types = r.QueryParam("types");
  std::lock_guard lk(mu_);
  std::vector<std::string> hits;
  // Without a types parameter the scope alone decides; with one, its whole value must equal the
  // entry's type.
  for (const auto& e : envs_)
    if (e.scope == ScopeOf(r) && (!types || e.type == *types)) hits.push_back(e.resource);
  return Answer::Json(200, Listing(hits));
}

Answer EnvironmentsStore::ListHws(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> hits;
  for (const auto& e : hws_)
    if (e.scope == ScopeOf(r)) hits.push_back(e.resource);
  return Answer::Json(200, Listing(hits));
}

// param must be the name in braces of the route's path, since at() throws on a missing key.
Answer EnvironmentsStore::Read(const RecordedRequest& r, const std::vector<Entry>& from, const std::string& param) const {
  for (const auto& e : from)
    if (e.id == r.path_params.at(param) && e.scope == ScopeOf(r)) return Answer::Json(200, e.resource);
  return Answer::Json(404, kNotFound);
}

// The created environment holds the body's members under entity.environment.
Answer EnvironmentsStore::CreateEnv(const RecordedRequest& r) {
  auto body = OJson::parse(r.decoded_body, nullptr, false);
  if (!body.is_object() || !body.contains("name")) return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
  std::lock_guard lk(mu_);
  // The counter is shared: an environment created first is env-new-1, a hardware specification
  // after it hw-new-2.
  const std::string id = "env-new-" + std::to_string(++created_);
  const std::string resource =
      OJson{{"metadata", {{"asset_id", id}, {"name", body["name"]}}}, {"entity", {{"environment", body}}}}.dump();
  // The type comes from the body, so a later listing by types finds the new entry; without one it
  // is empty.
  envs_.push_back({ScopeOf(r), body.value("type", ""), id, resource});
  return Answer::Json(201, resource);
}

Answer EnvironmentsStore::CreateHws(const RecordedRequest& r) {
  auto body = OJson::parse(r.decoded_body, nullptr, false);
  if (!body.is_object() || !body.contains("name")) return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
  std::lock_guard lk(mu_);
  const std::string id = "hw-new-" + std::to_string(++created_);
  // Only these three members are carried over, and others are dropped; with none present the
  // definition is an empty object.
  OJson definition = OJson::object();
  for (const char* part : {"velder", "nodes", "spark"})
    if (body.contains(part)) definition[part] = body[part];
  const std::string resource = OJson{{"metadata", {{"asset_id", id}, {"name", body["name"]}}},
                                     {"entity", {{"hardware_specification", definition}}}}
                                   .dump();
  hws_.push_back({ScopeOf(r), "", id, resource});
  return Answer::Json(201, resource);
}

Answer EnvironmentsStore::DeleteEnv(const RecordedRequest& r) {
  std::lock_guard lk(mu_);
  for (auto it = envs_.begin(); it != envs_.end(); ++it)
    if (it->id == r.path_params.at("id") && it->scope == ScopeOf(r)) {
      // Erasing invalidates the iterator, so the loop must end here.
      envs_.erase(it);
      return Answer::Text(204, "");
    }
  return Answer::Json(404, kNotFound);
}

// Each body key is a JSON pointer whose value replaces what it points at.
Answer EnvironmentsStore::PatchEnv(const RecordedRequest& r) {
  auto body = OJson::parse(r.decoded_body, nullptr, false);
  if (!body.is_object()) return Answer::Json(400, R"({"errors":[{"message":"bad body"}]})");
  std::lock_guard lk(mu_);
  for (auto& e : envs_) {
    if (e.id != r.path_params.at("id") || e.scope != ScopeOf(r)) continue;
    // Edits go to a parsed copy, and the text is replaced only at the end, so a malformed pointer
    // that throws leaves the stored resource as it was.
    auto resource = OJson::parse(e.resource);
    // A key "/entity/environment/x" with value 5 sets x inside entity.environment, adding x if it
    // is absent.
    for (auto& [pointer, value] : body.items()) resource[OJson::json_pointer(pointer)] = value;
    e.resource = resource.dump();
    return Answer::Json(200, e.resource);
  }
  return Answer::Json(404, kNotFound);
}

}  // namespace tessel::fake
