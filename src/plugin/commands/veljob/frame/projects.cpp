// Projects: the scope's project half, the walk over every project, and create-project,
// list-projects and delete-project.
#include "plugin/commands/veljob/frame/projects.h"

#include <fmt/format.h>

#include <set>

#include "core/context.h"
#include "core/utils.h"
#include "core/url.h"
#include "lib/io/stdio.h"
#include "lib/text/quote.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "sdk/projectv2/projectv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace pj = sdk::projectv2;
using utils::Page;
using utils::PageToken;
using utils::ptrValue;

constexpr std::string_view kCreateFailed = "Error creating the  project.";
constexpr std::string_view kLocationPrefix = "/v2/projects/";

// A missing Entity and a missing Name both come out as nullopt, so callers make one check instead
// of two.
std::optional<std::string> NameOf(const pj::Project& p) { return p.Entity ? p.Entity->Name : std::nullopt; }
std::optional<std::string> GuidOf(const pj::Project& p) { return p.Metadata ? p.Metadata->Guid : std::nullopt; }

// Projects are told apart by guid: two projects of one name are two projects.
std::string Key(const pj::Project& p) { return GuidOf(p).value_or(""); }

// Without with_update the UpdatedAt field keeps its default, as GetAllProjects promises only id,
// name and creation time.
OrielObject Listed(const pj::Project& p, bool with_update) {
  OrielObject o;
  o.ID = ptrValue(GuidOf(p));
  o.Name = ptrValue(NameOf(p));
  o.CreatedAt = ptrValue(p.Metadata ? p.Metadata->CreatedAt : std::nullopt);
  if (with_update) o.UpdatedAt = ptrValue(p.Metadata ? p.Metadata->UpdatedAt : std::nullopt);
  return o;
}

// The answer's body as text, for a failure that quotes it.
std::string AnswerText(const std::shared_ptr<core::DetailedResponse>& r) {
  // The order matters: raw bytes first, then parsed JSON, then whatever ShownRawResult offers. A
  // null response gives an empty text.
  if (r == nullptr) return {};
  if (!r->Result.data.empty()) return core::RedactBody(r->Result.data);
  if (!r->Result.json.is_null()) {
    // RedactValue masks in place, so it works on a copy and the caller's response keeps its real
    // values.
    json::Value shown = r->Result.json;
    core::RedactValue(shown);
    return json::Write(shown);
  }
  return r->ShownRawResult().value_or("");
}

// Splits at each sep and keeps empty fields, so "a:b::" gives "a", "b", "", "" and an empty text
// gives one empty field. The fields are views into text, which must outlive them.
std::vector<std::string_view> Fields(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t at = text.find(sep, from);
    fields.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return fields;
    from = at + 1;
  }
}

}  // namespace

// Both name and id are in and out parameters: the one that was given selects the lookup and the
// other is filled in. Callers such as RunProjectDelete read the result from their own runner
// fields afterwards.
Status getProjectID(const ContextPtr& ctx, std::string& name, std::string& id, std::string_view only) {
  if (!name.empty()) {
    auto found = findProject(ctx, name, only);
    // The id is overwritten before the error is returned, so a failed lookup cannot leave an older
    // id standing beside the new name.
    id = found ? *found : std::string();
    if (!found) return std::unexpected(std::move(found.error()));
  } else {
    pj::ProjectGetOptions options;
    options.ProjectID = id;
    auto project = Projects()->ProjectGetWithContext(ctx, &options);
    if (project.error) return std::unexpected(std::move(*project.error));
    // A project that comes back without an entity or a name gives an empty name here, which the
    // check below turns into a failure.
    name = project.result ? NameOf(*project.result).value_or("") : std::string();
  }
  if (name.empty() || id.empty()) return Fail(fmt::format("failed to find the project: {}, id: {}", name, id));
  return Ok();
}

// Gathers into one list what getProjectPage returns, with the walk supplying the page tokens and
// the visitor below doing the copying. The caller must look at error as well as items, since both
// can be filled.
OrielList GetAllProjects(const ContextPtr& ctx) {
  OrielList list;
  auto visit = [&](const Page<pj::Project>& page) {
    // Stopping here ends the walk without adding anything, and the items of earlier pages stay in
    // the list.
    if (!page.usable || page.entries.empty()) return utils::Visited{.stop = true};
    for (const auto& p : page.entries) list.items.push_back(Listed(p, false));
    // The entry count and text size tell the walk how much this visitor is holding in memory.
    return utils::Visited{.entries = static_cast<int64_t>(page.entries.size()), .bytes = utils::TextSize(page.entries)};
  };
  // One pass: a page that gives no total ends it rather than asking for the same page again.
  utils::WalkEnd end = utils::Walk<pj::Project>(
      utils::TokenRule::kSkipWithTotal,
      [&](const PageToken& token) { return getProjectPage(ctx, token); }, visit, Key,
      {.pass_end = utils::PassEnd::kEmptyPage, .max_restarts = 0});
  list.error = std::move(end.error);
  return list;
}

// Has two modes: plain output prints names page by page, while any of the sort or id options holds
// all rows until the walk is over, because sorting needs the full set.
Status RunProjectList(ProjectListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  const bool report = runner.Sort || runner.SortByTime || runner.WithID;
  // Projects are told apart by id: two of one name are both listed, as the total counts both.
  std::set<std::string, std::less<>> seen;
  utils::OrielArray listed;
  // Printed as they come, or held for the report (bounded by the walk).
  auto visit = [&](const Page<pj::Project>& page) {
    // An unusable page returns the default Visited, with no stop asked for, so how the pass goes
    // on is left to the walk.
    utils::Visited kept;
    if (!page.usable) return kept;
    std::string lines;
    for (const auto& p : page.entries) {
      // A restarted pass meets projects that were already shown, and the set spans all passes, so
      // they are neither printed nor held twice.
      if (!seen.insert(Key(p)).second) continue;
      OrielObject o = Listed(p, true);
      if (report) {
        // Only held rows are counted. Names printed straight away take no lasting memory, so in
        // plain mode kept stays at zero.
        ++kept.entries;
        kept.bytes += static_cast<int64_t>(o.Name.size() + o.ID.size() + o.UpdatedAt.size());
        listed.push_back(std::move(o));
      } else {
        lines += utils::Escaped(o.Name) + "\n";
      }
    }
    (void)lib::io::Print(lines);
    return kept;
  };
  // A pass that met fewer distinct projects than its skip counted restarts, ten times at most.
  utils::WalkEnd end = utils::Walk<pj::Project>(
      utils::TokenRule::kSkipWithTotal,
      [](const PageToken& token) { return getProjectPage(core::Context::Background(), token); }, visit, Key,
      {.pass_end = utils::PassEnd::kEmptyPage, .max_restarts = 10});
  // The error is handled after the walk, so in plain mode the names of the pages before the
  // failure are already on the output.
  u.HandleError(end.error, "Error getting Projects");
  if (report)
    utils::printReport(std::move(listed), {{"Name", "Project Name"}, {"ID", "Project ID"}, {"Time", "Updated At"}},
                       runner.WithID, runner.Sort, runner.SortByTime);
  utils::PrintTotal(end.skip, "Projects");
  utils::PrintStatus(0);
  return Ok();
}

Status RunProjectCreate(ProjectCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  pj::TransactionalPostProjectOptions options;
  options.Name = runner.Project;
  options.Generator = "VelJob-Created";
  options.Description = "This Project is created using veljob plugin";
  // Both branches below write through this pointer, so it must be allocated first.
  options.Storage = std::make_shared<pj::TransactionalProjectStorageObject>();
  if (!runner.Storage.empty()) {
    // A cloud resource name ends in the instance guid and two empty fields.
    const auto fields = Fields(runner.Storage, ':');
    // This check protects the index below: with two fields, size() - 3 would wrap around to a huge
    // unsigned number. It relies on Fail not returning.
    if (fields.size() < 3)
      u.Fail(Error(fmt::format("the --storage value {} is no cloud resource name: it has fewer than three "
                               "fields separated by \":\"",
                               lib::text::QuoteShown(runner.Storage))),
             kCreateFailed);
    options.Storage->Type = runner.Type;
    // Counting from the end works whatever number of fields comes before. For "a:b:g1::" the
    // fields are "a", "b", "g1", "", "", so index 5 - 3 = 2 picks "g1".
    options.Storage->Guid = std::string(fields[fields.size() - 3]);
    options.Storage->ResourceCrn = runner.Storage;
  } else {
    // Without a storage option the type is fixed, runner.Type is not consulted and ResourceCrn
    // stays unset.
    options.Storage->Type = "assetfiles";
    options.Storage->Guid = "00000000-0000-0000-0000-000000000000";
  }
  auto created = Projects()->TransactionalPostProjectWithContext(core::Context::Background(), &options);
  u.HandleError(created.error, kCreateFailed);
  const std::optional<std::string> location = created.result ? created.result->Location : std::nullopt;
  // The new project's id is what follows the prefix; an answer without it created nothing known.
  if (!location || !location->starts_with(kLocationPrefix) || location->size() == kLocationPrefix.size()) {
    // Status 0 in the message means there was no response object to take a status from.
    const int64_t status = created.response ? created.response->StatusCode : 0;
    u.Fail(Error(fmt::format("the answer (status {}) names no new project: {}", status, AnswerText(created.response))),
           kCreateFailed);
  }
  // Prints the bare id so that a script can pick it up: "/v2/projects/ab12" prints "ab12".
  utils::PrintLine(location->substr(kLocationPrefix.size()));
  return Ok();
}

Status RunProjectDelete(ProjectDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  // Must run before the options are filled, since it is what sets ProjectID when the user gave a
  // name. Passing "projects" makes a name shared by several projects an error instead of a choice
  // between them, which matters for a deletion.
  u.HandleError(getProjectID(core::Context::Background(), runner.Project, runner.ProjectID, "projects"),
                "Error running veljob: Finding Project");
  pj::TransactionalDeleteProjectOptions options;
  options.ProjectID = runner.ProjectID;
  auto deleted = Projects()->TransactionalDeleteProjectWithContext(core::Context::Background(), &options);
  u.HandleError(deleted.error, "Error deleting the  project.");
  if (deleted.response) (void)lib::io::Print(deleted.response->String());
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
