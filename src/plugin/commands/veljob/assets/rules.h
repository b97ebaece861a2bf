#pragma once
// Standardization rules: the scope's rule tree grouped by location, its printed listing, the
// customized rules and the lookup of one of them (the asset export and the inventory use these
// two too, from any task), and the create, get, list, delete and copy commands. Every request
// goes through the client set's data-integration client.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// The folder of the rules users create, and the one listed after it.
inline constexpr std::string_view kCustomRulesFolder = "Customized Standardization Rules";
inline constexpr std::string_view kOtherRulesFolder = "Other Standardization Rules";

// Rule nodes by the location that holds them, each list in the order of the tree walk.
using RuleMap = std::map<std::string, std::vector<sdk::velderv3::QualityFolder>>;

// Every rule below the node: its children of type "rule" by their location, every other child
// walked as a folder. A rule's own children are not visited; a node without a location is
// filed under "".
RuleMap processRules(const sdk::velderv3::QualityFolder& node);

// Prints the whole tree, the locations outside both folders first, then the customized ones,
// then the others, each part in byte order; the number of rules printed. A failed listing is
// returned and prints nothing; an answer other than 200 prints nothing and counts 0.
Result<int64_t> listRules(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id);

// The customized rules, never a missing map: a failed listing gives an empty map with the
// error, an answer other than 200 an empty map and no error. Nothing is kept between calls.
struct CustomRules {
  RuleMap rules;
  std::optional<Error> error;
};
CustomRules getCustomRules(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id);

// The customized rule labelled `name` whose location is `location` or `location` + "/". On a
// failure it prints its line on standard output and returns the error ("Failed to find the
// Velder Rule <name>" when nothing matches); it never ends the process.
Result<sdk::velderv3::QualityFolder> findRule(const ContextPtr& ctx, std::string_view project_id,
                                              std::string_view space_id, std::string_view name,
                                              std::string_view location);

// Where create-rule puts a rule: the customized folder for an empty location, a location
// beginning with the folder's name as it is, any other below the folder.
std::string CustomRuleLocation(std::string_view location);

}  // namespace tessel::plugin::commands::veljob
