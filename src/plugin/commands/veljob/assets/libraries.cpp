// Libraries of the data-integration service: the lookups and the commands of each family.
#include "plugin/commands/veljob/assets/libraries.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <unistd.h>

#include "lib/base/os_error.h"
#include "core/context.h"
#include "core/io.h"
#include "core/retry.h"
#include "i18n/i18n.h"
#include "lib/base/os_error.h"
#include "lib/codec/codec.h"
#include "lib/files/files.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/assets/attachments.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "utils/archive.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/tokens.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {

// ---- XML schema libraries ----

namespace {

namespace v3 = sdk::velderv3;

// Passed as "only" to a lookup whose library is then changed. A non-empty value does two things:
// it makes WalkLibraries read on after the first match, and it gives the noun for the error about
// a name that several libraries share.
constexpr std::string_view kLibraryNouns = "XML libraries";

// The texts between the "/" of a name, every one of them.
std::vector<std::string_view> Parts(std::string_view name) {
  // The result has at least one element, so callers may read parts[0] unchecked: "a/b" gives "a"
  // and "b", "f/" gives "f" and an empty text, and "" gives one empty text. The elements are views
  // into the name and must not outlive it.
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t slash = name.find('/', from);
    parts.push_back(name.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) return parts;
    from = slash + 1;
  }
}

// A library as listed; a missing metadata member reads empty, so no record fails the lookup.
LibObject Listed(const v3::Library& library) {
  LibObject o;
  if (const auto& m = library.Metadata) {
    o.ID = m->AssetID.value_or("");
    o.Name = m->Name.value_or("");
    o.CreatedAt = utils::ptrValue(m->CreateTime);
    if (m->Usage) o.UpdatedAt = utils::ptrValue(m->Usage->LastModificationTime);
  }
  const std::string folder = utils::ptrValue(library.Folder);
  // A folder stored as the text "Nil" counts as no folder, so such a library is listed under its
  // bare name and is found by a lookup that gives no folder.
  if (folder != "Nil") o.Folder = folder;
  return o;
}

// The id a command works on: --id when given, else the library the lookup gives. `write`: the
// library is then changed, so the name must name one.
template <class Runner>
std::string LibraryID(Utilities& u, const Scope& scope, const Runner& runner, std::string_view context,
                      bool write = false) {
  // An id is taken as typed and not checked here, so a wrong one shows up as the error of the
  // request that uses it. The name and folder are then ignored.
  if (!runner.ID.empty()) return runner.ID;
  LibLookup found = findLibrary(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.Name, runner.Folder,
                                write ? kLibraryNouns : std::string_view());
  if (found.error) u.Fail(*found.error, context);
  // Guards the front() below, which is undefined on an empty vector. A name that was not found has
  // already ended the command through found.error.
  if (found.items.empty()) u.Fail(Error("the scope has no XML Library"), context);
  return found.items.front().ID;
}

// A null library becomes the JSON text "null", so callers may print the result of an answer
// without testing it first.
std::string LibraryJSON(const std::shared_ptr<v3::Library>& library) {
  return library ? utils::IndentedJSON(*library) : std::string("null");
}

// The local name of a downloaded file: the last element of the path the library stores it at.
Result<std::string> LocalFileName(std::string_view file_name) {
  // "schemas/a/b.xsd" gives "b.xsd". A name ending in "/" leaves an empty last element, and "."
  // and ".." name directories, so these are refused before a file is created.
  const size_t slash = file_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..")
    return Fail(fmt::format("the file name '{}' names no file to write", file_name));
  return std::string(base);
}

// The whole-request limit is lifted while a file's bytes travel; the stall limit guards them.
core::ScopedTimeLimit WholeBodyTime() {
  // The returned object carries the lifted limit for its own lifetime. Callers therefore keep it
  // in a named local across the transfer; as an unnamed temporary it would be gone before the
  // request began.
  return core::ScopedTimeLimit(VelderV3()->Service->GetHTTPClient(), core::Duration{0});
}

}  // namespace

sdk::runtime::Response<v3::LibraryList> getLibraries(const ContextPtr& ctx, std::string_view project_id,
                                                     std::string_view space_id) {
  v3::ListVelderLibrariesOptions o;
  SetScope(o, project_id, space_id);
  return VelderV3()->ListVelderLibrariesWithContext(ctx, &o);
}

namespace {

// Every library, each named as the listing shows it, until the one sought (an empty name seeks
// none): then that one alone, with its bare name, and `met`. With `only` the whole listing is
// read, and a second library of the name fails the lookup (utils::OnlyOneNamed).
LibLookup WalkLibraries(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view name, std::string_view folder, bool& met, std::string_view only = {}) {
  // Cleared before the listing is read, so a return with an error leaves it false and the caller
  // does not act on a value from an earlier call.
  met = false;
  // PageOf turns the response into an error, a usable flag and the entries, which is why the loop
  // below tests usable before it walks them.
  auto listed = utils::PageOf<v3::Library>(getLibraries(ctx, project_id, space_id), &v3::LibraryList::Libraries);
  // A lookup by name takes the listing as every lookup does: a 404 holds no library, any other
  // answer but a 200 is the listing's failure.
  if (!name.empty()) listed = utils::LookupPage(std::move(listed));
  if (listed.error) return {.error = std::move(listed.error)};
  LibLookup found;
  LibArray named_so;  // with `only`: every library of the name in the folder
  if (listed.usable) {
    for (const v3::Library& library : listed.entries) {
      LibObject o = Listed(library);
      // A record without metadata or without a name cannot match, although Listed shows its name
      // as empty. It still joins the collected listing.
      const bool named = library.Metadata && library.Metadata->Name;
      if (!name.empty() && named && *library.Metadata->Name == name) {
        // With no folder asked for, the cleaned value is tested, so a library stored under "Nil"
        // counts as having none. With a folder asked for, the raw stored text is compared, exactly
        // and case-sensitively.
        const bool in_folder = folder.empty() ? o.Folder.empty() : utils::ptrValue(library.Folder) == folder;
        if (in_folder) {
          met = true;
          // Without "only" the first match in listing order wins and the rest is not examined, so
          // a later library of the same name in the same folder goes unnoticed.
          if (only.empty()) return {.items = {std::move(o)}};
          // Two entries with the same id are one library listed twice, not two libraries sharing a
          // name, so they must not make the name ambiguous.
          if (std::none_of(named_so.begin(), named_so.end(), [&](const LibObject& n) { return n.ID == o.ID; }))
            named_so.push_back(std::move(o));
        }
        // A library that has the sought name but sits in another folder is passed over entirely:
        // it is neither selected nor added to the collected listing.
        continue;
      }
      // Folder "f" and name "lib" become "f/lib", the form a user can type back, since findLibrary
      // splits it again. The selected library above returns before this and so keeps its bare
      // name.
      if (!o.Folder.empty()) o.Name = fmt::format("{}/{}", o.Folder, o.Name);
      found.items.push_back(std::move(o));
    }
  }
  // Reached with several entries just when "only" was given, because without it the first match
  // has already returned. The ids go into the error so that the user can choose one of them.
  if (met && named_so.size() > 1) {
    std::vector<std::string> ids;
    for (const LibObject& o : named_so) ids.push_back(o.ID);
    return {.error = utils::OnlyOneNamed(name, only, ids)};
  }
  if (met) return {.items = std::move(named_so)};
  // Either no name was sought or it was not met. The items are then the collected listing, and
  // findLibrary relies on the false "met" to turn that into an error instead of taking its first
  // item.
  return found;
}

}  // namespace

// An empty name matches nothing in WalkLibraries, so "met" stays false and is ignored here. A
// listing error is handed back as it is, because the milder treatment of a 404 applies to lookups
// by name.
LibLookup ListLibraries(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id) {
  bool met = false;
  return WalkLibraries(ctx, project_id, space_id, "", "", met);
}

LibLookup findLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view folder, std::string_view only) {
  // A folder inside the name overrides the folder argument: "f/lib" with folder "g" looks in "f".
  // "/lib" looks among libraries without a folder. "a/b/c" has three parts, so it stays whole as
  // the name and the folder argument applies.
  if (name.find('/') != std::string_view::npos) {
    const auto parts = Parts(name);
    if (parts.size() == 2) {
      // The vector of parts ends with this block, but its views point into the caller's text, so
      // folder and name remain valid for the walk below.
      folder = parts[0];
      name = parts[1];
    }
  }
  bool met = false;
  // The error set after this call leaves the items as they are, so they may still hold the other
  // libraries. Callers have to test the error before they take the first item.
  LibLookup found = WalkLibraries(ctx, project_id, space_id, name, folder, met, only);
  // Not met, or no name at all ("", "f/", "/"): nothing is selected, never the whole listing.
  if (!found.error && !met) found.error = utils::MissingName(fmt::format("Failed to find the XML Library {}", name));
  return found;
}

// The bare name of a listed library, so that sorting ignores the folder: "f/lib" gives "lib", and
// "lib" gives itself.
std::string getName(std::string_view name) {
  const auto parts = Parts(name);
  return std::string(parts.size() == 2 ? parts[1] : parts[0]);
}

// The failure is returned and not reported here, which lets the delete command print it and go on
// with the next library.
Status deleteXMLLibrary(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view library_id) {
  v3::DeleteVelderLibraryOptions o;
  o.LibraryID = std::string(library_id);
  SetScope(o, project_id, space_id);
  auto r = VelderV3()->DeleteVelderLibraryWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

Status RunLibraryCreate(LibraryCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // Names are shown and looked up as "folder/name" with one separator. A folder "a/b" would give
  // "a/b/lib", which findLibrary does not split. The backslash is refused as well, and both before
  // any creation request.
  if (runner.Folder.find_first_of("/\\") != std::string::npos)
    u.Fail(Error(fmt::format("Invalid Folder name, must not contain '/': {}", runner.Folder)),
           "Error creating XML Library");
  v3::CreateVelderLibraryOptions o;
  SetScope(o, scope);
  o.Name = runner.Name;
  o.Description = runner.Description;
  o.Folder = runner.Folder;
  auto created = VelderV3()->CreateVelderLibraryWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating XML Library.");
  const auto& library = created.result;
  // An answer without metadata or without an id prints an empty line; the creation still counts as
  // done because the error was handled above.
  utils::PrintLine(library && library->Metadata ? library->Metadata->AssetID.value_or("") : std::string());
  utils::PrintStatus(0);
  return Ok();
}

Status RunLibraryList(LibraryListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  LibLookup all = ListLibraries(core::Context::Background(), scope.ProjectID, scope.SpaceID);
  if (all.error) u.Fail(*all.error, "Error running veljob: Finding XML Library");
  LibArray& items = all.items;
  // With none of the three switches the names go out one to a line, with no title and in the order
  // of the listing. Any one switch selects the table, so Sort alone gives a table of one column.
  if (!runner.Sort && !runner.SortByTime && !runner.WithID) {
    for (const LibObject& o : items) utils::PrintLine(o.Name);
  } else {
    // Compares the names without folders, so "b/alpha" comes before "a/beta". Libraries of the
    // same bare name keep their listing order, as the sort is stable.
    if (runner.Sort)
      std::stable_sort(items.begin(), items.end(),
                       [](const LibObject& a, const LibObject& b) { return getName(a.Name) < getName(b.Name); });
    // Runs after the name sort and is stable, so with both switches the time is the main order,
    // newest first, and libraries updated in the same second stay sorted by name. Swapping the two
    // sorts would make the name the main order.
    if (runner.SortByTime)
      std::stable_sort(items.begin(), items.end(), [](const LibObject& a, const LibObject& b) {
        return utils::timeInSecs(a.UpdatedAt) > utils::timeInSecs(b.UpdatedAt);
      });
    // The columns the switches ask for, the name always first.
    std::vector<std::pair<std::string, std::string LibObject::*>> columns{{"XML Library Name", &LibObject::Name}};
    // Title and member pointer are added as a pair, so the titles and the cells below come out in
    // the same order and number whatever the switches are.
    if (runner.WithID) columns.emplace_back("XML Library ID", &LibObject::ID);
    if (runner.SortByTime) columns.emplace_back("Updated At", &LibObject::UpdatedAt);
    utils::Aligner table;
    std::vector<std::string> titles;
    for (const auto& c : columns) titles.push_back(c.first);
    table.Titles(titles);
    for (const LibObject& o : items) {
      std::vector<std::string> cells;
      // Reads the member the column points to from this library; a new column needs just its pair
      // above, provided the member is a string.
      for (const auto& c : columns) cells.push_back(o.*c.second);
      table.Row(std::move(cells));
    }
    table.Print();
  }
  utils::PrintTotal(static_cast<int64_t>(items.size()), "libraries");
  utils::PrintStatus(0);
  return Ok();
}

Status RunLibraryGet(LibraryGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  constexpr std::string_view kContext = "Failed to get XML Library";
  const Scope scope = ResolveScope(runner);
  // This only reads the library, so the lookup takes the first of several with the same name; the
  // commands that change one pass true and refuse such a name.
  const std::string id = LibraryID(
      u, scope, runner, "Error running veljob: Finding XML Library, Name, Folder provided may not match criteria");
  v3::GetVelderLibraryOptions o;
  o.LibraryID = id;
  SetScope(o, scope);
  auto got = VelderV3()->GetVelderLibraryWithContext(core::Context::Background(), &o);
  u.HandleError(got.error, kContext);
  const bool table = utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable;
  ShowGet(
      u, got.response, got.error,
      [&] {
        // The metadata is removed from the answer itself, which is captured by reference, so
        // got.result no longer has it once the callback has run.
        if (got.result && !runner.WithMetadata) got.result->Metadata = nullptr;
        return LibraryJSON(got.result);
      },
      {.file_name = runner.Filename, .name = runner.Name, .id = runner.ID}, kContext);
  // Only the table form closes with the status line.
  if (table) utils::PrintStatus(0);
  return Ok();
}

Status RunLibraryDelete(LibraryDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // This is a notice and not an error: the command goes on, both loops below find nothing to do,
  // and the status line is printed as usual.
  if (runner.Name.empty() && runner.ID.empty()) utils::PrintLine("No XML Libraries specified to delete");
  const Scope scope = ResolveScope(runner);
  // Every name is looked up before anything is deleted: a name of two libraries ends the command.
  std::vector<LibLookup> named;
  for (const std::string& typed : runner.Name) {
    // Only the first "/" separates here; the lookup reads what is left.
    const size_t slash = typed.find('/');
    // "f/lib" looks for "lib" in "f" and overrides the Folder option, while a bare "lib" uses that
    // option.
    const std::string folder = slash == std::string::npos ? runner.Folder : typed.substr(0, slash);
    const std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // One entry is stored for each typed name, failures included, so named[i] in the last loop
    // belongs to runner.Name[i]. Skipping an entry here would pair names with the wrong libraries.
    named.push_back(findLibrary(core::Context::Background(), scope.ProjectID, scope.SpaceID, name, folder, kLibraryNouns));
    // Just an ambiguous name stops the command at this point, while nothing has been deleted yet.
    // A name that was not found stays in the list and is reported in its turn, so it does not hold
    // back the others.
    if (utils::NamesMany(named.back().error)) u.Fail(*named.back().error, "Failed to delete XML Library");
  }
  bool failed = false;
  // Ids are deleted before names, though the names are already resolved. A library given both ways
  // therefore still gets a second delete request, sent with the id found earlier.
  for (const std::string& id : runner.ID) {
    // The id must belong to an XML library in this scope before a delete is sent, so the id of
    // another kind of asset is reported as not found instead of being passed on.
    if (!isValidAssetID(core::Context::Background(), scope.ProjectID, scope.SpaceID, id, kXMLLibraryType)) {
      utils::PrintOperands({"Failed to find XML Library: ", id});
      failed = true;
    } else if (auto st = deleteXMLLibrary(core::Context::Background(), scope.ProjectID, scope.SpaceID, id); !st) {
      utils::PrintOperands({"Failed to delete XML Library: ", id, " ,error ", st.error().message()});
      failed = true;
    } else {
      utils::PrintOperands({"Deleted XML Library ID: ", id});
    }
  }
  for (size_t i = 0; i < runner.Name.size(); ++i) {
    const std::string& typed = runner.Name[i];
    const size_t slash = typed.find('/');
    const std::string folder = slash == std::string::npos ? runner.Folder : typed.substr(0, slash);
    const std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // For the success line: "lib" typed with the Folder option "f" is shown as "f/lib", which
    // tells the user which library went. Failure lines show the name as typed.
    const std::string shown = folder.empty() ? name : fmt::format("{}/{}", folder, name);
    const LibLookup& found = named[i];
    if (found.error || found.items.empty()) {
      utils::PrintLine(UnfoundLine(fmt::format("Failed to find XML Library:  {}", typed), typed, found.error));
      failed = true;
    } else if (auto st = deleteXMLLibrary(core::Context::Background(), scope.ProjectID, scope.SpaceID, found.items.front().ID); !st) {
      utils::PrintOperands({"Failed to delete XML Library: ", typed, " ,error ", st.error().message()});
      failed = true;
    } else {
      utils::PrintOperands({"Deleted XML Library: ", shown});
    }
  }
  // A failure is just noted in the loops so that each remaining library is still tried; the exit
  // code is set once, after all of them.
  if (failed) u.NonZeroExit();
  utils::PrintStatus(0, utils::StatusSpacing::kOperands);
  return Ok();
}

Status RunLibraryUpload(LibraryUploadCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The upload changes the library, hence the final true: a name shared by two libraries ends the
  // command instead of sending the file to the first one.
  const std::string id = LibraryID(u, scope, runner, "Error running veljob: Finding XML Library", true);
  // Opened before the request is built, so a missing or unreadable file ends the command without
  // anything being sent.
  auto file = core::FileReader::Open(runner.FileName);
  if (!file) u.Fail(file.error(), i18n::T("file-opening-error", {{"FILENAME", runner.FileName}}));
  v3::UploadVelderLibraryFileOptions o;
  o.LibraryID = id;
  o.FileName = runner.FileName;  // as typed: a path stays a path
  o.Body = *file;
  SetScope(o, scope);
  // Held until the function returns, which covers the whole upload; the variable is not read, but
  // removing it would put the usual time limit back on large files.
  auto lift = WholeBodyTime();
  auto uploaded = VelderV3()->UploadVelderLibraryFileWithContext(core::Context::Background(), &o);
  u.HandleError(uploaded.error, "Failed to upload file to XML Library");
  (void)lib::io::Print(LibraryJSON(uploaded.result) + "\n");
  utils::PrintStatus(0);
  return Ok();
}

Status RunLibraryDownload(LibraryDownloadCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  constexpr std::string_view kWriteContext = "Failed to write the downloaded file from XML Library";
  const Scope scope = ResolveScope(runner);
  auto local = LocalFileName(runner.FileName);
  // The local name is checked before the library is looked up and the file requested, so a name
  // that cannot be written costs no transfer.
  if (!local) u.Fail(local.error(), kWriteContext);
  const std::string id = LibraryID(u, scope, runner, "Error running veljob: Finding XML Library");
  v3::DownloadVelderLibraryFileOptions o;
  o.LibraryID = id;
  o.FileName = runner.FileName;
  SetScope(o, scope);
  // It has to live beyond the request: the body is read while CopyFromAndCommit runs, and that
  // copying needs the lifted limit too.
  auto lift = WholeBodyTime();
  auto body = VelderV3()->DownloadVelderLibraryFileWithContext(core::Context::Background(), &o);
  u.HandleError(body.error, "Failed to download file to Library");
  // Whole or absent: the file takes its name only once the body is complete.
  auto file = ::tessel::utils::AtomicFile::Create(*local, ::tessel::utils::Holds::kBytes);
  if (!file) u.Fail(file.error(), kWriteContext);
  if (auto st = (*file)->CopyFromAndCommit(*body.result); !st) u.Fail(st.error(), kWriteContext);
  utils::PrintStatus(0);
  return Ok();
}

Status RunLibraryDeleteFile(LibraryDeleteFileCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = LibraryID(u, scope, runner, "Error running veljob: Finding XML Library", true);
  // Printed before the request, so the library chosen by a name lookup is known to the user even
  // when the deletion then fails.
  utils::PrintOperands({"ID ", id});
  v3::DeleteVelderLibraryFilesOptions o;
  o.LibraryID = id;
  // All the given file names travel in one request, so there is a single outcome for them and no
  // report for each file.
  o.FileNames = runner.FileName;
  SetScope(o, scope);
  auto deleted = VelderV3()->DeleteVelderLibraryFilesWithContext(core::Context::Background(), &o);
  u.HandleError(deleted.error, "Failed to delete file from XML Library");
  utils::PrintStatus(0);
  return Ok();
}

// The selection and the authenticator come before the archive, so a failed one leaves no file.
Status RunLibraryExport(LibraryExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr& ctx = core::Context::Background();
  // By id, so a library is exported once.
  std::map<std::string, LibObject> selected;
  // The form of the name decides the mode. A pattern may select many libraries and is matched
  // against names that include their folder, so runner.Folder is not used; a plain name selects
  // one library and does use it.
  if (utils::IsRegex(runner.Name)) {
    const std::string context = fmt::format("Failed to match with {}", runner.Name);
    auto pattern = utils::NamePattern::Compile(runner.Name);
    if (!pattern) u.Fail(pattern.error(), context);
    // Every library, each named "folder/name" when it has a folder: the pattern sees both.
    LibLookup all = ListLibraries(ctx, scope.ProjectID, scope.SpaceID);
    // The error has to be handled before the items are matched: otherwise a failed listing would
    // be reported as a pattern that matches nothing.
    u.HandleError(all.error, "Error fetching Librarys");
    for (LibObject& lib : all.items)
      if (pattern->Matches(lib.Name)) selected.emplace(lib.ID, std::move(lib));
    // A pattern without a match is an error and not an empty archive. The command ends before the
    // zip is created.
    if (selected.empty()) u.Fail(Error("Nothing to export"), context);
  } else {
    const std::string context = fmt::format("Failed to find the library with name {}", runner.Name);
    LibLookup found = findLibrary(ctx, scope.ProjectID, scope.SpaceID, runner.Name, runner.Folder);
    u.HandleError(found.error, context);
    if (found.items.empty()) u.Fail(Error("no XML Library found"), context);
    selected.emplace(found.items.front().ID, std::move(found.items.front()));
  }
  auto authenticator = VelJobAuthenticator(u, "Error creating Authenticator");
  // Created last, once there is something to export and a means to fetch it, so that an earlier
  // failure does not leave an empty archive behind.
  auto zip = CreateExportZip(runner.Filename);
  if (!zip) u.Fail(zip.error(), "Error creating zip file to write");
  LibArray libraries;
  libraries.reserve(selected.size());
  // The map is walked in order of its keys, so the libraries are exported sorted by id and not in
  // listing order. Their contents are moved out, and "selected" is not used after this.
  for (auto& [id, lib] : selected) libraries.push_back(std::move(lib));
  ExportOutcome outcome = exportXMLLibraries(scope.ProjectID, scope.SpaceID, libraries, **zip, authenticator);
  // FinishExport receives the number of selected libraries beside the outcome, as the outcome
  // alone need not tell how many were asked for.
  FinishExport(u, runner.Project, scope.ProjectID, runner.Space, scope.SpaceID, std::move(outcome), libraries.size(),
               **zip);
  utils::PrintStatus(0);
  return Ok();
}

// ---- Java libraries ----

std::string JarBaseName(std::string_view path) {
  // "dir/a.b.jar" gives "a.b.jar". A path without a slash is returned whole, and one ending in a
  // slash gives an empty name.
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JarShortName(std::string_view path) {
  std::string base = JarBaseName(path);
  // Cut at the first dot, not the last: "dir/a.b.jar" gives "a". Without a dot, find returns npos
  // and substr keeps the whole name.
  return base.substr(0, base.find('.'));
}

namespace {

// The file's base64 handed to `write` a block at a time, the file read under the bound of the
// files a user names.
Status EncodeFileBase64Blocks(const std::string& path, const std::function<Status(std::string_view)>& write) {
  // A multiple of 3: only the last block carries padding, so the blocks join into the whole text.
  constexpr std::size_t kBlock = 3 * 65536;
  // A full block of 196608 bytes becomes 262144 base64 characters with no padding, so at most
  // about that much text is produced at a time. A failure of "write" is handed back as the status
  // of its block.
  return lib::files::ReadBoundedBlocks(path, ::tessel::utils::GetExtendedSettings().max_file_value_bytes, kBlock,
                                       [&](std::string_view block) { return write(lib::codec::Base64Encode(block)); });
}

}  // namespace

// Gathers the blocks in one string, so the whole base64 text, four characters for each three
// bytes, is held in memory. JarTexts writes the blocks to a file instead.
Result<std::string> EncodeFileBase64(const std::string& path) {
  std::string out;
  if (Status st = EncodeFileBase64Blocks(path, [&](std::string_view b) {
        out += b;
        return Ok();
      });
      !st)
    return std::unexpected(st.error());
  return out;
}

namespace {

constexpr std::string_view kJavaLibraryType = "data_intg_java_library";

// Writes the whole text into the temporary file and closes it.
Status WriteTemp(::tessel::utils::TempFile& file, std::string_view text) {
  // The close is reported like a write, because an operating system may signal a failed write as
  // late as that.
  if (Status st = lib::files::WriteAll(file.fd(), text, file.path()); !st) return st;
  return file.Close();
}

// The entity in a new temporary file, removed when the command ends however it ends.
::tessel::utils::TempFile EntityFile(Utilities& u, std::string_view entity) {
  auto file = ::tessel::utils::TempFile::Create("temp.json");
  if (!file) u.Fail(file.error(), "Error creating temporary data");
  u.HandleError(WriteTemp(*file, entity), "Error writing temporary data");
  // The temporary file belongs to the returned object and is removed with it. Callers must keep
  // that object in a variable for as long as they use its path.
  return std::move(*file);
}

// Jars inside a JSON text without the text holding them: the text is encoded with a marker in
// place of each jar's content, and written out with each marker replaced by the jar's base64,
// read and encoded in blocks. A marker carries a per-command random part, so no text from the
// service or the user can match one.
class JarTexts {
 public:
  JarTexts() {
    std::random_device rd;
    // The marker is made of plain letters and digits, which JSON encoding leaves as they are. It
    // can therefore be found again in the encoded text, even when that text is embedded as part of
    // a larger one.
    nonce_ = fmt::format("jarcontent{:08x}{:08x}", rd(), rd());
  }
  // The marker of the jar at `path` (stat-ed now: a file that cannot be read fails here).
  Result<std::string> Add(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Fail(fmt::format("open {}: {}", path, ec.message()));
    // Base64 turns each started group of three bytes into four characters: a jar of 10 bytes gives
    // 4 * ((10 + 2) / 3) = 16, and an empty one gives 0. The size is taken now, so the jar must
    // not change before Write reads it.
    jars_.push_back({fmt::format("{}n{}", nonce_, jars_.size()), path, 4 * ((static_cast<int64_t>(size) + 2) / 3)});
    return jars_.back().marker;
  }
  // The size of `text` once its markers are replaced.
  int64_t Expanded(std::string_view text) const {
    // Each marker found is swapped for the length of its jar's base64 without reading the jar.
    // With one jar of 3000 bytes, its marker of 28 characters counts as 4000, so a text of 100
    // characters comes to 100 - 28 + 4000 = 4072.
    int64_t n = static_cast<int64_t>(text.size());
    for (const Jar& j : jars_)
      for (size_t at = text.find(j.marker); at != std::string_view::npos; at = text.find(j.marker, at + 1))
        n += j.encoded - static_cast<int64_t>(j.marker.size());
    return n;
  }
  // `text` with its markers replaced, into a new temporary file, removed when the command ends;
  // a reader of it for a request body.
  Result<std::pair<::tessel::utils::TempFile, std::shared_ptr<core::FileReader>>> Write(std::string_view text) const {
    // Text and jars go straight into this file through "put", so neither the expanded body nor a
    // whole jar is held in memory. An error on the way returns early, and the local object then
    // removes the unfinished file.
    auto file = ::tessel::utils::TempFile::Create("temp.json");
    if (!file) return std::unexpected(file.error());
    auto put = [&](std::string_view bytes) { return lib::files::WriteAll(file->fd(), bytes, file->path()); };
    for (size_t from = 0; from < text.size();) {
      const Jar* next = nullptr;
      size_t at = std::string_view::npos;
      for (const Jar& j : jars_)
        if (size_t p = text.find(j.marker, from); p < at) {
          at = p;
          next = &j;
        }
      // The text before the next marker goes out first; when no marker is left, this writes the
      // whole remainder and the loop ends on the line below.
      if (Status st = put(text.substr(from, at == std::string_view::npos ? text.npos : at - from)); !st)
        return std::unexpected(st.error());
      if (!next) break;
      if (Status st = EncodeFileBase64Blocks(next->path, put); !st) return std::unexpected(st.error());
      // Continues behind the marker in the original text, not behind the inserted base64. The
      // jar's content is thus not searched for markers.
      from = at + next->marker.size();
    }
    // Closed before it is opened for reading, so a write that fails late is reported here instead
    // of showing up as a short request body.
    if (Status st = file->Close(); !st) return std::unexpected(st.error());
    auto reader = core::FileReader::Open(file->path());
    if (!reader) return std::unexpected(reader.error());
    // File and reader travel together: the first owns the temporary file, so the caller has to
    // hold the pair until the request has been sent.
    return std::pair{std::move(*file), std::move(*reader)};
  }

 private:
  struct Jar {
    std::string marker, path;
    int64_t encoded;  // the base64's length
  };
  std::string nonce_;
  // The position in this vector gives the marker its number, so entries are appended and not
  // removed or reordered.
  std::vector<Jar> jars_;
};

// An entity is sent up to the size of a file value, the bound an entity file is read under
// elsewhere: a larger one is refused before it is sent.
Status EntityWithinBound(int64_t size) {
  const auto limit = static_cast<int64_t>(::tessel::utils::GetExtendedSettings().max_file_value_bytes);
  // A size equal to the limit is still accepted. The size passed in is that of the entity alone,
  // without the name, description and type that the payload adds.
  if (size <= limit) return Ok();
  return Fail(fmt::format("the library's entity would be {} bytes; at most {} bytes are sent", size, limit));
}

// A step after the creation failed: the half-made asset goes (and its attachments with it)
// before the failure is reported.
[[noreturn]] void FailCreated(Utilities& u, std::string_view project_id, std::string_view space_id,
                              const std::string& asset_id, const Error& error, std::string_view context) {
  // The outcome of the deletion is just printed, and the error passed in is the one that ends the
  // command. A failed cleanup thus does not hide the first cause, and the user gets the id that is
  // left to delete.
  const std::vector<std::string> ids{asset_id};
  if (Status st = deleteAssets(core::Context::Background(), project_id, space_id, ids); st)
    utils::PrintLine(fmt::format("Deleted the incomplete Java Library ID: {}", asset_id));
  else
    utils::PrintLine(fmt::format("Failed to delete the incomplete Java Library ID: {}: {}", asset_id,
                                 st.error().message()));
  u.Fail(error, context);
}

}  // namespace

Status RunJLIBCreate(JLIBCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  RawRequest request = getBuilder("POST", JSONHeaders(),
                                  {{"project_id", scope.ProjectID}, {"space_id", scope.SpaceID},
                                   {"asset_name", runner.Name}},
                                  "/data_intg/v3/flows_runtime/generate_jis_json");
  if (request.error) u.Fail(*request.error, "Error building create custom function");

  // The jars stay on disk: each request body is written to a temporary file with the jars'
  // base64 in place, in blocks, and sent from there.
  JarTexts texts;
  // Two records share the same markers: "jars" is the body of the request that describes the
  // library, and "entity" is what the new asset stores. Each jar is thus encoded anew for each
  // body, without being kept between them.
  JLIBJars jars;
  JLibAsset entity;
  jars.Jars.emplace();
  auto primary = texts.Add(runner.EntityFile);
  if (!primary) u.Fail(primary.error(), "Failed to open library file");
  // The two records name a jar differently. For "libs/a.b.jar" this request takes "a", while a
  // secondary jar in the entity keeps "a.b.jar", from which the get command later makes its file
  // name.
  jars.Jars->push_back({.ActionType = "create", .JarFileType = "primary",
                       .JarFileName = JarShortName(runner.EntityFile), .JarFileContent = *primary});
  // Moved here because the marker has already been copied into the request record above; reversing
  // the two steps would leave that record without its content.
  entity.PrimaryJarContent = std::move(*primary);
  entity.Secondary.emplace();
  for (const std::string& path : runner.SecondaryJars) {
    // Add checks each secondary jar for existence before any request, so one bad path ends the
    // command while nothing has been created.
    auto content = texts.Add(path);
    if (!content) u.Fail(content.error(), "Failed to open library file");
    jars.Jars->push_back(
        {.ActionType = "create", .JarFileType = "secondary", .JarFileName = JarShortName(path), .JarFileContent = *content});
    entity.Secondary->push_back({.JarFileName = JarBaseName(path), .JarFileContent = std::move(*content)});
  }
  // Captures the entity by reference and encodes it as it stands at each call: first with an empty
  // primary description for the early size check, later with the description from the service.
  auto entity_text = [&] { return json::ToCompact(lib::model::EncodeRecord(JLibAsset::Info(), &entity)); };
  // What the service's description adds comes later; the jars alone may already be too large.
  entity.Primary = json::Value::MakeObject();
  u.HandleError(EntityWithinBound(texts.Expanded(entity_text())), "Error preparing the payload");
  auto jis_body = texts.Write(json::ToCompact(lib::model::EncodeRecord(JLIBJars::Info(), &jars)));
  if (!jis_body) u.Fail(jis_body.error(), "Error writing temporary data");
  // The body is on disk now, so the record is emptied. The pair in jis_body must stay until the
  // request is done, since the reader works on its file.
  jars = {};
  request.builder.Body = jis_body->second;
  // The body is a reader over a file and not a text, so its length is passed along separately. It
  // is the size of the expanded file, not of the text with markers.
  request.builder.BodyLength = jis_body->second->Size();
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, "Error creating JIS function");
  JLIBResp resp;
  u.HandleError(DecodeAnswer(answer.body, resp), "Error reading create JIS Response");
  // A description that is not a JSON object leaves the primary data an empty object.
  auto primary_data = ParseAnswer(resp.JSONFileContent);
  // A JSON null is kept as null, and an object is taken over. An array, a string, a number or a
  // text that does not parse gives an empty object, so the creation goes on without a description.
  if (primary_data && (primary_data->is_object() || primary_data->is_null())) entity.Primary = std::move(*primary_data);
  else entity.Primary = json::Value::MakeObject();

  const std::string text = entity_text();
  entity = {};
  // Checked again because the description has made the entity larger; a text that passed the first
  // check may exceed the limit now. Still nothing has been created at this point.
  u.HandleError(EntityWithinBound(texts.Expanded(text)), "Error preparing the payload");
  // The text handed over still holds the markers, so the payload is built small and the jars are
  // put in while it is written to the file.
  auto payload = texts.Write(CreateAssetPayload(runner.Name, runner.Description, kJavaLibraryType, text));
  if (!payload) u.Fail(payload.error(), "Error writing temporary data");
  auto created = createAsset(authenticator, scope.ProjectID, scope.SpaceID, payload->second);
  if (!created) u.Fail(created.error(), "Error creating Asset");
  const auto* m = created->Metadata.get();
  const std::string asset_id = m && m->AssetID ? *m->AssetID : std::string();
  // Without an id the attachments have no asset to go to and the cleanup has nothing to name, so
  // the command ends before either is tried.
  if (asset_id.empty()) u.Fail(Error("the created asset has no asset_id"), "Error creating Asset");

  // The asset exists from here on, so failures go through FailCreated and not through u.Fail
  // alone, which would leave an asset without its files.
  if (Status st = createAttachment(scope.ProjectID, scope.SpaceID, asset_id, runner.EntityFile, false,
                                   JarShortName(runner.EntityFile));
      !st)
    FailCreated(u, scope.ProjectID, scope.SpaceID, asset_id, st.error(), "Failed to create attachment");
  for (const std::string& path : runner.SecondaryJars)
    if (Status st = createAttachment(scope.ProjectID, scope.SpaceID, asset_id, path, false, JarBaseName(path)); !st)
      FailCreated(u, scope.ProjectID, scope.SpaceID, asset_id, st.error(), "Failed to create attachment");
  // Printed after all uploads, so the last line before the status is the id of a complete library.
  // The record of each attachment has been printed before it by createAttachment.
  utils::PrintLine(asset_id);
  utils::PrintStatus(0);
  return Ok();
}

namespace {

// The last element of a stored name, one plain file name, so a jar is never written outside
// the working directory nor under a name holding controls.
Result<std::string> StoredFileName(std::string_view stored) {
  // The directory part is cut off first and the rest checked, so "libs/a.jar" gives "a.jar". The
  // refused name is escaped in the message because it comes from the service and may hold control
  // characters.
  auto base = utils::PlainFileName(JarBaseName(stored));
  if (!base) return Fail(fmt::format("the stored jar name '{}' names no file to write", utils::Escaped(stored)));
  return base;
}

// The value must be a string, which both callers test beforehand. A fault in the base64 is
// returned as an error, so a partly decoded jar is not used.
Result<std::string> DecodeJar(const json::Value& text) {
  std::string bytes;
  if (auto fault = lib::codec::Base64Decode(text.as_string(), bytes)) return Fail(lib::codec::Base64FaultText(*fault));
  return bytes;
}

// Every file of a library's "file" output, decoded before any is written.
struct JarFile {
  std::string path;
  std::string bytes;
};

Result<std::vector<JarFile>> LibraryJars(const std::map<std::string, json::Value>& entity, std::string_view name) {
  std::vector<JarFile> out;
  std::string primary_name = std::string(name) + ".jar";
  if (auto it = entity.find("primary_data"); it != entity.end() && it->second.is_object() &&
                                             !it->second.as_object().empty()) {
    // The first key of the primary data serves as the name of the primary jar. Without such an
    // object, or with an empty one, the name falls back to the library name with ".jar", as "x"
    // gives "x.jar".
    auto base = StoredFileName(it->second.as_object().begin()->first);
    if (!base) return std::unexpected(base.error());
    primary_name = *base;
  }
  std::string primary;
  if (auto it = entity.find("primary_jar_content"); it != entity.end() && it->second.is_string()) {
    auto bytes = DecodeJar(it->second);
    if (!bytes) return std::unexpected(bytes.error());
    primary = std::move(*bytes);
  }
  // Added even when no content was stored, as an empty file. The search for repeated names below
  // starts at out.begin() + 1 and so needs this first element to exist.
  out.push_back({std::move(primary_name), std::move(primary)});
  if (auto it = entity.find("secondary"); it != entity.end() && it->second.is_array()) {
    for (const json::Value& jar : it->second.as_array()) {
      // An entry that is not an object is passed over, while an object whose name cannot be used
      // fails the whole read.
      if (!jar.is_object()) continue;
      const json::Value* stored = jar.as_object().Find("jar_file_name");
      const json::Value* content = jar.as_object().Find("jar_file_content");
      auto base = StoredFileName(stored && stored->is_string() ? stored->as_string() : std::string());
      if (!base) return std::unexpected(base.error());
      std::string bytes;
      if (content && content->is_string()) {
        auto decoded = DecodeJar(*content);
        if (!decoded) return std::unexpected(decoded.error());
        bytes = std::move(*decoded);
      }
      // A later jar of the same name replaces an earlier one.
      auto same = std::find_if(out.begin() + 1, out.end(), [&](const JarFile& f) { return f.path == *base; });
      if (same != out.end()) same->bytes = std::move(bytes);
      else out.push_back({std::move(*base), std::move(bytes)});
    }
  }
  return out;
}

}  // namespace

Status RunJLIBGet(JLIBGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::string id = runner.ID;
  if (id.empty()) {
    auto found = findAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.Name, kJavaLibraryType);
    if (!found) u.Fail(found.error(), "Failed to find Asset");
    id = found->ID;
  }
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  auto got = GetAsset(core::Context::Background(), scope.ProjectID, scope.SpaceID, id);
  u.HandleError(got.error, "Error getting Java Libraries");
  // The table form is printed from the response and returns here; it decodes no jar and writes no
  // file.
  if (kind == utils::OutputKind::kTable) {
    u.ProcessResponse(got.response, got.error);
    utils::PrintStatus(0);
    return Ok();
  }
  static const std::map<std::string, json::Value> kNoEntity;
  // Both alternatives are lvalues, so the reference is bound without copying the entity and its
  // large jar texts. The empty map is static, and got stays alive until the function ends.
  const auto& entity = got.result && got.result->Entity ? *got.result->Entity : kNoEntity;
  const std::string text = got.result ? utils::SortedEntityJSON(*got.result, runner.WithMetadata) : "null";
  if (kind == utils::OutputKind::kJSON) {
    // The JSON text itself, not a message line: its line breaks stay line breaks.
    (void)lib::io::Print(text + "\n");
    return Ok();
  }
  // All jars are decoded before the first write, so damaged base64 or an unusable name ends the
  // command without leaving some of the files behind.
  auto jars = LibraryJars(entity, runner.Name);
  if (!jars) u.Fail(jars.error(), "Error reading Java Library");
  // The JSON text goes to the file the user named, and the jars go under their stored names into
  // the working directory. A write that fails stops the loop, and files already written stay.
  u.HandleError(utils::writeToFile(text, runner.Filename), "Error writing Java Library");
  for (const JarFile& jar : *jars) u.HandleError(utils::writeToFile(jar.bytes, jar.path), "Error writing Java Library");
  return Ok();
}

// ---- User-defined function libraries ----

FuncParams readFuncParams(const std::vector<std::string>& values, const std::string& file_name) {
  // Holds raw definitions by function name, so a later one replaces an earlier one whole:
  // "f=int,g" followed by "f=char" leaves "char", and the alias of the first is gone.
  std::map<std::string, std::string> working;
  auto put = [&working](std::string_view definition) {
    // Split at the first "=", so the value may hold further ones. A definition without "=" is
    // dropped without a message.
    const std::size_t eq = definition.find('=');
    if (eq == std::string_view::npos) return;
    working[std::string(definition.substr(0, eq))] = std::string(definition.substr(eq + 1));
  };
  if (!file_name.empty()) {
    // Read whole under the bound of the files a user names; one that cannot be read counts as empty.
    auto text = utils::ReadFile(file_name);
    if (!text) {
      utils::PrintLine(fmt::format("Error opening file  {} {}", file_name, text.error().message()));
    } else {
      for (std::string_view rest = *text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a line break is handled too: "end" is then npos, the line takes all
        // that is left, and the empty rest stops the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::string_view piece = utils::TrimField(line, " \t\r\n\v\f");
        if (piece.empty() || piece.front() == '#') continue;
        put(piece);
      }
    }
  }
  // Applied after the file, so a definition given on the command line wins over one for the same
  // function in the file.
  for (const std::string& value : values) put(value);
  FuncParams out;
  for (const auto& [raw_key, value] : working) {
    const std::string key(utils::TrimField(raw_key, utils::kQuoteBlankTrim));
    const std::vector<std::string> parts = utils::SplitFields(value, ',', 1, utils::kQuoteBlankTrim);
    // "f=int,add" gives return type "int" and alias "add"; "f=int" sets no alias, and "f=,add" no
    // return type. Empty parts are left out so that an update can tell "not given" and fill them
    // from what is stored.
    if (!parts[0].empty()) out.return_types[key] = parts[0];
    if (parts.size() > 1 && !parts[1].empty()) out.aliases[key] = parts[1];
  }
  return out;
}

Result<std::string> LibraryFileStem(std::string_view path) {
  const std::string base = JarBaseName(path);
  // Keeps the subtraction below from wrapping around, as size() is unsigned. The ending is cut by
  // length: "dir/libx.so" gives "libx", and a name of exactly three characters gives an empty
  // stem.
  if (base.size() < 3)
    return Fail(fmt::format("The library file name {} is too short to end in \".so\"", base));
  return base.substr(0, base.size() - 3);
}

Result<std::string> LibraryName(std::string_view path) {
  auto stem = LibraryFileStem(path);
  if (!stem) return stem;
  // The prefix is added just when it is missing, so "x.so" and "libx.so" both give "libx". The
  // test looks at three letters alone: "library.so" stays "library".
  return stem->starts_with("lib") ? *stem : "lib" + *stem;
}

namespace {

constexpr std::string_view kFunctionLibraryType = "data_intg_parallel_function";

std::string NowText() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      GetSettings().clock->wall_now().time_since_epoch())
                      .count();
  constexpr int64_t kSecond = 1'000'000'000;
  // Rounds down for times before 1970 too, since plain division would round toward zero and leave
  // negative nanoseconds. For ns = -1 this gives second -1 and 999999999 nanoseconds; for
  // 1500000000 it gives 1 and 500000000.
  const int64_t seconds = ns >= 0 ? ns / kSecond : -((-ns + kSecond - 1) / kSecond);
  return utils::FormatRFC3339Nano({.seconds = seconds, .nanos = static_cast<int32_t>(ns - seconds * kSecond)});
}

// The service's analysis of the library file (and its dependencies): the functions it found.
// Any status but "Created" ends the command, so nothing half-analysed is stored.
CustomFunctionResp AnalyseLibrary(Utilities& u, const AuthPtr& authenticator, const Scope& scope,
                                  const std::string& library_name, const std::string& path,
                                  const std::vector<std::string>& dependencies) {
  TextMap query = RawScope(scope.ProjectID, scope.SpaceID);
  query["custom_function_name"] = library_name;
  RawRequest request = getBuilder("POST", JSONHeaders(), query, "/data_intg/v3/flows_runtime/create_custom_function");
  if (request.error) u.Fail(*request.error, "Error building create custom function");
  // The file is read after the request was built without error and before anything is sent, so an
  // unreadable library ends the command without a call to the service.
  auto primary = EncodeFileBase64(path);
  if (!primary) u.Fail(primary.error(), "Failed to open library file");
  std::string body;
  // The two cases send different bodies: a library alone is one so_file_content member, while one
  // with dependencies is a list of files, each with its type and stem.
  if (dependencies.empty()) {
    // Base64 needs no JSON escaping.
    constexpr std::string_view kOpen = R"({"so_file_content":")", kClose = R"("})";
    // Reserves the exact final size, so the large base64 text is copied once and the buffer does
    // not grow in steps.
    body.reserve(kOpen.size() + primary->size() + kClose.size());
    body.append(kOpen).append(*primary).append(kClose);
  } else {
    FunctionPayload payload;
    payload.Files.emplace();
    auto stem = LibraryFileStem(path);
    if (!stem) u.Fail(stem.error(), "Failed to open library file");
    payload.Files->push_back(
        {.FileType = "primary", .FileName = std::move(*stem), .Base64EncodedFileContent = std::move(*primary)});
    for (const std::string& dependency : dependencies) {
      const std::string context = fmt::format("Failed to read content from {}", dependency);
      auto dep_stem = LibraryFileStem(dependency);
      if (!dep_stem) u.Fail(dep_stem.error(), context);
      auto content = EncodeFileBase64(dependency);
      if (!content) u.Fail(content.error(), context);
      payload.Files->push_back(
          {.FileType = "lib", .FileName = std::move(*dep_stem), .Base64EncodedFileContent = std::move(*content)});
    }
    body = json::ToCompact(lib::model::EncodeRecord(FunctionPayload::Info(), &payload));
  }
  // The base64 has been copied into the body in the first case and moved from in the second.
  // Emptying it here frees that memory before the upload.
  primary = std::string();
  request.builder.Body = core::MakeStringReader(std::move(body));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, "Error creating custom function");
  CustomFunctionResp resp;
  u.HandleError(DecodeAnswer(answer.body, resp), "Error reading create custom function Response");
  // The request can succeed while the analysis does not, so the status inside the answer is tested
  // separately, and its message is shown to the user.
  if (resp.Status != "Created")
    u.Fail(Error(fmt::format("the analysis ended with status \"{}\": {}", resp.Status, resp.Message)),
           "Error creating custom function");
  return resp;
}

// The found functions completed from this run's return types and aliases, in a temporary
// entity file removed when the command ends.
::tessel::utils::TempFile FunctionEntityFile(Utilities& u, CustomFunctionResp resp, const FuncParams& params,
                                              const std::string& library_name) {
  FunctionAsset entity;
  entity.LibraryName = library_name;
  entity.Type = "functionlibrary";
  // When no function was found, the entity's function list stays unset instead of becoming an
  // empty list.
  if (resp.CustomFunctions && !resp.CustomFunctions->empty()) {
    for (CustomFunction& f : *resp.CustomFunctions) {
      // Looked up by the name the analysis reports, which must match the key in the definitions
      // exactly. A function without an alias shows its own name.
      const auto alias = params.aliases.find(f.Name);
      f.DisplayName = alias != params.aliases.end() ? alias->second : f.Name;
      f.RoutineName = f.Name;
      // Missing arguments become an empty list, so the loop may read the size and the entity holds
      // a list for each function. The arguments are then numbered from 0: the first gets ID "0"
      // and the name "args_0".
      if (!f.Arguments) f.Arguments.emplace();
      for (std::size_t i = 0; i < f.Arguments->size(); ++i) {
        (*f.Arguments)[i].ID = std::to_string(i);
        (*f.Arguments)[i].Name = fmt::format("args_{}", i);
      }
      // Overrides the return type from the analysis just where one was given; otherwise the value
      // the service reported stays.
      if (const auto type = params.return_types.find(f.Name); type != params.return_types.end())
        f.ReturnType = type->second;
      f.UpdatedOn = NowText();
    }
    entity.Functions = std::move(resp.CustomFunctions);
  }
  return EntityFile(u, json::ToCompact(lib::model::EncodeRecord(FunctionAsset::Info(), &entity)));
}

// Accepts a null asset and an asset without metadata and gives an empty id for both, so callers
// test one text and no pointers.
std::string AssetIDOf(const sdk::velderv3::VelAsset* asset) {
  const auto* m = asset ? asset->Metadata.get() : nullptr;
  return m && m->AssetID ? *m->AssetID : std::string();
}

}  // namespace

Status RunUDFCreate(UDFCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // Read before the library is sent for analysis. Definitions for functions the library does not
  // hold have no effect, because they are looked up by the functions found.
  const FuncParams params = readFuncParams(runner.RetTypes, runner.RetFileName);
  auto library_name = LibraryName(runner.EntityFile);
  if (!library_name) u.Fail(library_name.error(), "Failed to open library file");
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  ::tessel::utils::TempFile file = FunctionEntityFile(
      u, AnalyseLibrary(u, authenticator, scope, *library_name, runner.EntityFile, runner.SecondaryLibs), params,
      *library_name);
  // The payload is prepared from the file's path, so the temporary file has to exist until this
  // call; it stays until the command returns.
  auto payload = prepareCreateAsset(runner.Name, runner.Description, kFunctionLibraryType, file.path());
  if (!payload) u.Fail(payload.error(), "Error preparing the payload");
  auto created = createAsset(authenticator, scope.ProjectID, scope.SpaceID, *payload);
  if (!created) u.Fail(created.error(), "Error creating Asset");
  const std::string asset_id = AssetIDOf(&*created);
  if (asset_id.empty()) u.Fail(Error("the created asset has no asset_id"), "Error creating Asset");
  // Stored under the library's derived name, not the typed path: "dir/x.so" becomes "libx.so". The
  // update command looks for the old file under that same name.
  u.HandleError(createAttachment(scope.ProjectID, scope.SpaceID, asset_id, runner.EntityFile, false,
                                 *library_name + ".so"),
                "Failed to create attachment");
  utils::PrintLine(asset_id);
  utils::PrintStatus(0);
  return Ok();
}

Status RunUDFUpdate(UDFUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const ContextPtr& ctx = core::Context::Background();
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  FuncParams params = readFuncParams(runner.RetTypes, runner.RetFileName);
  const AssetKind* kind = KindOf(kFunctionLibraryType);
  // The nouns come from the kind's row, with a fixed text for the case that KindOf returns null.
  auto found = findAsset(ctx, scope.ProjectID, scope.SpaceID, runner.Name, kFunctionLibraryType,
                         kind ? KindNouns(*kind) : std::string("function libraries"));
  if (!found) u.Fail(found.error(), fmt::format("Failed to findAsset: {}", runner.Name));
  const std::string asset_id = found->ID;
  // What is stored fills in what this run does not name. The entity is written back whole, so
  // a read that is not this library's own would erase or overwrite the stored aliases and
  // return types: the command ends before it changes anything.
  std::string stored_name;
  // This read supplies the stored aliases, return types and library name. It is done before the
  // library is analysed, so a failed read spares that upload.
  auto got = GetAsset(ctx, scope.ProjectID, scope.SpaceID, asset_id);
  u.HandleError(CheckWriteBackRead({.what = "function library", .id = asset_id, .object = "entity"}, got,
                                   [](const sdk::velderv3::VelAsset& a) { return a.Entity.has_value(); },
                                   MetadataAssetID<sdk::velderv3::VelAsset>),
                fmt::format("Failed to read function library {}", runner.Name));
  {
    // The entity is a map of JSON values, while the decoder takes one JSON tree. The members are
    // therefore copied into an object first, and got keeps its own entity unchanged.
    json::Object members;
    for (const auto& [key, value] : *got.result->Entity) members.Set(key, value);
    json::Value tree(std::move(members));
    FunctionEntity stored;
    u.HandleError(lib::model::DecodeFields(FunctionEntity::Info(), &tree, &stored), "Failed to read function list");
    stored_name = stored.LibName;
    for (const CustomFunction& f : stored.Functions.value_or(std::vector<CustomFunction>{})) {
      // try_emplace leaves an existing key alone, so this run's definitions win: with "f=int"
      // given and a stored alias "add" and type "char", f ends with "int" and "add".
      if (!f.DisplayName.empty()) params.aliases.try_emplace(f.Name, f.DisplayName);
      if (!f.ReturnType.empty()) params.return_types.try_emplace(f.Name, f.ReturnType);
    }
  }
  auto library_name = LibraryName(runner.EntityFile);
  if (!library_name) u.Fail(library_name.error(), "Failed to open library file");
  ::tessel::utils::TempFile file = FunctionEntityFile(
      u, AnalyseLibrary(u, authenticator, scope, *library_name, runner.EntityFile, runner.SecondaryLibs), params,
      *library_name);
  std::optional<std::string> description;
  // An empty description is passed on as no value and not as an empty text, which lets
  // updateAssets tell it from a new description.
  if (!runner.Description.empty()) description = runner.Description;
  auto updated = updateAssets(ctx, scope.ProjectID, scope.SpaceID, asset_id, file.path(), {}, description);
  u.HandleError(updated.error, "Error creating Asset");
  // The old library files go only once the new one is stored, so a failed upload loses nothing.
  std::vector<std::string> old_ids;
  // The file may be stored under the new name or, if the library was renamed, under the old one,
  // so both are tried. When they are equal, the second lookup gives the same id and is dropped.
  // This has to run before the upload, or the new file itself could be collected.
  for (const std::string& name : {*library_name, stored_name}) {
    if (name.empty()) continue;
    if (auto id = getAttachID(scope.ProjectID, scope.SpaceID, asset_id, name + ".so");
        id && std::find(old_ids.begin(), old_ids.end(), *id) == old_ids.end())
      old_ids.push_back(std::move(*id));
  }
  u.HandleError(createAttachment(scope.ProjectID, scope.SpaceID, asset_id, runner.EntityFile, false,
                                 *library_name + ".so"),
                "Failed to create attachment");
  // Deleted by id because the new file may have the same name as the old one. The status is
  // discarded on purpose: the update is complete by now, and an old file that stays does not make
  // it fail.
  for (const std::string& id : old_ids) (void)deleteAttachment(scope.ProjectID, scope.SpaceID, asset_id, id, "");
  // Taken from the answer to the update; an answer without a result or an id prints an empty line.
  utils::PrintLine(AssetIDOf(updated.result.get()));
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
