// JSON forms of paths, scopes and type hints.
#include <fmt/format.h>

#include "sdk/common/orielpath/orielpath.h"

namespace tessel::sdk::common::orielpath {
namespace {

void AppendIfSet(json::Object& o, const char* key, const std::string& value) {
  if (!value.empty()) o.Append(key, value);
}

json::Value SegmentJson(const Segment& s) {
  json::Object o;
  o.Append("id", s.ID);
  o.Append("type", s.Type);
  AppendIfSet(o, "path", s.Path);
  return o;
}

std::unexpected<Error> TypeError(std::string_view what, const json::Value& v) {
  return Fail(fmt::format("json: cannot unmarshal {} into {}", v.TypeName(), what));
}

Status ReadString(const json::Object& o, std::string_view key, std::string_view owner, std::string& out) {
  const json::Value* v = o.Find(key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_string()) return TypeError(fmt::format("{}.{} of type string", owner, key), *v);
  out = v->as_string();
  return Ok();
}

Result<OrielPathTypeParams> ReadParams(const json::Value& v) {
  if (!v.is_object()) return TypeError("OrielPathTypeParams", v);
  OrielPathTypeParams p;
  const auto& o = v.as_object();
  constexpr std::string_view kOwner = "OrielPathTypeParams";
  for (auto [key, field] : {std::pair{"path_type", &p.PathType}, std::pair{"scope_type", &p.ScopeType},
                            std::pair{"resource_type", &p.ResourceType}, std::pair{"asset_type", &p.AssetType},
                            std::pair{"deployment_type", &p.DeploymentType},
                            std::pair{"datasource_type", &p.DatasourceType}}) {
    if (auto st = ReadString(o, key, kOwner, *field); !st) return std::unexpected(st.error());
  }
  return p;
}

Result<OrielPipelineParamTypeHints> ReadHint(const json::Value& v) {
  OrielPipelineParamTypeHints h;
  if (auto st = h.ReadJson(v); !st) return std::unexpected(st.error());
  return h;
}

}  // namespace

json::Value ToJson(const OrielPath& p) {
  json::Object query;
  query.Append("context", p.Query.Context);
  AppendIfSet(query, "name", p.Query.Name);
  AppendIfSet(query, "asset_type", p.Query.AssetType);
  AppendIfSet(query, "deployment_type", p.Query.DeploymentType);
  AppendIfSet(query, "rev", p.Query.Revision);
  if (!p.Query.Tags.empty()) {
    json::Array tags;
    for (const auto& t : p.Query.Tags) tags.emplace_back(t);
    query.Append("tags", std::move(tags));
  }
  AppendIfSet(query, "datasource_type", p.Query.DatasourceType);

  json::Object file;
  AppendIfSet(file, "path", p.File.Path);
  if (p.File.Mounted) file.Append("mounted", true);

  json::Object o;
  o.Append("query", std::move(query));
  o.Append("scope", SegmentJson(p.Scope));
  o.Append("resource", SegmentJson(p.Resource));
  o.Append("file", std::move(file));
  o.Append("TypeHints", p.TypeHints ? p.TypeHints->ToJson() : json::Value());
  return o;
}

json::Value ToJson(const OrielScope& s) {
  json::Object o;
  AppendIfSet(o, "space_id", s.SpaceID);
  AppendIfSet(o, "project_id", s.ProjectID);
  AppendIfSet(o, "catalog_id", s.CatalogID);
  return o;
}

Result<OrielScope> OrielScopeFromJson(const json::Value& v) {
  if (!v.is_object()) return TypeError("OrielScope", v);
  OrielScope s;
  const auto& o = v.as_object();
  for (auto [key, field] : {std::pair{"space_id", &s.SpaceID}, std::pair{"project_id", &s.ProjectID},
                            std::pair{"catalog_id", &s.CatalogID}}) {
    if (auto st = ReadString(o, key, "OrielScope", *field); !st) return std::unexpected(st.error());
  }
  return s;
}

json::Value OrielPipelineParamTypeHints::ToJson() const {
  if (BasicType) return *BasicType;
  json::Object o;
  if (OrielPath) {
    json::Object params;
    AppendIfSet(params, "path_type", OrielPath->PathType);
    AppendIfSet(params, "scope_type", OrielPath->ScopeType);
    AppendIfSet(params, "resource_type", OrielPath->ResourceType);
    AppendIfSet(params, "asset_type", OrielPath->AssetType);
    AppendIfSet(params, "deployment_type", OrielPath->DeploymentType);
    AppendIfSet(params, "datasource_type", OrielPath->DatasourceType);
    o.Append("OrielPath", std::move(params));
  }
  if (List) o.Append("List", json::Object{{"items", List->Items.ToJson()}});
  if (Union) {
    json::Object u;
    if (!Union->Types.empty()) {
      json::Array types;
      for (const auto& t : Union->Types) types.push_back(t.ToJson());
      u.Append("types", std::move(types));
    }
    o.Append("Union", std::move(u));
  }
  return o;
}

std::string OrielPipelineParamTypeHints::MarshalJSON() const { return json::ToCompact(ToJson()); }

Status OrielPipelineParamTypeHints::ReadJson(const json::Value& v) {
  if (v.is_string()) {
    BasicType = v.as_string();
    return Ok();
  }
  if (!v.is_object() && !v.is_null()) return TypeError("OrielPipelineParamTypeHints", v);

  // Read everything first so that a failure leaves the hint as it was.
  std::optional<OrielPathTypeParams> path;
  std::shared_ptr<const OrielPipelineParamListType> list;
  std::shared_ptr<const OrielPipelineParamUnionType> union_type;
  if (v.is_object()) {
    if (const auto* p = v.Find("OrielPath"); p && !p->is_null()) {
      auto params = ReadParams(*p);
      if (!params) return std::unexpected(params.error());
      path = std::move(*params);
    }
    if (const auto* l = v.Find("List"); l && !l->is_null()) {
      if (!l->is_object()) return TypeError("OrielPipelineParamListType", *l);
      auto item = std::make_shared<OrielPipelineParamListType>();
      if (const auto* items = l->Find("items"); items && !items->is_null()) {
        auto h = ReadHint(*items);
        if (!h) return std::unexpected(h.error());
        item->Items = std::move(*h);
      }
      list = std::move(item);
    }
    if (const auto* u = v.Find("Union"); u && !u->is_null()) {
      if (!u->is_object()) return TypeError("OrielPipelineParamUnionType", *u);
      auto ut = std::make_shared<OrielPipelineParamUnionType>();
      if (const auto* types = u->Find("types"); types && !types->is_null()) {
        if (!types->is_array()) return TypeError("OrielPipelineParamUnionType.types of type array", *types);
        for (const auto& t : types->as_array()) {
          auto h = ReadHint(t);
          if (!h) return std::unexpected(h.error());
          ut->Types.push_back(std::move(*h));
        }
      }
      union_type = std::move(ut);
    }
  }
  OrielPath = std::move(path);
  List = std::move(list);
  Union = std::move(union_type);
  return Ok();
}

Status OrielPipelineParamTypeHints::UnmarshalJSON(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  return ReadJson(*v);
}

}  // namespace tessel::sdk::common::orielpath
