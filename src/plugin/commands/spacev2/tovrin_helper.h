#pragma once
// The catalog searches that turn an export's asset selection (all assets, types, ids) into
// the older form the legacy export takes: an object of asset type to its asset ids.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "sdk/tovrinv2/query.h"
#include "utils/utils.h"

namespace tessel::sdk::tovrinv2 {
class TovrinV2;
struct CatalogSearchResults;
}  // namespace tessel::sdk::tovrinv2
namespace tessel::sdk::spacev2 {
struct ExportAssets;
}

namespace tessel::plugin::commands::spacev2 {

// One selection translation: searches the space's assets in the catalog, in pages of
// TovrinSearchLimit (exports.h).
struct TovrinHelper {
  std::string SpaceID;
  std::shared_ptr<sdk::tovrinv2::TovrinV2> ServiceInstance;
  utils::Utils* u = nullptr;

  // One page of the query (bookmark absent on the first page).
  Result<std::shared_ptr<sdk::tovrinv2::CatalogSearchResults>> Search(
      const std::string& query, const std::optional<std::string>& bookmark) const;
  Result<std::shared_ptr<sdk::tovrinv2::CatalogSearchResults>> SearchByTypes(
      std::span<const std::string> types, const std::optional<std::string>& bookmark) const;
  Result<std::shared_ptr<sdk::tovrinv2::CatalogSearchResults>> SearchByIDs(
      std::span<const std::string> ids, const std::optional<std::string>& bookmark) const;
};

// A catalog client over the URL and authenticator of the spaces service's activation, under
// the service name "tovrin". A failure ends the process ("Error creating Tovrin client").
TovrinHelper NewTovrinHelper(utils::Utils& u, std::string space_id);

using sdk::tovrinv2::QuoteQueryTerm;
// "asset.asset_type:(\"a\" OR \"b\")" and "_id:(\"x\" OR \"y\")".
std::string TypesQuery(std::span<const std::string> types);
std::string IDsQuery(std::span<const std::string> ids);

using AssetsByType = std::map<std::string, std::set<std::string>>;

// Reads every page of one query into `found`: hits with both an asset type and an asset id.
using PageSearch = std::function<Result<std::shared_ptr<sdk::tovrinv2::CatalogSearchResults>>(
    const std::optional<std::string>& bookmark)>;
Status CollectAssets(const PageSearch& search, AssetsByType& found);

// The ids per type that the selection names; the searches are made in the helper's space.
Result<AssetsByType> FindSelectedAssets(const TovrinHelper& helper, const sdk::spacev2::ExportAssets& assets);

// --assets (inline JSON or @file) as ExportAssets; failures end the process ("Error reading
// file '<name>'", "Error starting export").
std::shared_ptr<sdk::spacev2::ExportAssets> UnmarshalAssets(utils::Utils& u, std::string_view assets_text);

// The legacy selection as JSON text: {"<type>": ["<id>", ...], ...}, keys sorted. Failures end
// the process with the contexts of the legacy export start.
std::string AssetsToKestrelv4(utils::Utils& u, std::string_view assets_text, const std::string& space_id);

}  // namespace tessel::plugin::commands::spacev2
