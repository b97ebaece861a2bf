/*
 * Turns an asset selection into a map of asset type to asset ids by running catalog queries page
 * by page. The selection text is parsed first, then one client bound to a space serves the
 * searches, and their hits gather in one shared map, so ids found by type and by id merge without
 * duplicates. The page loop takes its search as a callback, which lets the three kinds of query
 * share it. The searches hand errors back to their caller; the steps that hold the utilities end
 * the command on them.
 */
#include "plugin/commands/spacev2/tovrin_helper.h"

#include <fmt/format.h>

#include "core/context.h"
#include "core/walk.h"
#include "lib/json/json.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "sdk/config/config.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "utils/deserialize/deserialize.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using sdk::tovrinv2::CatalogSearchResults;

constexpr std::string_view kSearchTypeName = "asset";

// The terms "a" and "b" give "a" OR "b", with the quotes kept in the text. An empty list gives an
// empty string and so a query with empty parentheses, which is why the selection code tests its
// lists before it searches.
std::string Joined(std::span<const std::string> terms) {
  std::string out;
  for (const std::string& t : terms) {
    if (!out.empty()) out += " OR ";
    out += QuoteQueryTerm(t);
  }
  return out;
}

}  // namespace

std::string TypesQuery(std::span<const std::string> types) {
  return fmt::format("asset.asset_type:({})", Joined(types));
}

std::string IDsQuery(std::span<const std::string> ids) { return fmt::format("_id:({})", Joined(ids)); }

Result<std::shared_ptr<CatalogSearchResults>> TovrinHelper::Search(const std::string& query,
                                                                   const std::optional<std::string>& bookmark) const {
  sdk::tovrinv2::SearchNewAssetV2Options options;
  options.SetTypeName(std::string(kSearchTypeName));
  options.SetQuery(query);
  options.SetLimit(TovrinSearchLimit);
  // Left unset for the first page; later pages pass the bookmark that the page before named.
  if (bookmark) options.SetBookmark(*bookmark);
  options.SetSpaceID(SpaceID);
  auto [result, response, err] = ServiceInstance->SearchNewAssetV2WithContext(core::Context::Background(), &options);
  if (err) return std::unexpected(*err);
  return result;
}

Result<std::shared_ptr<CatalogSearchResults>> TovrinHelper::SearchByTypes(
    std::span<const std::string> types, const std::optional<std::string>& bookmark) const {
  return Search(TypesQuery(types), bookmark);
}

Result<std::shared_ptr<CatalogSearchResults>> TovrinHelper::SearchByIDs(
    std::span<const std::string> ids, const std::optional<std::string>& bookmark) const {
  return Search(IDsQuery(ids), bookmark);
}

TovrinHelper NewTovrinHelper(utils::Utils& u, std::string space_id) {
  sdk::tovrinv2::TovrinV2Options options;
  options.ServiceName = "tovrin";
  // Without an active service the URL and authenticator stay unset here, and the client is built
  // from the service name and the external configuration.
  if (const sdk::config::ActiveService* active = ActiveService()) {
    options.URL = active->URL;
    options.Authenticator = active->Authenticator;
  }
  auto client = sdk::tovrinv2::NewTovrinV2UsingExternalConfig(options);
  if (!client) u.Fail(client.error(), "Error creating Tovrin client");
  return TovrinHelper{.SpaceID = std::move(space_id), .ServiceInstance = *client, .u = &u};
}

// Every page on the program's walk: an answer without a bookmark in its "next" ends it, a
// page without hits that names one goes on, a bookmark met before fails it.
Status CollectAssets(const PageSearch& search, AssetsByType& found) {
  core::PageWalk walk;
  auto read = [&](const std::optional<std::string>& bookmark, core::PageRead& page) -> Status {
    auto answer = search(bookmark);
    if (!answer) return std::unexpected(answer.error());
    const CatalogSearchResults* results = answer->get();
    // With no results object the page names no next bookmark, so the walk ends here without an
    // error.
    if (results == nullptr) return Ok();
    for (const auto& hit : results->Results.value_or(std::vector<sdk::tovrinv2::CatalogSearchResult>{})) {
      // The walk is told of each hit before the filter below, with an empty id when the hit has
      // none, so hits that are not kept still count as entries.
      walk.Entry(hit.Metadata ? hit.Metadata->AssetID.value_or("") : "");
      if (!hit.Metadata || !hit.Metadata->AssetType || !hit.Metadata->AssetID) continue;
      // The page's counts grow just for ids new to the map. If the type query already stored an id
      // and the id query finds it again, the insert reports false and nothing is added to the
      // counts.
      if (found[*hit.Metadata->AssetType].insert(*hit.Metadata->AssetID).second) {
        ++page.kept_entries;
        page.kept_bytes += static_cast<int64_t>(hit.Metadata->AssetID->size());
      }
    }
    if (results->Next && results->Next->Bookmark) page.next = *results->Next->Bookmark;
    return Ok();
  };
  if (auto step = walk.Run(read); !step) return std::unexpected(step.error());
  return Ok();
}

// Gives the union of the types and the ids asked for. A selection that names nothing gives an
// empty map, not an error, and a failed search drops what was found before it.
Result<AssetsByType> FindSelectedAssets(const TovrinHelper& helper, const sdk::spacev2::ExportAssets& assets) {
  AssetsByType found;
  // A selection of all assets covers the other two lists, so they are not searched as well.
  if (assets.AllAssets.value_or(false)) {
    auto all = [&](const std::optional<std::string>& b) { return helper.Search("*:*", b); };
    if (auto st = CollectAssets(all, found); !st) return std::unexpected(st.error());
    return found;
  }
  if (assets.AssetTypes && !assets.AssetTypes->empty()) {
    auto by_types = [&](const std::optional<std::string>& b) { return helper.SearchByTypes(*assets.AssetTypes, b); };
    if (auto st = CollectAssets(by_types, found); !st) return std::unexpected(st.error());
  }
  if (assets.AssetIds && !assets.AssetIds->empty()) {
    auto by_ids = [&](const std::optional<std::string>& b) { return helper.SearchByIDs(*assets.AssetIds, b); };
    if (auto st = CollectAssets(by_ids, found); !st) return std::unexpected(st.error());
  }
  return found;
}

std::shared_ptr<sdk::spacev2::ExportAssets> UnmarshalAssets(utils::Utils& u, std::string_view assets_text) {
  std::string context;
  auto bytes = utils::deserialize::GetJsonStringAsBytes(assets_text, &context);
  if (!bytes) u.Fail(bytes.error(), context);
  auto parsed = json::Parse(*bytes);
  if (!parsed) u.Fail(parsed.error(), "Error starting export");
  // Valid JSON such as a list or a number is turned down here, before the decoder sees it, with a
  // message that names the type found.
  if (!parsed->is_object()) {
    u.Fail(Error(fmt::format("cannot decode {} into a property map", parsed->TypeName())), "Error starting export");
  }
  std::shared_ptr<sdk::spacev2::ExportAssets> assets;
  if (auto st = sdk::spacev2::UnmarshalExportAssets(&*parsed, &assets); !st) u.Fail(st.error(), "Error starting export");
  // Callers dereference the result without a test, so a decode that yields no object becomes an
  // empty selection.
  if (!assets) assets = std::make_shared<sdk::spacev2::ExportAssets>();
  return assets;
}

std::string AssetsToKestrelv4(utils::Utils& u, std::string_view assets_text, const std::string& space_id) {
  std::shared_ptr<sdk::spacev2::ExportAssets> assets = UnmarshalAssets(u, assets_text);
  TovrinHelper helper = NewTovrinHelper(u, space_id);
  auto found = FindSelectedAssets(helper, *assets);
  if (!found) u.Fail(found.error(), "Error searching for assets");
  json::Value out = json::Value::MakeObject();
  // Map and set both iterate in sorted order, so the same assets give the same text whatever order
  // the catalog returned them in: ids b and a of type t become {"t":["a","b"]}. With no hits the
  // text is {}.
  for (const auto& [type, ids] : *found) {
    json::Value list = json::Value::MakeArray();
    for (const std::string& id : ids) list.as_array().emplace_back(id);
    out.as_object().Set(type, std::move(list));
  }
  return json::ToCompact(out);
}

}  // namespace tessel::plugin::commands::spacev2
