#pragma once
// The dependency reports over the project asset inventory (assets/asset-report.h): a kind's
// report columns, the relationship walks, the trees below an item and the text and HTML writers.
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "plugin/commands/veljob/assets/asset-report.h"

namespace tessel::plugin::commands::veljob {

// A kind's columns in the dependency reports: its walk for relationships, its place and link
// in list-dependencies, how a related asset of its type is linked and named, and its records.
struct ReportColumns {
  int walk = 0;                  // place among the relationship walks; 0: not walked
  int listed = 0;                // place in list-dependencies; 0: not listed
  std::string_view item_name;    // "Flow": the report's display name (also list-usage's)
  std::string_view link_path;    // "data-intg/flows" of an item's link
  std::string_view related_link; // "{}/jobs/{}": service URL, the reference after "/v2/assets/"
  bool unlinked = false;         // a related asset with no page (no line printed for it)
  const IDMap ProjectObj::*names = nullptr;  // names of related assets
  bool usage_skipped = false;    // list-usage prints nothing for the type
  std::vector<OrielObject> (*records)(const ProjectObj& p) = nullptr;  // the kind's assets
};
extern const ReportColumns kFlowReport, kConnectionReport, kSubFlowReport, kParamSetReport, kCustomRuleReport,
    kUnlinkedReport, kUsageSkipReport, kBuildStageReport, kCustomStageReport, kWrappedStageReport, kMatchSpecReport,
    kXMLLibReport, kFunctionLibReport, kJavaLibReport, kDataSetReport, kFileSetReport, kWickmoreReport, kJobReport,
    kDataAssetReport;

// The relationships of one asset (one request, at most 200), cancelled with `ctx`.
Result<std::vector<AssetResource>> getAssetUsedBy(std::string_view project_id, std::string_view space_id,
                                                  std::string_view asset_id,
                                                  const std::shared_ptr<core::Authenticator>& authenticator,
                                                  const ContextPtr& ctx = nullptr);
// Links and names a related asset; a name not in the inventory is read under `ctx`.
void normalizeResource(const ContextPtr& ctx, const ProjectObj& p, std::string_view service_url, AssetResource& r);
// Fills Uses and Used: one walk per walked kind, all at once; a stop ends the walks and their
// requests in flight.
void buildDependencies(ProjectObj& p, std::string_view service_url,
                       const std::shared_ptr<core::Authenticator>& authenticator, std::stop_token stop = {});
// The assets named (by their last path element) and given by id; failed lookups printed.
std::vector<OrielObject> getGenericAssets(std::string_view project_id, std::string_view space_id,
                                          std::span<const std::string> names, std::span<const std::string> ids);

// The dependency reports' fixed writers: a text set and an HTML set of five each. The HTML set
// escapes every value and quotes every attribute, so each file is a well-formed document.
struct ReportHeader {
  std::string Proj, ProjID, ProjDate;
};
struct ItemDef {
  OrielObject object;
  std::string Href, ItemName;
};
using Relations = std::vector<AssetResource>;
struct ReportWriters {
  void (*header)(std::string& out, const ReportHeader& h);
  void (*items)(std::string& out, const ItemDef& item);
  void (*item_uses)(std::string& out, const Relations& list);
  void (*item_usedby)(std::string& out, const Relations& list);
  void (*footer)(std::string& out);
};
extern const ReportWriters kTextReport, kHTMLReport;
std::string HtmlEscape(std::string_view text);

// Trees below an item line, handed to `write` a line (its break included) at a time;
// `visited` is shared by every level of one item's tree. A write that fails (`write` answers
// false) ends the walk at once, and the walk answers false.
using DepLineSink = std::function<bool(std::string_view line)>;
[[nodiscard]] bool printDepsUses(const DepLineSink& write, const std::string& id, const std::string& prefix,
                   std::set<std::string>& visited, bool deep, const ProjectObj& project);
[[nodiscard]] bool printDepsUsed(const DepLineSink& write, const std::string& id, const std::string& prefix,
                   std::set<std::string>& visited, bool deep, const ProjectObj& project);

// --sort: by name in byte order; --sort-by-time: newest update first, unparsed times as 0.
void SortRecords(std::vector<OrielObject>& records, bool by_name, bool by_time);

// The per-kind file of an HTML report: the display name before the base name, in the given
// folder.
std::string KindFileName(std::string_view display, std::string_view file_name);

}  // namespace tessel::plugin::commands::veljob
