#pragma once
// Resource paths (oriel://{context}/{scope type}/{scope id}/{resource type}/{resource id},
// optionally /files/{path} and a query, or shorter relative forms), the scopes that complete
// them, and the pipeline parameter type hints that say how to read one.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "sdk/common/orielpath/url.h"

namespace tessel::sdk::common::orielpath {

// Package tables, constant data (a start builds none of them). A table of pairs maps the first
// of each to the second.
using TablePair = std::pair<std::string_view, std::string_view>;
inline constexpr std::array<std::string_view, 3> AllowedScopes = {"projects", "spaces", "catalogs"};
inline constexpr std::array<TablePair, 3> ScopeTypes = {
    {{"project", "projects"}, {"space", "spaces"}, {"catalog", "catalogs"}}};
inline constexpr std::array<std::string_view, 2> AllowedResources = {"assets", "deployments"};
inline constexpr std::array<TablePair, 2> ResourceTypes = {{{"asset", "assets"}, {"deployment", "deployments"}}};
inline constexpr std::array<TablePair, 7> SpecialAssetTypes = {{
    {"job", "jobs"},
    {"job_run", "job_runs"},
    {"notebook", "notebooks"},
    {"connection", "connections"},
    {"environment", "environments"},
    {"hardware_specification", "hardware_specifications"},
    {"software_specification", "software_specifications"},
}};
// "jobs" -> "job", ...
inline constexpr std::array<TablePair, 7> SpecialAssetResourceTypes = [] {
  std::array<TablePair, 7> inverse{};
  for (size_t i = 0; i < SpecialAssetTypes.size(); ++i)
    inverse[i] = {SpecialAssetTypes[i].second, SpecialAssetTypes[i].first};
  return inverse;
}();
inline constexpr std::string_view FileSegment = "files";
inline constexpr std::string_view MntsSegment = "mnts";

struct OrielPipelineParamTypeHints;
struct OrielScope;

struct Query {
  std::optional<orielpath::Url> URL;  // never written as JSON
  std::string Context;
  std::string Name;
  std::string AssetType;
  std::string DeploymentType;
  std::string Revision;
  std::vector<std::string> Tags;
  std::string DatasourceType;

  // name=, asset_type=, deployment_type=, tags=, rev=, datasource_type=, each when set.
  std::string String() const;
};

struct Segment {
  std::string ID;
  std::string Type;
  std::string Path;  // canonical path, filled by Resolve
};

struct File {
  std::string Path;
  bool Mounted = false;  // Path is then absolute and begins with /mnts
};

struct OrielPath {
  orielpath::Query Query;
  Segment Scope;
  Segment Resource;
  orielpath::File File;
  std::shared_ptr<const OrielPipelineParamTypeHints> TypeHints;

  // Fills Scope.Path, Resource.Path and, when missing, Query.URL. Fails with a
  // NotApplicableResourceError or NotResolvedOrielPathError and then changes nothing.
  Status Resolve();
  // Applies the hints (a list's item hints, else the hints' own path parameters), then Resolve.
  Status ResolveWithTypeHints(std::shared_ptr<const OrielPipelineParamTypeHints> hints);

  bool IsEmpty() const;
  bool IsUnresolved() const;
  std::string String() const;
  bool Equal(const OrielPath& other) const;

  // A scope with an id sets the scope type and id (project, then space, then catalog).
  // The canonical paths are not recomputed.
  void SetScope(const OrielScope* scope);
  void SetScopeIfEmpty(const OrielScope* scope);
};

Result<OrielPath> ParseOrielPath(std::string_view text);

// {"query": ..., "scope": ..., "resource": ..., "file": ..., "TypeHints": ...}
json::Value ToJson(const OrielPath& path);

// Error details; each error's message is its Text().
struct InvalidOrielPathError : ErrorDetail {
  std::string Path;  // the text given to the parser
  Error Err;         // the cause
  std::string Text() const;
};

struct NotResolvedOrielPathError : ErrorDetail {
  OrielPath Path;
  std::string Text() const;
};

struct NotApplicableResourceError : ErrorDetail {
  OrielPath Path;
  std::string Text() const;
};

struct OrielScope {
  std::string SpaceID;
  std::string ProjectID;
  std::string CatalogID;

  // "space-id", "project-id" or "catalog-id"; other keys are ignored.
  void Set(std::string_view key, std::string value);
  const std::string* GetProjectID() const;
  const std::string* GetSpaceID() const;
  const std::string* GetCatalogID() const;
  bool IsEmpty() const;
  bool IsProjectOrSpace() const;
  std::string String() const;
  // A new path holding the scope, resolved (resolution errors dropped).
  orielpath::OrielPath OrielPath() const;
  bool Equal(const OrielScope& other) const;
};

// A missing scope counts as empty.
bool IsEmpty(const OrielScope* scope);
bool IsProjectOrSpace(const OrielScope* scope);

json::Value ToJson(const OrielScope& scope);
Result<OrielScope> OrielScopeFromJson(const json::Value& v);

struct OrielPathTypeParams {
  std::string PathType;  // "scope" or "resource" are acted upon
  std::string ScopeType;
  std::string ResourceType;
  std::string AssetType;
  std::string DeploymentType;
  std::string DatasourceType;  // carried, not applied
};

struct OrielPipelineParamListType;
struct OrielPipelineParamUnionType;

struct OrielPipelineParamTypeHints {
  std::optional<OrielPathTypeParams> OrielPath;
  std::shared_ptr<const OrielPipelineParamListType> List;
  std::shared_ptr<const OrielPipelineParamUnionType> Union;
  std::optional<std::string> BasicType;

  bool IsOrielPath() const { return OrielPath.has_value(); }
  bool IsList() const { return List != nullptr; }
  bool IsUnion() const { return Union != nullptr; }
  bool IsBasic() const { return BasicType.has_value(); }

  // A hint with a basic type is its name as a JSON string; any other is an object with
  // "OrielPath", "List" and "Union", each left out when none.
  json::Value ToJson() const;
  std::string MarshalJSON() const;
  // A string sets BasicType alone; anything else replaces OrielPath, List and Union alone.
  Status ReadJson(const json::Value& v);
  Status UnmarshalJSON(std::string_view text);
};

struct OrielPipelineParamListType {
  OrielPipelineParamTypeHints Items;
};

struct OrielPipelineParamUnionType {
  std::vector<OrielPipelineParamTypeHints> Types;
};

}  // namespace tessel::sdk::common::orielpath
