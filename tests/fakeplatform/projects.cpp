#include "fakeplatform/projects.h"

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kProjectNotFound = R"({"code":404,"error":"Not Found","reason":"project not found","message":"Project not found."})";

OJson ParsedProject(const std::string& text) { return OJson::parse(text, nullptr, false); }

std::string GuidOf(const OJson& p) {
  if (!p.is_object() || !p.contains("metadata") || !p["metadata"].is_object()) return "";
  const auto& guid = p["metadata"].value("guid", OJson());
  return guid.is_string() ? guid.get<std::string>() : "";
}

}  // namespace

std::string ProjectsStore::Resource(const std::string& guid, const std::string& name) {
  return OJson{{"metadata",
                {{"guid", guid}, {"url", "/v2/projects/" + guid}, {"created_at", "2026-12-01T10:00:00.000Z"},
                 {"updated_at", "2026-12-02T10:00:00.000Z"}}},
               {"entity", {{"name", name}, {"description", "a project"}, {"public", false}}}}
      .dump();
}

void ProjectsStore::Install(Platform& platform) {
  platform.AddHandler("GET", "/v2/projects/{project_id}", [this](const RecordedRequest& r) { return Read(r); });
  platform.AddHandler("POST", "/transactional/v2/projects", [this](const RecordedRequest& r) { return Create(r); });
  platform.AddHandler("DELETE", "/transactional/v2/projects/{project_id}",
                      [this](const RecordedRequest& r) { return Remove(r); });
}

void ProjectsStore::Add(std::string resource) {
  std::lock_guard lk(mu_);
  projects_.push_back(std::move(resource));
}

void ProjectsStore::Add(const std::string& guid, const std::string& name) { Add(Resource(guid, name)); }

void ProjectsStore::Clear() {
  std::lock_guard lk(mu_);
  projects_.clear();
}

size_t ProjectsStore::size() const {
  std::lock_guard lk(mu_);
  return projects_.size();
}

Answer ProjectsStore::Read(const RecordedRequest& r) const {
  const std::string guid = PercentDecode(r.path_params.at("project_id"));
  std::lock_guard lk(mu_);
  for (const auto& p : projects_)
    if (GuidOf(ParsedProject(p)) == guid) return Answer::Json(200, p);
  return Answer::Json(404, kProjectNotFound);
}

Answer ProjectsStore::Create(const RecordedRequest& r) {
  OJson body = ParsedProject(r.decoded_body);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
    return Answer::Json(400, R"({"code":400,"error":"Bad Request","message":"name is required"})");
  std::lock_guard lk(mu_);
  const std::string guid = "p-new-" + std::to_string(++created_);
  projects_.push_back(Resource(guid, body["name"].get<std::string>()));
  return Answer::Json(201, OJson{{"location", "/v2/projects/" + guid}}.dump());
}

Answer ProjectsStore::Remove(const RecordedRequest& r) {
  const std::string guid = PercentDecode(r.path_params.at("project_id"));
  std::lock_guard lk(mu_);
  for (auto it = projects_.begin(); it != projects_.end(); ++it) {
    if (GuidOf(ParsedProject(*it)) != guid) continue;
    projects_.erase(it);
    return Answer{204, {}, ""};
  }
  return Answer::Json(404, kProjectNotFound);
}

}  // namespace tessel::fake
