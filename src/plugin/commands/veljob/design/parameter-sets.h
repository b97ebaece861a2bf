#pragma once
// Parameter sets: the --param grammar and the typed default values (the value-set commands use
// them too), the writes other commands use, the parameter-set kind's read and delete (the read by
// id is GetParameterSet, lookup.h),
// and create-paramset and update-paramset. list-paramsets, get-paramset and delete-paramset are
// the design-asset shapes over the kind's row; its lookup is findParamset (lookup.h).
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/parametersetv2/parametersetv2.h"
#include "sdk/runtime/operation.h"

namespace tessel::plugin::commands::veljob {

// A default value by its parameter's type: "int64" a 64-bit whole number, "sfloat" a finite
// double (JSON carries no infinity or NaN), any other type the text itself. An "encrypted"
// value "@<file>" is the file's content (one line end at its end dropped), read once.
Result<json::Value> getParamValue(std::string_view type, std::string_view text);
// One --param value "type:name[:default]": only the first two colons separate, each part is
// trimmed of blanks and double quotes. A type of none of the nine: "Invalid parameter type
// specified <value>"; a default that does not convert prints "Err received when getting param
// value  <error>" and fails with the error. On failure `out` is left empty.
Status parseParam(std::string_view value, sdk::parametersetv2::Parameter& out);

// Deletes the sets in one request, the ids joined by ",".
Status deleteParamsets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::span<const std::string> ids);
// One patch document {op, path, value} for the set.
sdk::runtime::Response<sdk::parametersetv2::ParameterSet> patchParamSet(const ContextPtr& ctx,
                                                                        std::string_view project_id,
                                                                        std::string_view space_id,
                                                                        std::string_view id, std::string_view op,
                                                                        json::Value value, std::string_view path);
// The same with the set's object as the value.
sdk::runtime::Response<sdk::parametersetv2::ParameterSet> patchParamSet(
    const ContextPtr& ctx, std::string_view project_id, std::string_view space_id, std::string_view id,
    std::string_view op, const sdk::parametersetv2::ParameterSetObject& object, std::string_view path);
// The same with a value set as the value (paths under "/entity/parameter_set/value_sets").
sdk::runtime::Response<sdk::parametersetv2::ParameterSet> patchValueSet(
    const ContextPtr& ctx, std::string_view project_id, std::string_view space_id, std::string_view id,
    std::string_view op, const sdk::parametersetv2::ValueSet& value_set, std::string_view path);

// One --value "name=value" of a value set (split at the first "=", both sides trimmed of blanks
// and double quotes) against the set's parameters: the name must be one of theirs ("No param
// with that name exists"), the value is typed by that parameter (getParamValue; no type counts
// as a text), an empty value is null. Without "=": "Incorrectly formatted value, must be
// name=value".
Result<sdk::parametersetv2::ValueSetEntry> parseValue(std::string_view value,
                                                      const sdk::parametersetv2::ParameterSetObject& set);

// The kind's read: the entity, the whole record, or the set as text (its parameters, then each
// value set, then the status line).
ReadRecord ReadParamset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id, RecordPart part);
// Its export entry: the set's entity ({"parameter_set": ...}), four blanks a level.
EntryRead ParamsetEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id);
// The text form of a set.
std::string ParamsetText(const sdk::parametersetv2::ParameterSet& set);

}  // namespace tessel::plugin::commands::veljob
