/*
 * Answers list, read and upload requests for files kept in memory, which tests can also seed and
 * inspect directly through Put and Get. Both sides meet in files_, a map from scope to path to
 * bytes guarded by mu_, so an upload over HTTP shows up in Get and a Put shows up in the listing.
 * ScopeOf builds the outer key from the query, which keeps equal paths in different scopes apart.
 * Paths in the route are percent-decoded before lookup, while Put and Get take them already plain.
 */
#include "fakeplatform/asset_files.h"

#include <nlohmann/json.hpp>

namespace tessel::fake {
namespace {

constexpr const char* kNotLocated =
    R"({"code":404,"error":"Not Found","message":"not found","reason":"File or directory could not be located"})";

nlohmann::json Entry(const std::string& path, const std::string& data) {
  return {{"path", path}, {"size", data.size()}, {"type", "file"}, {"etag", "e-" + std::to_string(data.size())},
          {"last_modified", "2026-12-01T10:00:00Z"}, {"mime_type", "application/octet-stream"}};
}

size_t Number(const std::optional<std::string>& v, size_t def) {
  // An absent parameter and an empty one ("limit=") both give the default.
  if (!v || v->empty()) return def;
  return static_cast<size_t>(std::stoul(*v));
}

}  // namespace

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign: "a%2Fb" becomes "a/b", while a trailing "%2" is
    // copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ScopeOf(const RecordedRequest& r) {
  for (const char* key : {"project_id", "space_id", "catalog_id"})
    if (auto v = r.QueryParam(key)) return std::string(key) + "=" + *v;
  return "";
}

void AssetFilesStore::Install(Platform& platform) {
  platform.AddHandler("GET", "/v2/asset_files", [this](const RecordedRequest& r) { return List(r); });
  platform.AddHandler("GET", "/v2/asset_files/{path}", [this](const RecordedRequest& r) { return Read(r); });
  platform.AddHandler("PUT", "/v2/asset_files/{path}", [this](const RecordedRequest& r) { return Write(r); });
}

void AssetFilesStore::Put(const std::string& scope, const std::string& path, std::string data) {
  std::lock_guard lk(mu_);
  files_[scope][path] = std::move(data);
}

// Returns a copy, so the result stays valid after the lock is released and the file is overwritten
// or cleared.
std::optional<std::string> AssetFilesStore::Get(const std::string& scope, const std::string& path) const {
  std::lock_guard lk(mu_);
  auto s = files_.find(scope);
  if (s == files_.end()) return std::nullopt;
  auto f = s->second.find(path);
  if (f == s->second.end()) return std::nullopt;
  return f->second;
}

void AssetFilesStore::Clear() {
  std::lock_guard lk(mu_);
  files_.clear();
}

Answer AssetFilesStore::List(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  const size_t limit = Number(r.QueryParam("limit"), default_limit);
  const size_t offset = Number(r.QueryParam("offset"), 0);
  nlohmann::json resources = nlohmann::json::array();
  size_t total = 0;
  if (auto s = files_.find(ScopeOf(r)); s != files_.end()) {
    // The total covers the whole scope, not just the page. The map is ordered by path, so pages
    // stay consistent between requests. With 5 files, limit=2 and offset=2 give entries 2 and 3
    // and a next offset of 4; offset=4 gives the last entry and no next, since 6 < 5 is false.
    total = s->second.size();
    size_t i = 0;
    for (const auto& [path, data] : s->second) {
      if (i >= offset && i < offset + limit) resources.push_back(Entry(path, data));
      ++i;
    }
  }
  nlohmann::json page = {{"resources", resources}, {"total_count", total}, {"limit", limit}, {"offset", offset}};
  if (offset + limit < total)
    page["next"] = {{"href", "/v2/asset_files?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset + limit)}};
  return Answer::Json(200, page.dump());
}

Answer AssetFilesStore::Read(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  const std::string path = PercentDecode(r.path_params.at("path"));
  auto s = files_.find(ScopeOf(r));
  if (r.QueryParam("flat") == std::optional<std::string>("true")) {
    nlohmann::json resources = nlohmann::json::array();
    // The added slash keeps "a" from matching "ab/x"; the root takes an empty prefix, which every
    // path starts with.
    const std::string below = path == "/" ? "" : path + "/";
    if (s != files_.end())
      for (const auto& [p, data] : s->second)
        if (p.starts_with(below)) resources.push_back(Entry(p, data));
    // Folders exist only as prefixes of stored paths, so one without files counts as not found.
    if (resources.empty()) return Answer::Json(404, kNotLocated);
    return Answer::Json(200, nlohmann::json{{"resources", resources}, {"total_count", resources.size()}}.dump());
  }
  if (s == files_.end() || !s->second.contains(path)) return Answer::Json(404, kNotLocated);
  const std::string& data = s->second.at(path);
  return Answer{200, {{"Content-Type", "application/octet-stream"}, {"X-Asset-Files-Size", std::to_string(data.size())}}, data};
}

Answer AssetFilesStore::Write(const RecordedRequest& r) {
  const std::string path = PercentDecode(r.path_params.at("path"));
  const MultipartPart* file = nullptr;
  // The loop runs to the end, so the last part named "file" wins.
  for (const auto& p : r.parts)
    if (p.name == "file") file = &p;
  if (file == nullptr) return Answer::Json(400, R"({"message":"no file part"})");
  std::lock_guard lk(mu_);
  auto& scope = files_[ScopeOf(r)];
  // Only an explicit "false" protects an existing file; without the parameter an upload replaces
  // it.
  if (r.QueryParam("override") == std::optional<std::string>("false") && scope.contains(path))
    return Answer::Json(409, R"({"message":"the file exists"})");
  scope[path] = file->data;
  return Answer::Json(201, "{}");
}

}  // namespace tessel::fake
