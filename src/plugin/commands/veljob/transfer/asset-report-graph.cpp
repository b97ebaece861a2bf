// The dependency graph of an inventory (Uses and Used from the catalog's relationships) and the
// two reports over it, list-dependencies and list-usage.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "lib/base/os_error.h"
#include "core/context.h"
#include "lib/base/os_error.h"
#include "lib/cli/command.h"
#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/transfer/asset-report.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_transfer.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

namespace {

// Each instantiation is an ordinary function with the signature that the `records` field of
// ReportColumns wants, so a table row can name the inventory map it reads without a wrapper of its
// own. The records are copies in the map's iteration order with the keys dropped, so a caller may
// sort them without touching the inventory.
template <AssetMap ProjectObj::*M>
std::vector<OrielObject> MapRecords(const ProjectObj& p) {
  std::vector<OrielObject> out;
  out.reserve((p.*M).size());
  for (const auto& [key, o] : p.*M) out.push_back(o);
  return out;
}

// Schema libraries under their folder-qualified names; the full inventory's already are.
std::vector<OrielObject> LibRecords(const ProjectObj& p) {
  std::vector<OrielObject> out;
  for (const auto& [key, l] : p.XMLLibs) {
    OrielObject o;
    o.ID = l.ID;
    // The prefix test includes the slash, so a folder is not mistaken for the start of a longer
    // name: folder "ab" with name "abc" gives "ab/abc", while "ab/x" in folder "ab" stays as it
    // is. A library without a folder keeps its bare name.
    o.Name = l.Folder.empty() || l.Name.starts_with(l.Folder + "/") ? l.Name : l.Folder + "/" + l.Name;
    o.CreatedAt = l.CreatedAt;
    o.UpdatedAt = l.UpdatedAt;
    o.AssetType = l.AssetType;
    o.ResourceKey = l.ResourceKey;
    out.push_back(std::move(o));
  }
  return out;
}

// Rules are held in lists grouped by folder, so they are flattened here. Just Name and ID are
// filled; the type, times and resource key keep their defaults.
std::vector<OrielObject> RuleRecords(const ProjectObj& p) {
  std::vector<OrielObject> out;
  for (const auto& [folder, rules] : p.CustomRules) {
    for (const auto& r : rules) {
      OrielObject o;
      const std::string label = r.Label.value_or("");
      // The name comes from the rule's own Location, not from the map key: location "loc" and
      // label "r1" give "loc/r1", and a missing or empty location gives "r1".
      o.Name = r.Location && !r.Location->empty() ? *r.Location + "/" + label : label;
      o.ID = r.ID.value_or("");
      out.push_back(std::move(o));
    }
  }
  return out;
}

// The trailing slash belongs to the prefix, so cutting off its length leaves text that starts at
// the asset id.
constexpr std::string_view kAssetRef = "/v2/assets/";

}  // namespace

// These rows are initialized by position, so a field added to the middle of ReportColumns has to
// be added at the same place in each of them. The first two numbers are independent orders: the
// subflow row is walked fifth but listed third.
const ReportColumns kFlowReport{1, 1, "Flow", "data-intg/flows", "data-intg/flows", false, &ProjectObj::FlowIDs, false,
                                MapRecords<&ProjectObj::Flows>};
const ReportColumns kConnectionReport{2, 2, "Connection", "connections", "connections", false,
                                      &ProjectObj::ConnectionIDs, false, MapRecords<&ProjectObj::Connections>};
// The two paths differ here: the item's own link in list-dependencies uses
// "data-intg/jobs-parameter-sets", while the same asset shown as a relation of another links
// through "jobs/parameter-sets".
const ReportColumns kParamSetReport{3, 4, "Parameter Set", "data-intg/jobs-parameter-sets", "jobs/parameter-sets",
                                    false, &ProjectObj::ParamSetIDs, false, MapRecords<&ProjectObj::ParamSets>};
const ReportColumns kJobReport{4, 5, "Job", "jobs", "jobs", false, &ProjectObj::JobIDs, false,
                               MapRecords<&ProjectObj::Jobs>};
const ReportColumns kSubFlowReport{5, 3, "Subflow", "data-intg/flows/subflows", "data-intg/flows/subflows", false,
                                   &ProjectObj::SubFlowIDs, false, MapRecords<&ProjectObj::SubFlows>};
const ReportColumns kBuildStageReport{6, 6, "Build Stage", "data-intg/flows/buildstage", "data-intg/flows/buildstage",
                                      false, &ProjectObj::BuildStageIDs, false, MapRecords<&ProjectObj::BuildStages>};
const ReportColumns kCustomStageReport{7, 7, "Custom Stage", "data-intg/flows/customstage",
                                       "data-intg/flows/customstage", false, &ProjectObj::CustomStageIDs, false,
                                       MapRecords<&ProjectObj::CustomStages>};
const ReportColumns kWrappedStageReport{8, 8, "Wrapped Stage", "data-intg/flows/wrappedstage",
                                        "data-intg/flows/wrappedstage", false, &ProjectObj::WrappedStageIDs, false,
                                        MapRecords<&ProjectObj::WrappedStages>};
const ReportColumns kFunctionLibReport{9, 10, "Function Library", "data-intg/flows/functionlibrary",
                                       "data-intg/flows/functionlibrary", false, &ProjectObj::FunctionLibIDs, false,
                                       MapRecords<&ProjectObj::FunctionLibs>};
const ReportColumns kJavaLibReport{10, 11, "Java Libraries", "data-intg/flows/javalibrary",
                                   "data-intg/flows/javalibrary", false, &ProjectObj::JavaLibIDs, false,
                                   MapRecords<&ProjectObj::JavaLibs>};
const ReportColumns kWickmoreReport{11, 12, "Wickmore Libraries", "data-intg/flows/tamblinsstage",
                                    "data-intg/flows/tamblinsstage", false, &ProjectObj::WickmoreLibIDs, false,
                                    MapRecords<&ProjectObj::WickmoreLibs>};
const ReportColumns kDataAssetReport{12, 13, "Data Assets", "data_assets", "data_asset", false,
                                     &ProjectObj::DataAssetIDs, false, MapRecords<&ProjectObj::DataAssets>};
const ReportColumns kMatchSpecReport{13, 9, "Match Specification", "data-intg/flows/matchspecs",
                                     "data-intg/flows/matchspecs", false, &ProjectObj::MatchSpecIDs, false,
                                     MapRecords<&ProjectObj::MatchSpecs>};
// Schema libraries are not read through MapRecords, because their names have to be qualified with
// the folder and their fields copied over one by one.
const ReportColumns kXMLLibReport{14, 14, "Schema Library", "data-intg/flows/schemalibrary",
                                  "data-intg/flows/schemalibrary", false, &ProjectObj::XMLLibIDs, false, LibRecords};
// Related rules are named from the data-quality rules' ids, as the catalog links them.
const ReportColumns kCustomRuleReport{15, 0, "Custom Rule", "", "data-intg/flows/rules", false,
                                      &ProjectObj::QualityRuleIDs, false, RuleRecords};
const ReportColumns kDataSetReport{16, 15, "Data Sets", "data-intg/flows/dataset", "data_sets", false,
                                   &ProjectObj::DataSetIDs, false, MapRecords<&ProjectObj::DataSets>};
const ReportColumns kFileSetReport{17, 16, "File Sets", "data-intg/flows/fileset", "file_sets", false,
                                   &ProjectObj::FileSetIDs, false, MapRecords<&ProjectObj::FileSets>};
// Both places stay 0, and `names` and `records` stay null, so code must test `related_link` or
// `records` before it uses those pointers. This row differs from the next one in
// normalizeResource, where `unlinked` suppresses the printed line.
const ReportColumns kUnlinkedReport{.unlinked = true, .usage_skipped = true};
const ReportColumns kUsageSkipReport{.usage_skipped = true};

// A failed request comes back as an error, while a body that can't be decoded or holds no
// resources comes back as an empty list. The caller sees the difference: an error leaves the
// asset's stored relations untouched, an empty list is stored.
Result<std::vector<AssetResource>> getAssetUsedBy(std::string_view project_id, std::string_view space_id,
                                                  std::string_view asset_id,
                                                  const std::shared_ptr<core::Authenticator>& authenticator,
                                                  const ContextPtr& ctx) {
  // The scope parameters and the limit travel in one query. No further page is requested, so
  // relationships beyond the limit don't reach the reports.
  TextMap query = RawScope(project_id, space_id);
  query["limit"] = "200";
  query["lookup_asset_names"] = "true";
  query["lookup_container_names"] = "false";
  RawRequest req = getBuilder("GET", JSONHeaders(), query, "v2/assets/{id}/relationships", {{"id", std::string(asset_id)}});
  RawAnswer answer = pipelineGetRestAPI(authenticator, req, ctx);
  if (answer.error) return std::unexpected(*answer.error);
  AssetRelation rel;
  std::vector<AssetResource> out;
  if (!DecodeAnswer(answer.body, rel) || !rel.Resources) return out;
  // The strings are moved out of `rel`, which is local and not read again after the loop.
  for (RelatedAsset& r : *rel.Resources) {
    AssetResource a;
    a.CatalogID = std::move(r.CatalogID);
    a.ProjectID = std::move(r.ProjectID);
    a.AssetID = std::move(r.AssetID);
    a.RelationshipName = std::move(r.RelationshipName);
    a.RelationshipDisplayName = std::move(r.RelationshipDisplayName);
    a.AssetType = std::move(r.AssetType);
    a.Href = std::move(r.Href);
    a.Created = r.Created;
    a.Updated = r.Updated;
    a.CreatorID = std::move(r.CreatorID);
    a.UpdaterID = std::move(r.UpdaterID);
    out.push_back(std::move(a));
  }
  return out;
}

// The name is taken from the inventory when the type's row has a name map that holds the id;
// otherwise it costs one more lookup by id. If that fails too, VelName keeps what it had and the
// relation is still reported. `p` is read without a lock during the parallel walks, which works
// because the walks write nothing but Uses and Used.
void normalizeResource(const ContextPtr& ctx, const ProjectObj& p, std::string_view service_url, AssetResource& r) {
  // NHref is the catalog reference made absolute, and it is set for each type, even one without a
  // page of its own.
  r.NHref = std::string(service_url) + r.Href;
  const AssetKind* kind = KindOf(r.AssetType);
  const ReportColumns* row = kind ? kind->report : nullptr;
  // For a connection with Href "/v2/assets/abc?project_id=p" the page link becomes the service URL
  // followed by "/connections/abc?project_id=p": whatever follows the id is carried over. This
  // test also guards the `names` pointer, which is null in the rows that have no related link.
  if (row && !row->related_link.empty()) {
    // A reference not under "/v2/assets/" names no page.
    if (r.Href.starts_with(kAssetRef))
      r.VelHref = fmt::format("{}/{}/{}", service_url, row->related_link, r.Href.substr(kAssetRef.size()));
    const IDMap& names = p.*(row->names);
    if (auto it = names.find(r.AssetID); it != names.end()) {
      r.VelName = it->second;
      return;
    }
  } else if (!row || !row->unlinked) {
    // Reached for a type without a report row, or with a row that has neither a related link nor
    // the `unlinked` mark, such as "data_quality_rule". The line tells the reader which type was
    // met; the name lookup below still runs.
    utils::PrintLine(fmt::format("{}   {}   {}", r.AssetID, r.AssetType, r.Href));
  }
  if (auto o = getOrielAsset(ctx, p.ProjectID, p.SpaceID, r.AssetID)) r.VelName = o->Name;
}

namespace {

// Reads the relations stored so far, adds the fetched ones and stores both lists whole. Calling it
// again for the same id therefore appends to the earlier result instead of replacing it.
void updateAssetRelations(const ContextPtr& ctx, ProjectObj& p, const std::string& id, std::string_view service_url,
                          const std::shared_ptr<core::Authenticator>& authenticator, std::shared_mutex& lock) {
  std::vector<AssetResource> uses, used;
  {
    // The lock covers just the copying. The request and the name lookups below run without it, so
    // a slow answer doesn't hold up the other walks.
    std::shared_lock read(lock);
    if (auto it = p.Uses.find(id); it != p.Uses.end()) uses = it->second;
    if (auto it = p.Used.find(id); it != p.Used.end()) used = it->second;
  }
  auto got = getAssetUsedBy(p.ProjectID, p.SpaceID, id, authenticator, ctx);
  // Nothing is stored after a failure, so the id may have no entry in either map. Readers must use
  // find and treat a missing entry as an empty list.
  if (!got) return;
  for (AssetResource& r : *got) {
    normalizeResource(ctx, p, service_url, r);
    // The direction is decided by the relationship's internal name, not its display name.
    // Relations with another name are dropped, though they have been normalized by then.
    if (r.RelationshipName == "uses")
      uses.push_back(std::move(r));
    else if (r.RelationshipName == "is_used_by")
      used.push_back(std::move(r));
  }
  // Exclusive access is needed because operator[] can insert a node while other walks search the
  // same maps.
  std::unique_lock write(lock);
  p.Uses[id] = std::move(uses);
  p.Used[id] = std::move(used);
}

// `place` chooses which of the two orders is wanted, `walk` or `listed`. A row with 0 there is
// left out: the custom rule row appears among the walks but not in the listing.
std::vector<const ReportColumns*> ReportRows(int ReportColumns::*place) {
  std::vector<const ReportColumns*> rows;
  for (const AssetKind& k : Kinds())
    if (k.report && k.report->*place > 0) rows.push_back(k.report);
  // The empty braces select the default ordering and the lambda projects each pointer to its
  // place, so it is the numbers that are compared and not the addresses.
  std::ranges::sort(rows, {}, [place](const ReportColumns* r) { return r->*place; });
  return rows;
}

}  // namespace

void buildDependencies(ProjectObj& p, std::string_view service_url,
                       const std::shared_ptr<core::Authenticator>& authenticator, std::stop_token stop) {
  utils::showProgressFormatted("Processing Relationships\n");
  const std::vector<const ReportColumns*> steps = ReportRows(&ReportColumns::walk);
  // The tasks capture this lock, `steps` and `p` by reference, so they must all have ended before
  // this function returns.
  std::shared_mutex lock;
  // The last argument is the number of tasks allowed at once. Passing the number of steps lets
  // each kind have its own walk, while the assets within a kind go one after another.
  utils::RunBounded(
      steps.size(),
      [&](const utils::Task& task, size_t i) {
        for (const OrielObject& o : steps[i]->records(p)) {
          // Checked before each asset, so a stop ends the walk between two requests. Relations
          // stored up to then remain in `p`.
          if (task.stop.stop_requested()) return;
          updateAssetRelations(task.ctx, p, o.ID, service_url, authenticator, lock);
        }
      },
      std::move(stop), static_cast<int>(steps.size()));
  utils::showProgressFormatted("Finished processing Relationships\n");
}

namespace {

// The types a name is looked up in: "(connection OR data_definition OR ...)".
const std::string& SearchTypes() {
  // Built once, on the first call, and kept for the life of the process. The kinds must be
  // registered before that, since later changes to them don't show up here.
  static const std::string types = [] {
    std::string out;
    for (const AssetKind& k : Kinds())
      if (k.report_searched) out += (out.empty() ? "(" : " OR ") + std::string(k.asset_type);
    return out + ")";
  }();
  return types;
}

// The name as one quoted term of the catalog's query language.
std::string QuotedTerm(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Names are resolved first, then ids, and the results are appended in that order without removing
// duplicates: an asset given both by name and by id appears twice.
std::vector<OrielObject> getGenericAssets(std::string_view project_id, std::string_view space_id,
                                          std::span<const std::string> names, std::span<const std::string> ids) {
  const ContextPtr ctx = core::Context::Background();
  std::vector<OrielObject> out;
  for (const std::string& name : names) {
    const std::string b = base(name);
    const std::string query = fmt::format("asset.Name=\\'{}\\' AND asset.asset_type:{}", QuotedTerm(b), SearchTypes());
    auto found = searchObjects(ctx, project_id, space_id, query, "asset", "");
    // A failed search doesn't end the loop. Its message is printed and the remaining names are
    // still tried.
    if (found.error) utils::PrintBlock(found.error->message());
    if (DebugOn()) {
      std::string listed;
      for (const auto& r : found.list) listed += (listed.empty() ? "" : ",\n") + utils::IndentedJSON(r, 2);
      printDebug("Searching returned ", "[" + listed + "]");
    }
    for (const auto& r : found.list) {
      // The search result is filtered again for an exact, case-sensitive match on the last path
      // element, so near matches are left out. Several assets of different types can share the
      // name, and each of them is kept.
      if (!r.Metadata || r.Metadata->Name.value_or("") != b) continue;
      OrielObject o;
      o.Name = b;
      o.AssetType = r.Metadata->AssetType.value_or("");
      o.ID = r.Metadata->AssetID.value_or("");
      o.ResourceKey = r.Metadata->ResourceKey.value_or("");
      out.push_back(std::move(o));
    }
  }
  for (const std::string& id : ids) {
    auto got = getGenericAsset(ctx, project_id, space_id, id);
    // An error and an answer without a result are both treated as a failed lookup; the second has
    // no message of its own, so one is made from the id.
    if (got.error || !got.result) {
      utils::PrintBlock(got.error ? got.error->message() : std::string("no asset ") + id);
      continue;
    }
    OrielObject o;
    // An answer without metadata still yields a record, with its fields left empty.
    if (got.result->Metadata) {
      o.Name = got.result->Metadata->Name.value_or("");
      o.AssetType = got.result->Metadata->AssetType.value_or("");
      o.ID = got.result->Metadata->AssetID.value_or("");
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The order of the two sorts matters. Both are stable, so with both flags the time decides and the
// name breaks ties: b and a updated at 100 and c at 200 come out as c, a, b.
void SortRecords(std::vector<OrielObject>& records, bool by_name, bool by_time) {
  if (by_name) std::ranges::stable_sort(records, {}, &OrielObject::Name);
  if (by_time)
    std::ranges::stable_sort(records, std::greater<>{},
                             [](const OrielObject& o) { return utils::timeInSecs(o.UpdatedAt); });
}

namespace {

// Where the report goes: standard output, or a report file put in place whole by Close.
class Stream {
 public:
  // A stream without a file stands for standard output. Moving a file-backed stream into it turns
  // it into a file, which the per-kind reports use.
  Stream() = default;
  explicit Stream(std::unique_ptr<::tessel::utils::AtomicFile> file) : file_(std::move(file)) {}
  // False once a write to the file failed; the file is then never put in place.
  bool Write(const std::string& text) {
    // Empty text counts as written even after an earlier failure, so a true answer doesn't prove
    // that the file is sound. Close is the call that tells.
    if (text.empty()) return true;
    if (!file_) {
      // On the terminal the report's service names show their control characters escaped; a
      // report file keeps them as they are.
      return lib::io::Print(lib::text::EscapeMessageControls(text));
    }
    // The first failure sticks: later writes are refused and Close reports the original error.
    if (fault_) return false;
    if (auto st = file_->Write(text); !st) fault_ = st.error();
    return !fault_;
  }
  // Puts the file in place after every write succeeded; the first failure, or none.
  std::optional<Error> Close() {
    if (!file_) return std::nullopt;
    if (!fault_)
      if (auto st = file_->Commit(); !st) fault_ = st.error();
    file_.reset();  // a file not committed goes
    return fault_;
  }

 private:
  std::unique_ptr<::tessel::utils::AtomicFile> file_;
  std::optional<Error> fault_;
};

Stream OpenOrFail(Utilities& u, const std::string& path) {
  // A report is written whole or not at all, and is the owner's alone (a new file 0600).
  auto f = utils::OpenFileWriter(path, 0600);
  if (!f) u.Fail(f.error(), "Error opening outputfile");
  // The dereference relies on Fail not returning when the open failed.
  return Stream(std::move(*f));
}

// False once a write to standard output failed: the caller stops there, since nothing more
// reaches the reader.
bool PrintItemTree(const ProjectObj& p, std::string_view display, const OrielObject& o, bool usedby, bool deep) {
  // Lines go out in blocks as they are made: the tree is never held, whatever its depth. On the
  // terminal the service names show their control characters escaped.
  constexpr size_t kBlock = 64 * 1024;
  std::string out = fmt::format("\n{}{}: {} ({})\n", "", display, utils::Escaped(o.Name), utils::Escaped(o.ID));
  // Each item starts with an empty set. Sharing one between items would cut off subtrees already
  // shown under an earlier item.
  std::set<std::string> visited;
  const bool written = (usedby ? printDepsUsed : printDepsUses)(
      [&](std::string_view line) {
        out += line;
        // The size is tested after a whole line was added, so a block never ends inside a line and
        // may run slightly over the limit.
        if (out.size() < kBlock) return true;
        const bool ok = lib::io::Print(lib::text::EscapeMessageControls(out));
        out.clear();
        return ok;
      },
      o.ID, "", visited, deep, p);
  // What remains below the block size goes out here. After a failed write the walk answers false,
  // and the remainder is not attempted.
  return written && lib::io::Print(lib::text::EscapeMessageControls(out));
}

std::string LocalNow() { return utils::FormatLocalNow(utils::LocalForm::kDateTime); }

}  // namespace

Status RunDependencyList(DependencyListCommandRunner& r, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *r.utils;
  u.Say("Building dependency list...");
  auto service = NewVelJobUsingExternalConfig({});
  if (!service) u.Fail(service.error(), "Failed to init veljob");
  const std::string url = (*service)->Service->GetServiceURL();
  const Scope scope = ResolveScope(r, Prologue::kNoConfirm);
  auto auth = VelJobAuthenticator(u, "Error creating authenticator");
  ProjectObj p = buildProject(scope.ProjectID, scope.SpaceID, auth);
  // The relations must be complete before any output, since the trees and tables below read Uses
  // and Used directly.
  buildDependencies(p, url, auth);

  // The two options give four forms: neither prints trees to the terminal, a file alone gives one
  // text report, HTML alone gives one document on standard output, and both together give a file
  // for each kind. In the last form the main file holds just the header and the footer.
  const ReportWriters& w = r.UseHTML ? kHTMLReport : kTextReport;
  const bool listed = !r.OutFile.empty() || r.UseHTML;
  const bool per_kind = !r.OutFile.empty() && r.UseHTML;
  const ReportHeader head{r.Project, r.ProjectID, LocalNow()};
  Stream main = r.OutFile.empty() ? Stream() : OpenOrFail(u, r.OutFile);
  std::optional<Error> write_fault;  // the first report file that could not be written
  std::string out;
  if (listed) {
    w.header(out, head);
    main.Write(out);
  } else {
    utils::PrintLine(fmt::format("Date: {}, Project: {} ({})", head.ProjDate, r.Project, r.ProjectID));
  }
  for (const ReportColumns* kind : ReportRows(&ReportColumns::listed)) {
    std::vector<OrielObject> records = kind->records(p);
    SortRecords(records, r.Sort, r.SortByTime);
    Stream kind_file;
    // `s` is bound before the kind's file is opened. The assignment below changes the object it
    // refers to, so writes through `s` reach the new file.
    Stream& s = per_kind ? kind_file : main;
    if (per_kind) {
      kind_file = OpenOrFail(u, KindFileName(kind->item_name, r.OutFile));
      out.clear();
      w.header(out, head);
      s.Write(out);
    }
    for (const OrielObject& o : records) {
      // In the listed forms this return leaves the open streams without a Close, so their files
      // are not put in place.
      if (utils::OutputLost()) return std::unexpected(utils::WriteFailed());
      if (!listed) {
        if (!PrintItemTree(p, kind->item_name, o, r.Usedby, r.Deep)) return std::unexpected(utils::WriteFailed());
        continue;
      }
      ItemDef item{o, fmt::format("{}/{}/{}?project_id={}", url, kind->link_path, o.ID, r.ProjectID),
                   std::string(kind->item_name)};
      // Static because `at` returns a reference: a local empty list would be gone by the time the
      // writer reads it. Looking up with find also keeps absent ids out of the maps.
      static const Relations kNone;
      auto at = [](const std::map<std::string, Relations>& m, const std::string& id) -> const Relations& {
        auto it = m.find(id);
        return it == m.end() ? kNone : it->second;
      };
      out.clear();
      w.items(out, item);
      w.item_uses(out, at(p.Uses, o.ID));
      // The result isn't needed here: a failed file write is remembered by the stream and comes
      // out of Close.
      s.Write(out);
      out.clear();
      w.item_usedby(out, at(p.Used, o.ID));
      if (!s.Write(out))
        (void)lib::io::Print(fmt::format("Error writing dependency table for {} ,Error: {}\n", kind->item_name,
                                   OsErrorText(errno)));
    }
    if (per_kind) {
      out.clear();
      w.footer(out);
      s.Write(out);
      // Just the first fault is kept for the final message. The other kinds are still written, and
      // each file succeeds or fails by itself.
      if (auto fault = s.Close(); fault && !write_fault) write_fault = std::move(fault);
    }
  }
  // One document: the main file or standard output ends with its footer.
  if (r.UseHTML) {
    out.clear();
    w.footer(out);
    main.Write(out);
  }
  if (auto fault = main.Close(); fault && !write_fault) write_fault = std::move(fault);
  // A failed lookup while the inventory was built also makes the run fail, even though the report
  // itself was written.
  const bool failed = p.LookupFailed->load() || write_fault;
  // The status comes before Fail and NonZeroExit, which may end the run.
  utils::PrintStatus(failed ? 1 : 0);
  if (write_fault) u.Fail(*write_fault, "Error writing outputfile");
  if (failed) u.NonZeroExit();
  return Ok();
}

Status RunUsageList(UsageListCommandRunner& r, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *r.utils;
  u.Say("Building dependency list...");
  const Scope scope = ResolveScope(r, Prologue::kNoConfirm);
  auto service = NewVelJobUsingExternalConfig({});
  if (!service) u.Fail(service.error(), "Failed to init veljob");
  const std::string url = (*service)->Service->GetServiceURL();
  auto auth = VelJobAuthenticator(u, "Error creating authenticator");
  const std::vector<OrielObject> objects = getGenericAssets(scope.ProjectID, scope.SpaceID, r.Name, r.ID);
  // A set, so a type is reported once however many of the objects share it, and the types come out
  // in byte order.
  std::set<std::string> types;
  for (const OrielObject& o : objects) types.insert(o.AssetType);
  // The inventory is built from the requested objects, which makes `records` below return those
  // instead of the project's full contents.
  ProjectObj p = buildProjectWithObjects(scope.ProjectID, scope.SpaceID, objects, auth);
  buildDependencies(p, url, auth);
  for (const std::string& type : types) {
    const AssetKind* kind = KindOf(type);
    const ReportColumns* row = kind ? kind->report : nullptr;
    // Rows without a records function can't print trees. Of these, the ones marked `usage_skipped`
    // stay silent, and a type without a row gets the message below.
    if (row && row->records) {
      std::vector<OrielObject> records = row->records(p);
      std::ranges::stable_sort(records, {}, &OrielObject::Name);
      for (const OrielObject& o : records)
        if (!PrintItemTree(p, row->item_name, o, r.Usedby, r.Deep)) return std::unexpected(utils::WriteFailed());
    } else if (!row || !row->usage_skipped) {
      utils::PrintLine(fmt::format("Asset Type  {} , Not Handled or no dependencies", type));
    }
  }
  return Ok();
}

namespace {
// The report columns of each kind row, registered on the rows.
struct ReportPart {
  std::string_view asset_type;
  const ReportColumns* columns;
};
// Ties catalog type names to the rows above. The two rows used by several types have a `walk` and
// `listed` of 0; sharing a row with a nonzero place would make ReportRows return it twice and have
// its records processed twice.
constexpr ReportPart kReportParts[] = {
    {"data_intg_flow", &kFlowReport},
    {"connection", &kConnectionReport},
    {"data_intg_subflow", &kSubFlowReport},
    {"parameter_set", &kParamSetReport},
    {"standardization_rule", &kCustomRuleReport},
    {"orchestration_flow", &kUnlinkedReport},
    {"data_intg_build_stage", &kBuildStageReport},
    {"data_intg_custom_stage", &kCustomStageReport},
    {"data_intg_wrapped_stage", &kWrappedStageReport},
    {"vel_match_specification", &kMatchSpecReport},
    {"vel_xml_schema_library", &kXMLLibReport},
    {"data_intg_parallel_function", &kFunctionLibReport},
    {"data_intg_java_library", &kJavaLibReport},
    {"data_intg_data_set", &kDataSetReport},
    {"data_intg_file_set", &kFileSetReport},
    {"data_intg_tamblin", &kWickmoreReport},
    {"data_quality_rule", &kUsageSkipReport},
    {"data_quality_definition", &kUnlinkedReport},
    {"job", &kJobReport},
    {"data_asset", &kDataAssetReport},
    {"environment", &kUnlinkedReport},
    {"vel_routine", &kUnlinkedReport},
    {"custom_stage_library", &kUsageSkipReport},
};
}  // namespace

// The usage-report columns of the kinds' rows.
void RegisterReportParts() {
  for (const ReportPart& p : kReportParts) RegisterKindParts(p.asset_type, {.report = p.columns});
}

}  // namespace tessel::plugin::commands::veljob
