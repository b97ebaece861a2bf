#pragma once
// The project asset inventory: every asset of the data-integration kinds of one project or
// space, by name and by id. The full inventory runs one fetcher per kind at once, each the only
// writer of its own two maps; the selective one looks up a list of named objects one by one.
// Which maps, lookups and texts belong to a kind are the inventory columns of its kind row
// (kinds.h); the export of all assets reads the same rows to take listed assets out and to
// sum up what it added.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {

struct AssetKind;  // kinds.h

// One relationship of an asset as the catalog sends it, with its two links and display name.
struct AssetResource {
  std::string CatalogID, ProjectID, AssetID, RelationshipName, RelationshipDisplayName, AssetType, Href;
  std::int64_t Created = 0, Updated = 0;
  std::string CreatorID, UpdaterID;
  std::string NHref, VelHref, VelName;
};

using AssetMap = std::map<std::string, OrielObject, std::less<>>;
using IDMap = std::map<std::string, std::string>;
using RuleFolders = std::map<std::string, std::vector<sdk::velderv3::QualityFolder>>;
using LibraryMap = std::map<std::string, LibObject>;

struct ProjectObj {
  std::string ProjectID;
  std::string ProjecName;
  std::string SpaceID;
  std::string SpaceName;
  AssetMap Flows, Jobs, Connections, ParamSets, TableDefs, SubFlows;
  RuleFolders CustomRules;
  AssetMap BuildStages, CustomStages, WrappedStages, MatchSpecs, FunctionLibs, JavaLibs, WickmoreLibs, DataAssets,
      DataSets, FileSets;
  LibraryMap XMLLibs;
  std::map<std::string, DataQualityRule> QualityRules;
  IDMap FlowIDs, JobIDs, ConnectionIDs, ParamSetIDs, TableDefIDs, SubFlowIDs, BuildStageIDs, CustomRuleIDs,
      CustomStageIDs, WrappedStageIDs, MatchSpecIDs, FunctionLibIDs, JavaLibIDs, WickmoreLibIDs, DataAssetIDs,
      DataSetIDs, FileSetIDs, XMLLibIDs, QualityRuleIDs;
  // Asset id -> its relationships named "uses" / "is_used_by"; an asset whose request failed has
  // no entry.
  std::map<std::string, std::vector<struct AssetResource>> Uses, Used;
  // Set by any fetcher whose lookup failed (the report then ends with status 1).
  std::shared_ptr<std::atomic<bool>> LookupFailed = std::make_shared<std::atomic<bool>>(false);
};

ProjectObj NewProjectObj(std::string_view project_id, std::string_view space_id);

// What a lookup of the inventory is given.
struct InventoryArgs {
  ContextPtr ctx;
  std::string_view project_id, space_id;
  std::shared_ptr<core::Authenticator> authenticator;
  std::string_view name, folder;  // the selective lookups' item
  std::string_view key;           // the name it is stored under
};

// A kind's inventory columns. The full fetch writes the kind's two maps and returns the lookup's
// error (after storing what came with it when the kind goes on after a failure); the selective
// lookup stores the one item or says it found none.
struct InventoryColumns {
  int order = 0;               // place among the full fetchers; 0: not fetched
  bool quality = false;        // fetched when the data-quality service answers, the rules otherwise
  std::string_view fetching;   // "Fetching Flows\n"
  std::string_view finished;   // "Finished Processing Flows: {}\n"
  std::string_view fetch_failed;  // "Failed to build flows " (the error follows)
  bool finish_after_failure = false;
  std::optional<Error> (*fetch)(const AssetKind& kind, const InventoryArgs& args, ProjectObj& p) = nullptr;
  size_t (*count)(const ProjectObj& p) = nullptr;  // the finished line's value
  // Selective: null: the type is skipped.
  bool (*select)(const AssetKind& kind, const InventoryArgs& args, ProjectObj& p) = nullptr;
  std::string_view select_failed;  // "Cannot find flow with name " (the name follows); "{}" forms: folder, name
  bool folder_from_key = false;    // a rule or library: name and folder from Name and ResourceKey
  // Export of all assets.
  void (*take_out)(ProjectObj& p, const AssetObj& asset) = nullptr;
  // Place among the kinds whose map the export adds to the archive (the service's export left
  // them out); 0: added by a step of its own, or not at all.
  int added = 0;
  AssetMap ProjectObj::*map = nullptr;  // the kind's assets by name
  int summary = 0;                 // place in the summary; 0: counted toward it only
  std::string_view summary_label;  // "Connections:   "
  size_t (*summary_count)(const ProjectObj& p) = nullptr;  // null: not counted
  std::vector<std::string> (*summary_lines)(const ProjectObj& p) = nullptr;  // each after "\t "
  bool summary_spaced = false;     // each line after a second tab and followed by an empty line
};


// The columns of the kind rows.
extern const InventoryColumns kFlowInventory, kJobInventory, kConnectionInventory, kParamSetInventory,
    kTableDefInventory, kSubFlowInventory, kXMLLibInventory, kBuildStageInventory, kCustomStageInventory,
    kWrappedStageInventory, kMatchSpecInventory, kFunctionLibInventory, kJavaLibInventory, kWickmoreInventory,
    kDataSetInventory, kFileSetInventory, kDataAssetInventory, kQualityRuleInventory, kCustomRuleInventory;

// The kinds of the full inventory in fetch order, the two rule kinds last.
std::vector<const AssetKind*> InventoryKinds();

// Whether the data-quality service answers its version request.
bool dataRulesEnabled(const std::shared_ptr<core::Authenticator>& authenticator, const ContextPtr& ctx = nullptr);

// The full inventory; a stop (a task's token) ends its fetches and the requests in flight.
ProjectObj buildProject(std::string_view project_id, std::string_view space_id,
                        const std::shared_ptr<core::Authenticator>& authenticator, std::stop_token stop = {});
ProjectObj buildProjectWithObjects(std::string_view project_id, std::string_view space_id,
                                   std::span<const OrielObject> objects,
                                   const std::shared_ptr<core::Authenticator>& authenticator);

// Slash-separated path rules: the last element and the rest ("." when there is none, "/" for
// slashes only, trailing slashes ignored).
std::string base(std::string_view path);
std::string dir(std::string_view path);
// The name and folder under which a rule or library of the selective list is looked up.
struct ItemPlace {
  std::string name, folder;
};
ItemPlace ItemPlaceOf(const OrielObject& object);

}  // namespace tessel::plugin::commands::veljob
