#pragma once
// A project's data-quality rules and the definitions they apply, over the raw layer: the
// readings page by page, the lookups, and the ten commands. getDataQualityRules also serves the
// asset inventory, which files every rule by name and id.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"

namespace tessel::plugin::commands::veljob {

// Records read page by page, and the error of the page that ended the reading (none when every
// page was read).
template <class Record>
struct QualityList {
  std::vector<Record> items;
  std::optional<Error> error;
};

// Every definition of the project, 200 a page, in the service's order.
QualityList<DataQualityDefinition> getRuleDefinitions(const ContextPtr& ctx,
                                                      const std::shared_ptr<core::Authenticator>& authenticator,
                                                      std::string_view project_id);
// One page of the project's rules at the service's page size; `start` (empty: the first page)
// is sent only when given.
Result<DataQualityRulesResp> getNextDataQualityRules(const ContextPtr& ctx,
                                                     const std::shared_ptr<core::Authenticator>& authenticator,
                                                     std::string_view project_id, std::string_view start);
// Every rule of the project, in the service's order. Both readings end on a page without
// records or without a next start.
QualityList<DataQualityRule> getDataQualityRules(const ContextPtr& ctx,
                                                 const std::shared_ptr<core::Authenticator>& authenticator,
                                                 std::string_view project_id);

// The first record whose id is `id` when an id is given, else whose name is `name`, byte for
// byte; an empty value matches nothing. Rules are read only up to the page of the match.
// Not found: "Failed to find the Velder Rule <name>" / "Failed to find the Velder Definition <name>".
// `only` (utils::LookupArgs), for a lookup by name: every page is read and a name of two records
// fails, the records so called.
Result<DataQualityRule> findQualityRule(const ContextPtr& ctx, const std::shared_ptr<core::Authenticator>& authenticator,
                                        std::string_view project_id, std::string_view name, std::string_view id,
                                        std::string_view only = {});
Result<DataQualityDefinition> findQualityDefinition(const ContextPtr& ctx,
                                                    const std::shared_ptr<core::Authenticator>& authenticator,
                                                    std::string_view project_id, std::string_view name,
                                                    std::string_view id, std::string_view only = {});

}  // namespace tessel::plugin::commands::veljob
