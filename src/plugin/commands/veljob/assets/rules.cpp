// Standardization rules: the tree walk and lookups, and the commands over them.
#include "plugin/commands/veljob/assets/rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;


// Fetches the scope's rule tree, flattens it into a map from location to rules, and runs the rule
// commands. ListTree makes the request and processRules flattens the answer. listRules prints the
// entire map, while getCustomRules keeps the customized locations, from which RulesNamed picks by
// label and location for findRule and the delete command. Nothing is cached, so each lookup
// fetches the tree again. The lookup functions hand errors back to their caller, whereas the Run
// functions resolve the scope first and report failures through the runner's Utilities.
bool IsRule(const v3::QualityFolder& node) { return node.Type && *node.Type == "rule"; }

// The tree's root, or why there is none; `listed` is false for an answer other than 200.
struct Tree {
  // Can be null without an error, when the answer came without a body, so RulesOf tests it before
  // use.
  std::shared_ptr<v3::QualityFolder> root;
  bool listed = false;
  std::optional<Error> error;
};

// Keeps three outcomes apart: a failed request sets only `error`, an answer with another status
// leaves `listed` false, and a 200 sets `listed` together with whatever body came.
Tree ListTree(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id) {
  v3::ListRulesOptions o;
  SetScope(o, project_id, space_id);
  auto r = VelderV3()->ListRulesWithContext(ctx, &o);
  if (r.error) return {.error = std::move(r.error)};
  return {.root = r.result, .listed = r.response && r.response->GetStatusCode() == 200};
}

// Another status and a missing body both become an empty map, so a caller has to look at
// tree.error first to tell a failed request from a scope without rules.
RuleMap RulesOf(const Tree& tree) { return tree.listed && tree.root ? processRules(*tree.root) : RuleMap{}; }

// The block is put together whole and printed with one call. An absent label or location shows as
// empty text, and a rule without a file list counts 0 files.
void PrintBlock(const std::string& location, const std::vector<v3::QualityFolder>& rules) {
  std::string text = fmt::format("-------------\n {} \n------------\n", utils::Escaped(location));
  for (const v3::QualityFolder& rule : rules)
    text += fmt::format("  {},\t{}, \tFiles: {}\n", utils::Escaped(rule.Label.value_or("")),
                        utils::Escaped(rule.Location.value_or("")), rule.Files ? rule.Files->size() : 0);
  (void)lib::io::Print(text);
}

// A rule as the service sent it, four blanks a level ("null" for an answer without a body).
std::string RuleJSON(const std::shared_ptr<v3::QualityFolder>& rule) {
  return rule ? utils::IndentedJSON(*rule) : std::string("null");
}

}  // namespace

// Each folder's recursion returns a map of its own, which is merged into this level's. The node
// passed in is not tested itself, only its children, so handing over a rule node would walk below
// that rule.
RuleMap processRules(const v3::QualityFolder& node) {
  RuleMap rules;
  if (!node.Children) return rules;
  for (const v3::QualityFolder& child : *node.Children) {
    if (IsRule(child)) {
      // The key is the rule's own Location, not the folder it was found in, so rules of different
      // folders with equal locations share one list.
      rules[child.Location.value_or("")].push_back(child);
      continue;
    }
    // The lists are appended, not assigned, to keep what is already filed under the location: one
    // rule at "A/" on this level and two from the folder make a list of three. The map returned by
    // the call is a temporary, so its rules can be moved out.
    for (auto& [location, found] : processRules(child)) {
      auto& list = rules[location];
      list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
  }
  return rules;
}

Result<int64_t> listRules(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id) {
  Tree tree = ListTree(ctx, project_id, space_id);
  if (tree.error) return std::unexpected(std::move(*tree.error));
  // `custom` and `other` hold pointers to this map's entries, so it must stay alive and unchanged
  // until both closing loops have printed.
  const RuleMap rules = RulesOf(tree);
  // The map is in byte order already: the other locations first, then the two folders' own.
  std::vector<const RuleMap::value_type*> custom, other;
  int64_t count = 0;
  // With the locations "Customized Standardization Rules/a", "Date" and "Other Standardization
  // Rules/b", the loop prints "Date" at once and holds the other two back; they follow in that
  // order.
  for (const auto& entry : rules) {
    // Counted before the branch, so the total includes the blocks that are printed later.
    count += static_cast<int64_t>(entry.second.size());
    if (entry.first.starts_with(kCustomRulesFolder))
      custom.push_back(&entry);
    else if (entry.first.starts_with(kOtherRulesFolder))
      other.push_back(&entry);
    else
      PrintBlock(entry.first, entry.second);
  }
  for (const auto* entry : custom) PrintBlock(entry->first, entry->second);
  for (const auto* entry : other) PrintBlock(entry->first, entry->second);
  return count;
}

CustomRules getCustomRules(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id) {
  Tree tree = ListTree(ctx, project_id, space_id);
  if (tree.error) return {.error = std::move(tree.error)};
  RuleMap rules = RulesOf(tree);
  CustomRules custom;
  // Lists are moved out of the local map, which is why it is not const here. Its keys are already
  // distinct, so emplace drops nothing.
  for (auto& [location, list] : rules)
    if (location.starts_with(kCustomRulesFolder)) custom.rules.emplace(location, std::move(list));
  return custom;
}

namespace {
// The custom rules of the name at the location (given with or without its closing "/"); an
// empty name names none.
std::vector<v3::QualityFolder> RulesNamed(const CustomRules& custom, std::string_view name, std::string_view location) {
  std::vector<v3::QualityFolder> named;
  // A request for "X/a" takes rules stored at "X/a" and at "X/a/". An empty location is no
  // wildcard: customized locations begin with the folder's name, so it matches none of them.
  const std::string with_slash = fmt::format("{}/", location);
  for (const auto& [at, list] : custom.rules)
    for (const v3::QualityFolder& rule : list)
      if (!name.empty() && rule.Label == name && rule.Location &&
          (*rule.Location == location || *rule.Location == with_slash))
        named.push_back(rule);
  return named;
}
}  // namespace

Result<v3::QualityFolder> findRule(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                   std::string_view name, std::string_view location) {
  CustomRules custom = getCustomRules(ctx, project_id, space_id);
  // Only a failed request ends here. An answer other than 200 arrives as an empty map without an
  // error and so ends as "Failed to find" below.
  if (custom.error) {
    utils::PrintOperands({"Returned from getrules error ", custom.error->message()});
    return std::unexpected(std::move(*custom.error));
  }
  // When several rules match, the first in location order is returned, "X/a" before "X/a/". The
  // caller is not told of the others.
  if (std::vector<v3::QualityFolder> named = RulesNamed(custom, name, location); !named.empty())
    return std::move(named.front());
  (void)lib::io::Print(
      fmt::format("Returned no match for rule {} at location {}\n", utils::Escaped(name), utils::Escaped(location)));
  return Fail(fmt::format("Failed to find the Velder Rule {}", name));
}

// Examples: "" gives "Customized Standardization Rules", "dates" gives "Customized Standardization
// Rules/dates", and a location that already starts with the folder's name comes back unchanged.
std::string CustomRuleLocation(std::string_view location) {
  if (location.empty()) return std::string(kCustomRulesFolder);
  if (location.starts_with(kCustomRulesFolder)) return std::string(location);
  return fmt::format("{}/{}", kCustomRulesFolder, location);
}

Status RunRuleCreate(RuleCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CreateRuleOptions o;
  SetScope(o, scope);
  o.RuleName = runner.Name;
  // Create is the one command that completes a partial location; get and delete send it as typed.
  o.Location = CustomRuleLocation(runner.Location);
  o.Description = runner.Description;
  auto created = VelderV3()->CreateRuleWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Velder Rule.");
  // An answer without a body or an id still prints its line, then an empty one.
  utils::PrintLine(created.result ? created.result->ID.value_or("") : std::string());
  utils::PrintStatus(0);
  return Ok();
}

Status RunRuleGet(RuleGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  constexpr std::string_view kContext = "Failed to get Rule";
  const Scope scope = ResolveScope(runner);
  v3::GetRuleOptions o;
  SetScope(o, scope);
  // Name and location go straight to the service. The tree is not read, so this is not limited to
  // the customized folder as findRule is.
  o.RuleName = runner.Name;
  o.Location = runner.Location;
  auto got = VelderV3()->GetRuleWithContext(core::Context::Background(), &o);
  u.HandleError(got.error, kContext);
  // "json" and the table form print the same JSON; a failed "file" write ends the command.
  ShowRawGet(u, RuleJSON(got.result), {.file_name = runner.Filename, .name = runner.Name}, kContext);
  utils::PrintStatus(0);
  return Ok();
}

Status RunRuleList(RuleListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  constexpr std::string_view kContext = "Failed to list rules";
  const Scope scope = ResolveScope(runner);
  // The customized form prints each location as a heading and gives no total. The full form leaves
  // the blocks to listRules and adds the number it returns.
  if (runner.Custom) {
    CustomRules custom = getCustomRules(core::Context::Background(), scope.ProjectID, scope.SpaceID);
    if (custom.error) {
      // The error's line stays; the listing failed, so the command does too.
      utils::PrintLine(custom.error->message());
      u.Fail(*custom.error, kContext);
    }
    for (const auto& [location, list] : custom.rules) {
      utils::PrintLine(location);
      for (const v3::QualityFolder& rule : list)
        utils::PrintOperands({rule.Location.value_or(""), " - ", rule.Label.value_or("")});
    }
  } else {
    auto count = listRules(core::Context::Background(), scope.ProjectID, scope.SpaceID);
    // Fail must not return here, because the next line reads the count.
    if (!count) u.Fail(count.error(), kContext);
    utils::PrintTotal(*count, "rules");
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunRuleDelete(RuleDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The service deletes by name and location; a location holding two rules of the name is refused
  // here, before the delete. A tree that cannot be read leaves the service to answer.
  if (CustomRules custom = getCustomRules(core::Context::Background(), scope.ProjectID, scope.SpaceID);
      !custom.error) {
    // No match or a single one passes through, so a rule that the tree does not show is still left
    // to the service.
    if (auto named = RulesNamed(custom, runner.Name, runner.Location); named.size() > 1) {
      std::vector<std::string> ids;
      for (const v3::QualityFolder& rule : named)
        if (std::string id = rule.ID.value_or(""); std::find(ids.begin(), ids.end(), id) == ids.end())
          ids.push_back(std::move(id));
      // Matches are counted by distinct id: ids "7" and "7" are one rule seen twice and the delete
      // goes on, while "7" and "8" stop it.
      if (ids.size() > 1) u.Fail(utils::OnlyOneNamed(runner.Name, "rules", ids), "Error deleting rule.");
    }
  }
  v3::DeleteRuleOptions o;
  SetScope(o, scope);
  o.RuleName = runner.Name;
  o.Location = runner.Location;
  auto deleted = VelderV3()->DeleteRuleWithContext(core::Context::Background(), &o);
  u.HandleError(deleted.error, "Error deleting rule.");
  utils::PrintStatus(0);
  return Ok();
}

// The destination goes as given: no completion below the customized folder.
Status RunRuleCopy(RuleCopyCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CloneRuleOptions o;
  SetScope(o, scope);
  o.RuleName = runner.Name;
  o.FromLocation = runner.Location;
  // An empty destination or new name is left unset in the request instead of being sent as an
  // empty string.
  if (!runner.ToLocation.empty()) o.ToLocation = runner.ToLocation;
  if (!runner.ToName.empty()) o.NewName = runner.ToName;
  auto copied = VelderV3()->CloneRuleWithContext(core::Context::Background(), &o);
  u.HandleError(copied.error, "Error copy rule.");
  (void)lib::io::Print(RuleJSON(copied.result) + "\n");
  utils::PrintStatus(0);
  return Ok();
}

// The selection and the authenticator come before the archive, so a failed one leaves no file.
Status RunRuleExport(RuleExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr& ctx = core::Context::Background();
  // By id, so a rule is exported once.
  std::map<std::string, RuleRef> selected;
  // emplace keeps the first entry of an id and ignores later ones.
  auto select = [&](const v3::QualityFolder& rule) {
    selected.emplace(rule.ID.value_or(""), RuleRef{rule.Location.value_or(""), rule.Label.value_or("")});
  };
  // A pattern is matched against the labels of all customized rules, and the location argument
  // plays no part. A plain name goes through findRule and needs its location.
  if (utils::IsRegex(runner.Name)) {
    const std::string context = fmt::format("Failed to match with {}", runner.Name);
    // Compiled before the tree is fetched, so a malformed pattern fails without a request.
    auto pattern = utils::NamePattern::Compile(runner.Name);
    if (!pattern) u.Fail(pattern.error(), context);
    CustomRules custom = getCustomRules(ctx, scope.ProjectID, scope.SpaceID);
    u.HandleError(custom.error, "Error fetching Rules");
    for (const auto& [location, list] : custom.rules)
      for (const v3::QualityFolder& rule : list)
        if (pattern->Matches(rule.Label.value_or(""))) select(rule);
    if (selected.empty()) u.Fail(Error("Nothing to export"), context);
  } else {
    auto found = findRule(ctx, scope.ProjectID, scope.SpaceID, runner.Name, runner.Location);
    if (!found) u.Fail(found.error(), fmt::format("Failed to find the rule with name {}", runner.Name));
    select(*found);
  }
  auto authenticator = VelJobAuthenticator(u, "Error creating Authenticator");
  auto zip = CreateExportZip(runner.Filename);
  if (!zip) u.Fail(zip.error(), "Error creating zip file to write");
  std::vector<RuleRef> rules;
  rules.reserve(selected.size());
  // The export runs in the byte order of the ids, which are dropped here; only location and label
  // go on.
  for (auto& [id, ref] : selected) rules.push_back(std::move(ref));
  // The outcome is not examined here: FinishExport gets it along with the number of rules selected
  // and the open archive.
  ExportOutcome outcome = exportCustomRules(scope.ProjectID, scope.SpaceID, rules, **zip, authenticator);
  FinishExport(u, runner.Project, scope.ProjectID, runner.Space, scope.SpaceID, std::move(outcome), rules.size(),
               **zip);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
