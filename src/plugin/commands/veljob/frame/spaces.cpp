// Spaces: lookups by name and id, the full listing, and create-space, list-spaces, get-space and
// delete-space.
#include "plugin/commands/veljob/frame/spaces.h"

#include <fmt/format.h>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "sdk/spacev2/spacev2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace sp = sdk::spacev2;
using utils::ptrValue;

constexpr std::string_view kFindingSpace = "Error running veljob: Finding Space";

Error SpaceNotFound(const std::string& name, const std::string& id) {
  return Error(fmt::format("failed to find the space: {}, id: {}", name, id));
}

std::optional<std::string> NameOf(const sp::SpaceResource& space) {
  return space.Entity ? space.Entity->Name : std::nullopt;
}

std::optional<std::string> IDOf(const sp::SpaceResource& space) {
  return space.Metadata ? space.Metadata->ID : std::nullopt;
}

// {Name, ID, CreatedAt}, and UpdatedAt for the full listing.
OrielObject Listed(const sp::SpaceResource& space, bool with_update) {
  OrielObject o;
  o.Name = ptrValue(NameOf(space));
  o.ID = ptrValue(IDOf(space));
  if (space.Metadata) {
    o.CreatedAt = ptrValue(space.Metadata->CreatedAt);
    if (with_update) o.UpdatedAt = ptrValue(space.Metadata->UpdatedAt);
  }
  return o;
}

// Every space, page after page by the `start` of each page's `next` link. A link that is no
// URL is printed and ends the walk after its page.
OrielList AllSpaces(const ContextPtr& ctx) {
  OrielList list;
  auto page_of = [&](const utils::PageToken& token) {
    return utils::PageOf<sp::SpaceResource>(
        getSpaces(ctx, token.text), &sp::SpaceResources::Resources,
        [](const sp::SpaceResources& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
  };
  auto visit = [&](const utils::Page<sp::SpaceResource>& page) {
    if (page.usable)
      for (const auto& space : page.entries) list.items.push_back(Listed(space, true));
    return false;
  };
  utils::WalkEnd end = utils::Walk<sp::SpaceResource>(utils::TokenRule::kNextHrefStart, page_of, visit);
  if (end.link_error) utils::PrintLine(end.link_error->message());
  list.error = std::move(end.error);
  return list;
}

// The first page asks by name alone; the next ones add the start the previous page's link gave.
utils::Page<sp::SpaceResource> ListSpacesNamed(const utils::LookupArgs& a, const utils::PageToken& token) {
  sp::SpacesListOptions options;
  options.Name = std::string(a.name);
  if (!token.text.empty()) options.Start = token.text;
  return utils::PageOf<sp::SpaceResource>(
      Spaces()->SpacesListWithContext(utils::ContextOf(a), &options), &sp::SpaceResources::Resources,
      [](const sp::SpaceResources& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

std::string ListedID(const sp::SpaceResource& space) { return ptrValue(IDOf(space)); }

const utils::LookupRow<sp::SpaceResource> kSpaceByName{
    .catalog_type = "",
    .fast_path = nullptr,
    .list = ListSpacesNamed,
    .rule = utils::TokenRule::kNextHrefStart,
    .name = NameOf,
    .id = ListedID,
    .not_found = "Failed to find the space",
};

// The id a get or delete works on: --id when given, else the one space of --name. Both empty
// names no space: refused, so that no arbitrary space is read or deleted.
std::string SpaceIDOf(const std::string& name, const std::string& id, Utilities& u) {
  if (!id.empty()) return id;
  if (name.empty()) u.Fail(SpaceNotFound(name, id), kFindingSpace);
  OrielList found = findSpace(core::Context::Background(), name);
  u.HandleError(found.error, kFindingSpace);
  return found.items.front().ID;
}

}  // namespace

sdk::runtime::Response<sp::SpaceResources> getSpaces(const ContextPtr& ctx, const std::string& start) {
  sp::SpacesListOptions options;
  options.Limit = static_cast<double>(utils::PageLimit(utils::PageSize::kVelder));
  options.Start = start;
  return Spaces()->SpacesListWithContext(ctx, &options);
}

OrielList findSpace(const ContextPtr& ctx, const std::string& name) {
  if (name.empty()) return AllSpaces(ctx);
  // The service's name filter need not be exact, and its answer may come in pages: every page
  // is read, and only a space of exactly that name will do, and only one, since the space is
  // then acted in or on.
  auto found = utils::FindAll(kSpaceByName, {.name = name, .ctx = ctx, .only = "spaces"}, nullptr);
  // A next link that does not parse leaves pages unread, where a second space of the name may be.
  if (found.link_error && (!found.error || !utils::NamesMany(found.error))) found.error = std::move(found.link_error);
  if (found.error) {
    if (!utils::IsMissing(found.error)) return {{}, std::move(found.error)};
    return {{}, utils::MissingName(fmt::format("Failed to find the space with name '{}'", name))};
  }
  return {{Listed(*found.list.front().entry, false)}, std::nullopt};
}

Status getSpaceID(const ContextPtr& ctx, std::string& name, std::string& id) {
  if (id.empty()) {
    if (name.empty()) return std::unexpected(SpaceNotFound(name, id));
    OrielList found = findSpace(ctx, name);
    if (found.error) return std::unexpected(std::move(*found.error));
    id = found.items.front().ID;
  }
  auto space = GetSpace(ctx, id);
  if (space.error) return std::unexpected(std::move(*space.error));
  name = space.result ? NameOf(*space.result).value_or("") : std::string();
  if (name.empty() || id.empty()) return std::unexpected(SpaceNotFound(name, id));
  return Ok();
}

sdk::runtime::Response<sp::SpaceResource> GetSpace(const ContextPtr& ctx, const std::string& id) {
  sp::SpacesGetOptions options;
  options.SpaceID = id;
  return Spaces()->SpacesGetWithContext(ctx, &options);
}

Status RunSpaceCreate(SpaceCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  sp::SpacesCreateOptions options;
  options.Name = runner.Name;
  options.Description = runner.Description;
  if (!runner.StageName.empty()) {
    options.Stage = std::make_shared<sp::StageRequest>();
    options.Stage->Name = runner.StageName;
    options.Stage->Production = runner.Production;
  }
  if (!runner.Storage.empty()) {
    options.Storage = std::make_shared<sp::StorageRequest>();
    options.Storage->ResourceCrn = runner.Storage;
    options.Storage->Delegated = runner.StorageDelegation;
  }
  auto created = Spaces()->SpacesCreateWithContext(core::Context::Background(), &options);
  u.HandleError(created.error, "Error creating Space.");
  const std::string id = created.result ? IDOf(*created.result).value_or("") : std::string();
  utils::PrintLine(id);
  utils::PrintStatus(0);
  return Ok();
}

Status RunSpaceList(SpaceListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  OrielList spaces = findSpace(core::Context::Background(), "");
  u.HandleError(spaces.error, "Error running veljob, Finding Space");
  const size_t total = spaces.items.size();
  utils::PrintListing(std::move(spaces.items), {{"Name", "Space Name"}, {"ID", "Space ID"}, {"Time", "Updated At"}},
                      runner.WithID, runner.Sort, runner.SortByTime);
  utils::PrintTotal(static_cast<int64_t>(total), "Spaces");
  utils::PrintStatus(0);
  return Ok();
}

Status RunSpaceGet(SpaceGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  const std::string id = SpaceIDOf(runner.Name, runner.ID, u);
  auto space = GetSpace(core::Context::Background(), id);
  u.HandleError(space.error, "Failed to get Space information");
  PrintGet(u, space, &sp::SpaceResource::Entity,
           {.with_metadata = runner.WithMetadata, .file_name = runner.Filename, .name = runner.Name, .id = runner.ID},
           "Failed to get Space information");
  if (utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable) utils::PrintStatus(0);
  return Ok();
}

Status RunSpaceDelete(SpaceDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  sp::SpacesDeleteOptions options;
  options.SpaceID = SpaceIDOf(runner.Name, runner.ID, u);
  auto deleted = Spaces()->SpacesDeleteWithContext(core::Context::Background(), &options);
  u.HandleError(deleted.error, "Failed to delete Space");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
