#include "plugin/commands/veljob/frame/catalog.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "sdk/tovrinv2/query.h"
#include "utils/lookup.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace tov = sdk::tovrinv2;
using utils::Page;
using utils::PageToken;
using utils::TokenRule;

tov::SearchNewAssetV2Options SearchOptions(std::string_view project_id, std::string_view space_id,
                                           std::string_view query, std::string_view asset_type,
                                           std::string_view sort) {
  tov::SearchNewAssetV2Options o;
  SetScope(o, project_id, space_id);
  o.TypeName = std::string(asset_type);
  o.Query = std::string(query);
  if (!sort.empty()) o.Sort = std::string(sort);
  return o;
}

template <class T>
std::string TextOr(const std::optional<T>& v) {
  return v ? *v : std::string();
}

std::string TimeText(const std::optional<lib::datetime::DateTime>& t) { return utils::ptrValue(t); }

}  // namespace

namespace {

// Every page of a catalog search; `lookup`: the pages as a lookup by name takes them
// (utils::LookupPage). What it holds counts against `budget` too, when given.
Gathered<tov::CatalogSearchResult> SearchPages(const ContextPtr& ctx, std::string_view project_id,
                                               std::string_view space_id, std::string_view query,
                                               std::string_view asset_type, std::string_view sort, bool lookup,
                                               core::WalkBudget* budget = nullptr) {
  Gathered<tov::CatalogSearchResult> out;
  auto list = [&](const PageToken& token) {
    tov::SearchNewAssetV2Options o = SearchOptions(project_id, space_id, query, asset_type, sort);
    o.Limit = kCatalogPageSize;
    o.Bookmark = token.text;
    auto page = utils::PageOf<tov::CatalogSearchResult>(
        Tovrin()->SearchNewAssetV2WithContext(ctx, &o), &tov::CatalogSearchResults::Results,
        [](const tov::CatalogSearchResults& l, utils::PageLinks& links) {
          if (l.Next) links.next_bookmark = TextOr(l.Next->Bookmark);
        });
    return lookup ? utils::LookupPage(std::move(page)) : page;
  };
  // Every result is held: the walk bounds them in entries and bytes.
  auto visit = [&](const Page<tov::CatalogSearchResult>& page) {
    out.list.insert(out.list.end(), page.entries.begin(), page.entries.end());
    return utils::Visited{.entries = static_cast<int64_t>(page.entries.size()), .bytes = utils::TextSize(page.entries)};
  };
  out.error = utils::Walk<tov::CatalogSearchResult>(TokenRule::kCatalogBookmark, list, visit, {.budget = budget}).error;
  return out;
}

}  // namespace

Gathered<tov::CatalogSearchResult> searchObjects(const ContextPtr& ctx, std::string_view project_id,
                                                 std::string_view space_id, std::string_view query,
                                                 std::string_view asset_type, std::string_view sort,
                                                 core::WalkBudget* budget) {
  return SearchPages(ctx, project_id, space_id, query, asset_type, sort, false, budget);
}

Gathered<OrielObject> searchAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                  std::string_view query, std::string_view asset_type) {
  Gathered<OrielObject> out;
  auto found = searchObjects(ctx, project_id, space_id, query, asset_type, "");
  if (found.error) {
    out.error = std::move(found.error);
    return out;
  }
  for (const auto& r : found.list) {
    OrielObject o;
    if (r.Metadata) {
      o.Name = TextOr(r.Metadata->Name);
      o.ID = TextOr(r.Metadata->AssetID);
      o.CreatedAt = TimeText(r.Metadata->CreatedAt);
      o.UpdatedAt = o.CreatedAt;  // search results carry no update time
    }
    out.list.push_back(std::move(o));
  }
  return out;
}

Gathered<OrielObject> searchRaw(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                std::string_view query, std::string_view asset_type, std::string_view sort,
                                const std::shared_ptr<core::Authenticator>& authenticator) {
  Gathered<OrielObject> out;
  TextMap scope;
  if (!project_id.empty())
    scope["project_id"] = std::string(project_id);
  else
    scope["space_id"] = std::string(space_id);
  RawRequest request =
      getBuilder("POST", {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, scope,
                 fmt::format("/v2/asset_types/{}/search", asset_type));
  if (request.error) {
    out.error = Error(fmt::format("Error building request {}", request.error->message()));
    return out;
  }
  auto list = [&](const PageToken& token) {
    Page<TovrinResources> page;
    json::Object body{{"query", json::Value(std::string(query))},
                      {"bookmark", json::Value(token.text)},
                      {"limit", json::Value(kCatalogPageSize)},
                      {"sort", json::Value(std::string(sort))}};
    if (auto st = request.builder.SetBodyContentJSON(json::Value(std::move(body))); !st) {
      page.error = Error(fmt::format("Error building request {}", st.error().message()));
      return page;
    }
    RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
    if (answer.error) {
      page.error = Error(fmt::format("Error searching resources {}", answer.error->message()));
      return page;
    }
    SearchResults results;
    auto parsed = ParseAnswer(answer.body);
    Status decoded = parsed ? lib::model::DecodeFields(SearchResults::Info(), &*parsed, &results)
                            : Status(std::unexpected(parsed.error()));
    if (!decoded) {
      page.error = Error(fmt::format("Error reading resources {}", decoded.error().message()));
      return page;
    }
    if (results.Resources) page.entries = std::move(*results.Resources);
    page.links.bookmark = TextOr(results.Bookmark);
    if (results.Next) page.links.next_bookmark = results.Next->Bookmark;
    return page;
  };
  auto visit = [&](const Page<TovrinResources>& page) {
    for (const TovrinResources& r : page.entries) {
      OrielObject o;
      if (r.Metadata) {
        const TovrinMetadata& m = *r.Metadata;
        o.Name = TextOr(m.Name);
        o.ID = TextOr(m.AssetID);
        if (m.CreatedAt) o.CreatedAt = utils::FormatRFC3339Nano(*m.CreatedAt);
        if (m.Usage && m.Usage->LastUpdatedAt) o.UpdatedAt = utils::FormatRFC3339Nano(*m.Usage->LastUpdatedAt);
      }
      out.list.push_back(std::move(o));
    }
    return utils::Visited{.entries = static_cast<int64_t>(page.entries.size()), .bytes = utils::TextSize(page.entries)};
  };
  out.error = utils::Walk<TovrinResources>(TokenRule::kCatalogBookmark, list, visit).error;
  return out;
}

Gathered<tov::CatalogSearchResult> searchAndGetOne(const ContextPtr& ctx, std::string_view project_id,
                                                   std::string_view space_id, std::string_view query,
                                                   std::string_view asset_type, std::string_view sort) {
  Gathered<tov::CatalogSearchResult> out;
  tov::SearchNewAssetV2Options o = SearchOptions(project_id, space_id, query, asset_type, sort);
  o.Limit = 1;
  auto r = Tovrin()->SearchNewAssetV2WithContext(ctx, &o);
  if (r.error) {
    out.error = std::move(r.error);
    return out;
  }
  if (r.result && r.result->Results) out.list = std::move(*r.result->Results);
  return out;
}

int64_t getAssetTotal(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view query, std::string_view asset_type) {
  tov::SearchNewAssetV2Options o = SearchOptions(project_id, space_id, query, asset_type, "");
  o.Limit = 1;
  auto r = Tovrin()->SearchNewAssetV2WithContext(ctx, &o);
  if (r.error || !r.result) return 0;
  return r.result->TotalRows.value_or(0);
}

// The name goes as one quoted phrase: a bare name holding quotes, colons, brackets or words
// like AND would be read as query syntax and find other assets or fail the search.
std::string NameQuery(std::string_view name) { return tov::QuoteQueryTerm(name); }

std::string getObjectID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view name, std::string_view asset_type) {
  tov::SearchNewAssetV2Options o;
  if (!project_id.empty()) o.ProjectID = std::string(project_id);
  if (!space_id.empty()) o.SpaceID = std::string(space_id);
  o.TypeName = std::string(asset_type);
  o.Query = NameQuery(name);
  auto r = Tovrin()->SearchNewAssetV2WithContext(ctx, &o);
  if (r.error || !r.result || !r.result->Results) return {};
  for (const auto& result : *r.result->Results) {
    if (!result.Metadata || !result.Metadata->Name || *result.Metadata->Name != name) continue;
    // A hit whose id names nothing (the program's rule of joined ids) finds nothing.
    if (std::string id = TextOr(result.Metadata->AssetID); !::tessel::utils::NoID(id)) return id;
  }
  return {};
}

Result<std::string> GetOnlyObjectID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                    std::string_view name, std::string_view asset_type, std::string_view nouns) {
  auto found = SearchPages(ctx, project_id, space_id, NameQuery(name), asset_type, "", true);
  if (found.error) return std::unexpected(std::move(*found.error));
  std::vector<std::string> ids;
  for (const auto& result : found.list) {
    if (!result.Metadata || !result.Metadata->Name || *result.Metadata->Name != name) continue;
    std::string id = TextOr(result.Metadata->AssetID);
    if (::tessel::utils::NoID(id)) continue;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  if (ids.size() > 1) return std::unexpected(utils::OnlyOneNamed(name, nouns, ids));
  return ids.empty() ? std::string() : std::move(ids.front());
}

sdk::runtime::Response<tov::GenericAsset> getGenericAsset(const ContextPtr& ctx, std::string_view project_id,
                                                          std::string_view space_id, std::string_view asset_id) {
  tov::RetrieveNewAssetV2Options o;
  SetScope(o, project_id, space_id);
  o.AssetID = std::string(asset_id);
  return Tovrin()->RetrieveNewAssetV2WithContext(ctx, &o);
}

std::optional<OrielObject> getOrielAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                         std::string_view asset_id) {
  auto r = getGenericAsset(ctx, project_id, space_id, asset_id);
  if (r.error || !r.result) return std::nullopt;
  OrielObject o;
  const auto meta = r.result->Metadata ? *r.result->Metadata : tov::AssetMetadata{};
  o.ID = utils::ptrValue(meta.AssetID);
  o.Name = utils::ptrValue(meta.Name);
  o.CreatedAt = TimeText(meta.CreatedAt);
  return o;
}

bool isValidAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view asset_id, std::string_view asset_type) {
  auto r = getGenericAsset(ctx, project_id, space_id, asset_id);
  if (r.error || !r.result || !r.result->Metadata) return false;
  const auto& m = *r.result->Metadata;
  return m.AssetID && *m.AssetID == asset_id && m.AssetType && *m.AssetType == asset_type;
}

AssetPresence CheckAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view asset_id, std::string_view asset_type) {
  using State = AssetPresence::State;
  auto r = getGenericAsset(ctx, project_id, space_id, asset_id);
  if (r.error) {
    if (r.response && r.response->StatusCode == 404) return {State::kMissing, std::nullopt};
    return {State::kFailed, std::move(r.error)};
  }
  // Only a 404 says the asset is gone: an answer that shows something else is no proof of that.
  if (!r.result || !r.result->Metadata) return {State::kFailed, Error("the asset's answer holds no metadata")};
  const auto& m = *r.result->Metadata;
  if (!m.AssetID || *m.AssetID != asset_id)
    return {State::kFailed, Error(fmt::format("the read of asset {} answered with asset id \"{}\"", asset_id,
                                              m.AssetID.value_or("")))};
  if (!m.AssetType || *m.AssetType != asset_type)
    return {State::kFailed, Error(fmt::format("the read of asset {} answered with asset type \"{}\", not {}", asset_id,
                                              m.AssetType.value_or(""), asset_type))};
  return {State::kFound, std::nullopt};
}

Status deleteAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::string_view asset_id) {
  tov::DeleteNewAssetV2Options o;
  SetScope(o, project_id, space_id);
  o.AssetID = std::string(asset_id);
  o.PurgeOnDelete = true;
  auto r = Tovrin()->DeleteNewAssetV2WithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
