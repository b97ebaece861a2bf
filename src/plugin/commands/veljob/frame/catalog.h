#pragma once
// The job tool's catalog searches and single-asset reads: the catalog client's search page by
// page, the raw search over the REST layer, the fast path of every lookup by name
// (getObjectID), and reads, checks and deletes of one asset by id. Each takes a project id and
// a space id of which one is set; the project id is sent when it is not empty, else the space id.
// Each runs its requests under the caller's context, so a stopped task's lookup ends with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "core/context.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "sdk/runtime/operation.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::plugin::commands::veljob {

// A list and the error that ended it early: the list then holds what came before the failure.
template <class T>
struct Gathered {
  std::vector<T> list;
  std::optional<Error> error;
};

// Catalog page size of the searches.
inline constexpr int64_t kCatalogPageSize = 100;

// Every result of the query, 100 a page, bookmark by bookmark; `sort` may be empty. The results
// held count against `budget` too, when given (the searches of one command that holds them all).
Gathered<sdk::tovrinv2::CatalogSearchResult> searchObjects(const ContextPtr& ctx, std::string_view project_id,
                                                          std::string_view space_id, std::string_view query,
                                                          std::string_view asset_type, std::string_view sort,
                                                          core::WalkBudget* budget = nullptr);
// searchObjects unsorted, as listed assets (UpdatedAt is the creation time); a failure gives
// an empty list.
Gathered<OrielObject> searchAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                  std::string_view query, std::string_view asset_type);
// The same search over the raw layer, with its own answer records; times in RFC 3339 UTC.
Gathered<OrielObject> searchRaw(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                std::string_view query, std::string_view asset_type, std::string_view sort,
                                const std::shared_ptr<core::Authenticator>& authenticator);
// The first page of one result; no results and the error when the search fails.
Gathered<sdk::tovrinv2::CatalogSearchResult> searchAndGetOne(const ContextPtr& ctx, std::string_view project_id,
                                                            std::string_view space_id, std::string_view query,
                                                            std::string_view asset_type, std::string_view sort);
// The query's "total_rows"; 0 when the search fails.
int64_t getAssetTotal(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view query, std::string_view asset_type);
// The catalog's query for one exact name: the name as one quoted term.
std::string NameQuery(std::string_view name);
// The asset id of the first result named exactly `name`; empty when none or when the search
// fails. Callers count an id of more than one character as found.
std::string getObjectID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view name, std::string_view asset_type);
// getObjectID where the name must name one asset (a delete or replace by name): every page of
// the search is read, and a name of two assets fails (utils::OnlyOneNamed, `nouns` what they are
// called); empty when none is named so, the search's error when it fails.
Result<std::string> GetOnlyObjectID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                    std::string_view name, std::string_view asset_type, std::string_view nouns);
using utils::FoundID;

sdk::runtime::Response<sdk::tovrinv2::GenericAsset> getGenericAsset(const ContextPtr& ctx, std::string_view project_id,
                                                                   std::string_view space_id,
                                                                   std::string_view asset_id);
// The asset as a listed one (ID and Name "Nil" when absent); none when it cannot be read.
std::optional<OrielObject> getOrielAsset(const ContextPtr& ctx, std::string_view project_id,
                                         std::string_view space_id, std::string_view asset_id);
// True when the asset reads back with this id and exactly this type.
bool isValidAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view asset_id, std::string_view asset_type);
// What a read of an asset by id says of it: there with this id and type, not there (answered
// 404), or unknown (any other failure, or an answer showing another id or type, with its error).
struct AssetPresence {
  enum class State { kFound, kMissing, kFailed } state = State::kFailed;
  std::optional<Error> error;
};
AssetPresence CheckAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view asset_id, std::string_view asset_type);
// Deletes the asset, purged.
Status deleteAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::string_view asset_id);

}  // namespace tessel::plugin::commands::veljob
