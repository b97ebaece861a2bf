#include "plugin/commands/veljob/assets/asset-report.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/io/stdio.h"
#include "lib/text/trim.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/assets/libraries.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/assets/quality.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/assets/rules.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {

ProjectObj NewProjectObj(std::string_view project_id, std::string_view space_id) {
  ProjectObj p;
  p.ProjectID = project_id;
  p.SpaceID = space_id;
  return p;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir(std::string_view path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "." : "/";
  path = path.substr(0, end + 1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  const size_t last = path.substr(0, slash).find_last_not_of('/');
  return last == std::string_view::npos ? "/" : std::string(path.substr(0, last + 1));
}

namespace {

constexpr std::string_view kRulePrefix = "rule_set";

void PrintFailure(std::string_view text, const Error& e) { utils::PrintBlock(fmt::format("{} {}", text, e.message())); }

std::string StripSlashes(std::string_view s) {
  return std::string(lib::text::Trim(s, "/"));
}

}  // namespace

ItemPlace ItemPlaceOf(const OrielObject& object) {
  ItemPlace place{base(object.Name), dir(object.Name)};
  if (place.folder != ".") return place;
  std::string_view key = object.ResourceKey;
  std::string rest;
  if (object.AssetType == kXMLLibraryType) {
    if (key.starts_with(kXMLLibraryType)) key.remove_prefix(std::min(key.size(), kXMLLibraryType.size() + 1));
    rest = key;
  } else {
    if (key.starts_with(kRulePrefix)) key.remove_prefix(std::min(key.size(), kRulePrefix.size() + 1));
    rest = StripSlashes(key);
  }
  // Nothing after the prefix (or a key without a folder) is no folder.
  place.folder = rest.empty() ? "" : dir(rest);
  if (place.folder == ".") place.folder.clear();
  return place;
}

bool dataRulesEnabled(const std::shared_ptr<core::Authenticator>& authenticator, const ContextPtr& ctx) {
  RawRequest request = getBuilder("GET", JSONReadHeaders(), {}, "/data_quality/v3/version");
  if (request.error) return false;
  return static_cast<bool>(pipelineGetRestAPI(authenticator, request, ctx));
}

std::vector<const AssetKind*> InventoryKinds() {
  std::vector<const AssetKind*> kinds;
  for (const AssetKind& k : Kinds())
    if (k.inventory && k.inventory->order > 0) kinds.push_back(&k);
  std::ranges::sort(kinds, {}, [](const AssetKind* k) { return k->inventory->order; });
  return kinds;
}

namespace {

// One fetcher: its start line, its lookup, its maps, its finished line.
void Fetch(const AssetKind& kind, const InventoryArgs& args, ProjectObj& p) {
  const InventoryColumns& c = *kind.inventory;
  utils::showProgressFormatted("{}", c.fetching);
  if (std::optional<Error> e = c.fetch(kind, args, p)) {
    PrintFailure(c.fetch_failed, *e);
    p.LookupFailed->store(true);
    if (!c.finish_after_failure) return;
  }
  utils::showProgressFormatted(fmt::runtime(c.finished), c.count(p));
}

}  // namespace

ProjectObj buildProject(std::string_view project_id, std::string_view space_id,
                        const std::shared_ptr<core::Authenticator>& authenticator, std::stop_token stop) {
  ProjectObj p = NewProjectObj(project_id, space_id);
  const std::vector<const AssetKind*> kinds = InventoryKinds();
  // The fixed fetchers, then one slot for the rules: the probe picks which rules kind runs.
  std::vector<const AssetKind*> fixed, rules;
  for (const AssetKind* k : kinds) (k->inventory->quality || k->asset_type == "standardization_rule" ? rules : fixed).push_back(k);
  const auto quality = std::ranges::find_if(rules, [](const AssetKind* k) { return k->inventory->quality; });
  const auto custom = std::ranges::find_if(rules, [](const AssetKind* k) { return !k->inventory->quality; });
  const size_t count = fixed.size() + 1;
  utils::RunBounded(
      count,
      [&](const utils::Task& task, size_t i) {
        InventoryArgs args{task.ctx, project_id, space_id, authenticator, {}, {}};
        if (i < fixed.size()) return Fetch(*fixed[i], args, p);
        const bool enabled = dataRulesEnabled(authenticator, task.ctx);
        const auto pick = enabled ? quality : custom;
        if (pick != rules.end()) Fetch(**pick, args, p);
      },
      std::move(stop), static_cast<int>(count));
  return p;
}

ProjectObj buildProjectWithObjects(std::string_view project_id, std::string_view space_id,
                                   std::span<const OrielObject> objects,
                                   const std::shared_ptr<core::Authenticator>& authenticator) {
  ProjectObj p = NewProjectObj(project_id, space_id);
  const ContextPtr ctx = core::Context::Background();
  for (const OrielObject& object : objects) {
    // No further object is read once its lines could no longer be printed.
    if (utils::OutputLost()) break;
    const AssetKind* kind = KindOf(object.AssetType);
    const InventoryColumns* c = kind ? kind->inventory : nullptr;
    if (!c || !c->select) {
      utils::PrintLine(fmt::format("Skipping {}, should be one of flow, subflow, paramset, connection", object.AssetType));
      continue;
    }
    ItemPlace place{object.Name, ""};
    if (c->folder_from_key) place = ItemPlaceOf(object);
    const InventoryArgs args{ctx, project_id, space_id, authenticator, place.name, place.folder, object.Name};
    if (c->select(*kind, args, p)) continue;
    if (c->folder_from_key)
      (void)lib::io::Print(fmt::format(fmt::runtime(c->select_failed), utils::Escaped(place.folder), utils::Escaped(place.name)));
    else
      (void)lib::io::Print(fmt::format("{} {}\n", c->select_failed, utils::Escaped(object.Name)));
  }
  return p;
}

namespace {

using Names = AssetMap ProjectObj::*;
using IDs = IDMap ProjectObj::*;

// The listings of the full inventory.
using Lister = OrielList (*)(const AssetKind& kind, const InventoryArgs& a);
OrielList ListFlows(const AssetKind&, const InventoryArgs& a) { return findFlows(a.ctx, a.project_id, a.space_id, a.name, false); }
OrielList ListJobs(const AssetKind&, const InventoryArgs& a) {
  OrielList out;
  out.error = getAllJobs(a.ctx, a.project_id, a.space_id, out.items).error;
  return out;
}
OrielList ListByRow(const AssetKind& kind, const InventoryArgs& a) {
  return kind.lookup(a.ctx, a.project_id, a.space_id, a.name, {});
}
OrielList ListAssets(const AssetKind& kind, const InventoryArgs& a) {
  return getAssets(a.ctx, a.project_id, a.space_id, kind.asset_type, "+asset.Name");
}
OrielList ListDataAssets(const AssetKind& kind, const InventoryArgs& a) {
  Gathered<OrielObject> got = searchAsset(a.ctx, a.project_id, a.space_id, "\\*", kind.asset_type);
  return {std::move(got.list), std::move(got.error)};
}

template <Names N, IDs I, Lister L>
std::optional<Error> FetchList(const AssetKind& kind, const InventoryArgs& a, ProjectObj& p) {
  OrielList got = L(kind, a);
  if (got.error) return got.error;
  for (OrielObject& r : got.items) {
    (p.*I)[r.ID] = r.Name;
    (p.*N)[r.Name] = std::move(r);
  }
  return std::nullopt;
}

std::optional<Error> FetchLibraries(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  LibLookup got = ListLibraries(a.ctx, a.project_id, a.space_id);
  for (LibObject& l : got.items) {
    p.XMLLibIDs[l.ID] = l.Name;
    p.XMLLibs[l.Name] = std::move(l);
  }
  return got.error;
}

std::optional<Error> FetchQualityRules(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  QualityList<DataQualityRule> got = getDataQualityRules(a.ctx, a.authenticator, a.project_id);
  if (got.error) return got.error;
  for (DataQualityRule& r : got.items) {
    p.QualityRuleIDs[r.ID] = r.Name;
    p.QualityRules[r.Name] = std::move(r);
  }
  return std::nullopt;
}

std::string RulePath(const sdk::velderv3::QualityFolder& rule) {
  return rule.Location.value_or("") + "/" + rule.Label.value_or("");
}

std::optional<Error> FetchCustomRules(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  CustomRules got = getCustomRules(a.ctx, a.project_id, a.space_id);
  if (got.error) return got.error;
  for (auto& [folder, list] : got.rules) {
    // A rule without an id cannot be found again by id; it stays listed under its folder only.
    for (const auto& rule : list)
      if (rule.ID) p.CustomRuleIDs[*rule.ID] = RulePath(rule);
    p.CustomRules[folder] = std::move(list);
  }
  return std::nullopt;
}

template <auto M>
size_t CountOf(const ProjectObj& p) {
  return (p.*M).size();
}

// The selective lookups.
template <Names N, IDs I, Lister L>
bool SelectOne(const AssetKind& kind, const InventoryArgs& a, ProjectObj& p) {
  OrielList got = L(kind, a);
  if (got.error || got.items.size() != 1) return false;
  OrielObject& r = got.items.front();
  (p.*I)[r.ID] = r.Name;
  (p.*N)[r.Name] = std::move(r);
  return true;
}

void StoreID(AssetMap& names, IDMap& ids, const std::string& id, std::string_view name) {
  OrielObject r;
  r.ID = id;
  r.Name = name;
  ids[id] = r.Name;
  names[r.Name] = std::move(r);
}

template <Names N, IDs I>
bool SelectJob(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  Result<std::string> id = findJob(a.ctx, a.project_id, a.space_id, a.name);
  if (!id || id->empty()) return false;
  StoreID(p.*N, p.*I, *id, a.name);
  return true;
}

template <Names N, IDs I>
bool SelectObjectID(const AssetKind& kind, const InventoryArgs& a, ProjectObj& p) {
  const std::string id = getObjectID(a.ctx, a.project_id, a.space_id, a.name, kind.asset_type);
  if (id.empty()) return false;
  StoreID(p.*N, p.*I, id, a.name);
  return true;
}

template <Names N, IDs I>
bool SelectAsset(const AssetKind& kind, const InventoryArgs& a, ProjectObj& p) {
  Result<OrielObject> got = findAsset(a.ctx, a.project_id, a.space_id, a.name, kind.asset_type);
  if (!got) return false;
  StoreID(p.*N, p.*I, got->ID, a.name);
  return true;
}

bool SelectRule(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  Result<sdk::velderv3::QualityFolder> got = findRule(a.ctx, a.project_id, a.space_id, a.name, a.folder);
  if (!got) return false;
  if (got->ID) p.CustomRuleIDs[*got->ID] = a.key;
  p.CustomRules[std::string(a.key)] = {std::move(*got)};
  return true;
}

bool SelectLibrary(const AssetKind&, const InventoryArgs& a, ProjectObj& p) {
  LibLookup got = findLibrary(a.ctx, a.project_id, a.space_id, a.name, a.folder);
  if (got.error || got.items.empty()) return false;
  p.XMLLibIDs[got.items.front().ID] = a.name;
  p.XMLLibs[std::string(a.key)] = std::move(got.items.front());
  return true;
}

// Taking out what an archive's manifest lists.
template <auto M>
void TakeByName(ProjectObj& p, const AssetObj& asset) {
  (p.*M).erase(asset.Name);
}

void TakeRule(ProjectObj& p, const AssetObj& asset) {
  for (auto it = p.CustomRules.begin(); it != p.CustomRules.end();) {
    auto& list = it->second;
    for (size_t i = 0; i < list.size();) {
      // A location without its last character (the trailing slash the rules service adds); an
      // empty location matches only an empty listed location.
      std::string_view locn = list[i].Location ? std::string_view(*list[i].Location) : "Nil";
      if (!locn.empty()) locn.remove_suffix(1);
      if (list[i].Label.value_or("Nil") == asset.Name && locn == asset.Location) {
        list[i] = std::move(list.back());
        list.pop_back();
      } else {
        ++i;
      }
    }
    it = list.empty() ? p.CustomRules.erase(it) : std::next(it);
  }
}

void TakeLibrary(ProjectObj& p, const AssetObj& asset) {
  std::erase_if(p.XMLLibs, [&](const auto& entry) {
    const std::string_view whole = entry.second.Name;
    const size_t slash = whole.find('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : whole.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    return name == asset.Name && (asset.Location.empty() || folder == asset.Location);
  });
}

// The summary's name lines.
template <Names N>
std::vector<std::string> SortedNames(const ProjectObj& p) {
  std::vector<std::string> names;
  for (const auto& [key, r] : p.*N) names.push_back(r.Name);
  std::ranges::sort(names);
  return names;
}
template <Names N>
std::vector<std::string> MapOrderNames(const ProjectObj& p) {
  std::vector<std::string> names;
  for (const auto& [key, r] : p.*N) names.push_back(r.Name);
  return names;
}
std::vector<std::string> LibraryNames(const ProjectObj& p) {
  std::vector<std::string> names;
  for (const auto& [key, l] : p.XMLLibs) names.push_back(l.Folder + "/" + l.Name);
  std::ranges::sort(names);
  return names;
}
std::vector<std::string> RuleNames(const ProjectObj& p) {
  std::vector<std::string> names;
  for (const auto& [folder, list] : p.CustomRules)
    for (const auto& rule : list)
      names.push_back(rule.Location.value_or("Nil") + rule.Label.value_or("Nil"));
  std::ranges::sort(names);
  return names;
}
size_t RuleCount(const ProjectObj& p) {
  size_t n = 0;
  for (const auto& [folder, list] : p.CustomRules) n += list.size();
  return n;
}

using Fetcher = std::optional<Error> (*)(const AssetKind&, const InventoryArgs&, ProjectObj&);
using Selector = bool (*)(const AssetKind&, const InventoryArgs&, ProjectObj&);

// A kind kept as listed records by name.
template <Names N, IDs I>
constexpr InventoryColumns Assets(int order, std::string_view fetching, std::string_view finished,
                                  std::string_view failed, Fetcher fetch, Selector select = nullptr,
                                  std::string_view select_failed = {}) {
  return {.order = order, .fetching = fetching, .finished = finished, .fetch_failed = failed, .fetch = fetch,
          .count = CountOf<N>, .select = select, .select_failed = select_failed};
}
// The same, also taken out by the export, added to its archive in the place `added` and summed
// up under its label.
template <Names N, IDs I>
constexpr InventoryColumns Exported(InventoryColumns c, int added, int summary, std::string_view label,
                                    std::vector<std::string> (*lines)(const ProjectObj&) = SortedNames<N>) {
  c.take_out = TakeByName<N>;
  c.added = added;
  c.map = N;
  c.summary = summary;
  c.summary_label = label;
  c.summary_count = CountOf<N>;
  c.summary_lines = lines;
  return c;
}

}  // namespace

using P = ProjectObj;

const InventoryColumns kFlowInventory = Assets<&P::Flows, &P::FlowIDs>(
    1, "Fetching Flows\n", "Finished Processing Flows: {}\n", "Failed to build flows ",
    FetchList<&P::Flows, &P::FlowIDs, ListFlows>, SelectOne<&P::Flows, &P::FlowIDs, ListFlows>,
    "Cannot find flow with name ");
const InventoryColumns kJobInventory = Assets<&P::Jobs, &P::JobIDs>(
    2, "Fetching Jobs\n", "Finished Processing Jobs: {}\n", "Failed to build jobs ",
    FetchList<&P::Jobs, &P::JobIDs, ListJobs>, SelectJob<&P::Jobs, &P::JobIDs>, "Cannot find job with name ");
const InventoryColumns kConnectionInventory = Exported<&P::Connections, &P::ConnectionIDs>(
    Assets<&P::Connections, &P::ConnectionIDs>(
        3, "Fetching Connections\n", "Finished Processing Connections: {}\n", "Failed to build connections ",
        FetchList<&P::Connections, &P::ConnectionIDs, ListByRow>,
        SelectOne<&P::Connections, &P::ConnectionIDs, ListByRow>, "Cannot find connection with name "),
    1, 1, "Connections:   ");
const InventoryColumns kParamSetInventory = Exported<&P::ParamSets, &P::ParamSetIDs>(
    Assets<&P::ParamSets, &P::ParamSetIDs>(
        4, "Fetching Parameter Sets\n", "Finished Processing Parameter Sets: {}\n",
        "Failed to build parameter sets ", FetchList<&P::ParamSets, &P::ParamSetIDs, ListByRow>,
        SelectOne<&P::ParamSets, &P::ParamSetIDs, ListByRow>, "Cannot find parameter set with name "),
    2, 2, "ParamSets:     ");
// Table definitions have no selective lookup: the list skips them.
const InventoryColumns kTableDefInventory = Exported<&P::TableDefs, &P::TableDefIDs>(
    Assets<&P::TableDefs, &P::TableDefIDs>(5, "Fetching Table Definitions\n",
                                           "Finished Processing Table Definitions: {}\n",
                                           "Failed to build table definitions ",
                                           FetchList<&P::TableDefs, &P::TableDefIDs, ListByRow>),
    3, 3, "TableDefs:     ");
const InventoryColumns kSubFlowInventory = Exported<&P::SubFlows, &P::SubFlowIDs>(
    Assets<&P::SubFlows, &P::SubFlowIDs>(
        6, "Fetching Subflows\n", "Finished Processing Subflows: {}\n", "Failed to build subflows ",
        FetchList<&P::SubFlows, &P::SubFlowIDs, ListByRow>, SelectOne<&P::SubFlows, &P::SubFlowIDs, ListByRow>,
        "Cannot find subflow with name "),
    4, 4, "SubFlows:      ");
// The library listing fails with no libraries; its finished line still follows, with 0.
const InventoryColumns kXMLLibInventory{.order = 7,
                                        .fetching = "Fetching Schema Libraries\n",
                                        .finished = "Finished Processing Schema Libraries: {}\n",
                                        .fetch_failed = "Failed to build xml libraries ",
                                        .finish_after_failure = true,
                                        .fetch = FetchLibraries,
                                        .count = CountOf<&P::XMLLibs>,
                                        .select = SelectLibrary,
                                        .select_failed = "Error finding library {}/{}\n",
                                        .folder_from_key = true,
                                        .take_out = TakeLibrary,
                                        .summary = 11,
                                        .summary_label = "XMLLibs:       ",
                                        .summary_count = CountOf<&P::XMLLibs>,
                                        .summary_lines = LibraryNames};
const InventoryColumns kBuildStageInventory = Exported<&P::BuildStages, &P::BuildStageIDs>(
    Assets<&P::BuildStages, &P::BuildStageIDs>(
        8, "Fetching Build Stages\n", "Finished Processing Build Stages: {}\n", "Failed to build build_stages ",
        FetchList<&P::BuildStages, &P::BuildStageIDs, ListAssets>, SelectAsset<&P::BuildStages, &P::BuildStageIDs>,
        "Cannot find build stage with name "),
    5, 5, "BuildStages:   ");
const InventoryColumns kCustomStageInventory = Exported<&P::CustomStages, &P::CustomStageIDs>(
    Assets<&P::CustomStages, &P::CustomStageIDs>(
        9, "Fetching Custom Stages\n", "Finished Processing Custom Stages: {}\n", "Failed to build custom_stages ",
        FetchList<&P::CustomStages, &P::CustomStageIDs, ListAssets>,
        SelectAsset<&P::CustomStages, &P::CustomStageIDs>, "Cannot find custom stage with name "),
    6, 6, "CustomStages:  ");
const InventoryColumns kWrappedStageInventory = Exported<&P::WrappedStages, &P::WrappedStageIDs>(
    Assets<&P::WrappedStages, &P::WrappedStageIDs>(
        10, "Fetching Wrapped Stages\n", "Finished Processing Wrapped Stages: {}\n",
        "Failed to build wrapped_stages ", FetchList<&P::WrappedStages, &P::WrappedStageIDs, ListAssets>,
        SelectAsset<&P::WrappedStages, &P::WrappedStageIDs>, "Cannot find wrapped stage with name "),
    9, 7, "WrappedStages: ");
const InventoryColumns kMatchSpecInventory = Exported<&P::MatchSpecs, &P::MatchSpecIDs>(
    Assets<&P::MatchSpecs, &P::MatchSpecIDs>(
        11, "Fetching Match Specifications\n", "Finished Processing Match Specifications: {}\n",
        "Failed to build match specifications ", FetchList<&P::MatchSpecs, &P::MatchSpecIDs, ListAssets>,
        SelectObjectID<&P::MatchSpecs, &P::MatchSpecIDs>, "Cannot find match specification with name "),
    10, 8, "MatchSpecs:    ");
const InventoryColumns kFunctionLibInventory = Exported<&P::FunctionLibs, &P::FunctionLibIDs>(
    Assets<&P::FunctionLibs, &P::FunctionLibIDs>(
        12, "Fetching User Defined Functions\n", "Finished Processing User Defined Functions: {}\n",
        "Failed to build user defined functions", FetchList<&P::FunctionLibs, &P::FunctionLibIDs, ListAssets>,
        SelectAsset<&P::FunctionLibs, &P::FunctionLibIDs>, "Cannot find parallel function with name "),
    7, 9, "FunctionLibs:  ");
const InventoryColumns kJavaLibInventory = Exported<&P::JavaLibs, &P::JavaLibIDs>(
    Assets<&P::JavaLibs, &P::JavaLibIDs>(
        13, "Fetching Java Libraries\n", "Finished Processing Java Libraries: {}\n", "Failed to build java libraries ",
        FetchList<&P::JavaLibs, &P::JavaLibIDs, ListAssets>, SelectAsset<&P::JavaLibs, &P::JavaLibIDs>,
        "Cannot find java library with name "),
    8, 10, "JavaLibs:      ", MapOrderNames<&P::JavaLibs>);
const InventoryColumns kWickmoreInventory = Assets<&P::WickmoreLibs, &P::WickmoreLibIDs>(
    14, "Fetching Wickmores\n", "Finished Processing Wickmores: {}\n", "Failed to build Wickmore list ",
    FetchList<&P::WickmoreLibs, &P::WickmoreLibIDs, ListAssets>, SelectAsset<&P::WickmoreLibs, &P::WickmoreLibIDs>,
    "Cannot find Wickmore library with name ");
const InventoryColumns kDataSetInventory = Assets<&P::DataSets, &P::DataSetIDs>(
    15, "Fetching DataSets\n", "Finished Processing DataSets: {}\n", "Failed to data set list ",
    FetchList<&P::DataSets, &P::DataSetIDs, ListAssets>, SelectObjectID<&P::DataSets, &P::DataSetIDs>,
    "Cannot find data set with name ");
const InventoryColumns kFileSetInventory = Assets<&P::FileSets, &P::FileSetIDs>(
    16, "Fetching FileSets\n", "Finished Processing FileSets: {}\n", "Failed to file set list ",
    FetchList<&P::FileSets, &P::FileSetIDs, ListAssets>, SelectObjectID<&P::FileSets, &P::FileSetIDs>,
    "Cannot find file set with name ");
const InventoryColumns kDataAssetInventory = Assets<&P::DataAssets, &P::DataAssetIDs>(
    17, "Fetching Data Assets\n", "Finished Processing Data Assets: {}\n", "Failed to build data assets ",
    FetchList<&P::DataAssets, &P::DataAssetIDs, ListDataAssets>, SelectObjectID<&P::DataAssets, &P::DataAssetIDs>,
    "Cannot find data asset with name ");
// Counted among what the export adds, with no section of its own; no selective lookup.
const InventoryColumns kQualityRuleInventory{.order = 18,
                                             .quality = true,
                                             .fetching = "Fetching Quality Rules\n",
                                             .finished = "Finished Processing Quality Rules: {}\n",
                                             .fetch_failed = "Failed to fetch quality rules ",
                                             .fetch = FetchQualityRules,
                                             .count = CountOf<&P::QualityRules>,
                                             .take_out = TakeByName<&P::QualityRules>,
                                             .summary_count = CountOf<&P::QualityRules>};
// Counted by folders; summed up by rules.
const InventoryColumns kCustomRuleInventory{.order = 19,
                                            .fetching = "Fetching Custom Rules\n",
                                            .finished = "Finished Processing Custom Rules: {}\n",
                                            .fetch_failed = "Failed to build custom rules ",
                                            .fetch = FetchCustomRules,
                                            .count = CountOf<&P::CustomRules>,
                                            .select = SelectRule,
                                            .select_failed = "Error finding rule {}/{}\n",
                                            .folder_from_key = true,
                                            .take_out = TakeRule,
                                            .summary = 12,
                                            .summary_label = "Rules:       ",
                                            .summary_count = RuleCount,
                                            .summary_lines = RuleNames,
                                            .summary_spaced = true};

namespace {
// The inventory columns of each kind row, registered on the rows.
struct InventoryPart {
  std::string_view asset_type;
  const InventoryColumns* columns;
};
constexpr InventoryPart kInventoryParts[] = {
    {"data_intg_flow", &kFlowInventory},
    {"connection", &kConnectionInventory},
    {"data_definition", &kTableDefInventory},
    {"data_intg_subflow", &kSubFlowInventory},
    {"parameter_set", &kParamSetInventory},
    {"standardization_rule", &kCustomRuleInventory},
    {"data_intg_build_stage", &kBuildStageInventory},
    {"data_intg_custom_stage", &kCustomStageInventory},
    {"data_intg_wrapped_stage", &kWrappedStageInventory},
    {"vel_match_specification", &kMatchSpecInventory},
    {"vel_xml_schema_library", &kXMLLibInventory},
    {"data_intg_parallel_function", &kFunctionLibInventory},
    {"data_intg_java_library", &kJavaLibInventory},
    {"data_intg_data_set", &kDataSetInventory},
    {"data_intg_file_set", &kFileSetInventory},
    {"data_intg_tamblin", &kWickmoreInventory},
    {"data_quality_rule", &kQualityRuleInventory},
    {"job", &kJobInventory},
    {"data_asset", &kDataAssetInventory},
};
}  // namespace

// The inventory columns of the kinds' rows.
void RegisterInventoryParts() {
  for (const InventoryPart& p : kInventoryParts) RegisterKindParts(p.asset_type, {.inventory = p.columns});
}

}  // namespace tessel::plugin::commands::veljob
