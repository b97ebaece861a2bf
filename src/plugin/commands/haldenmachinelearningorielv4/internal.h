#pragma once
// The machinery the legacy runners share: each runner declares which flags it knows, the
// runner field that holds the value and the option field it goes into; one visit copies them.
#include <any>
#include <memory>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_service.h"
#include "lib/cli/command.h"
#include "lib/model/model.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::internal {

// How a runner field's text becomes an option value.
enum class ValueKind {
  kText,
  kNumber,
  kList,       // a JSON list, or texts separated by commas
  kObject,     // a JSON object, inline or after an at sign
  kAssets,     // a JSON object of lists of texts
  kModel,      // a record, with an allowed-keys check
  kModelList,  // a list of records, with an allowed-keys check
  kFile,       // a file opened as the request body
};

struct FlagSpec {
  std::string_view flag;    // "space-id"
  std::string_view option;  // option field: "SpaceID"
  ValueKind kind = ValueKind::kText;
  std::string_view allowed = {};  // the allowed-keys list, nested form
  std::string_view model = {};    // record name in parse errors
};

template <class R>
struct Binding {
  FlagSpec spec;
  std::string R::* text = nullptr;
  double R::* number = nullptr;
};

void InitializeServiceInstance(Utilities& u, lib::cli::Command& command);
void CheckRequiredFlags(Utilities& u, const std::vector<std::string>& names, lib::cli::Command& command);
// Puts one runner value into its option field; a value that does not parse ends the command.
void SetOption(Utilities& u, const FlagSpec& spec, const std::string* text, const double* number,
               const lib::model::RecordInfo& info, void* options);

// A new options record holding the values of the runner's known flags that were given, in
// flag-name order; the others stay absent.
template <class Options, class R>
std::shared_ptr<Options> VisitFlags(R& r, Utilities& u, lib::cli::Command& command, std::type_identity_t<std::span<const Binding<R>>> bindings) {
  auto options = std::make_shared<Options>();
  command.Visit([&](lib::cli::Flag& f) {
    for (const Binding<R>& b : bindings) {
      if (b.spec.flag != f.name()) continue;
      SetOption(u, b.spec, b.text ? &(r.*b.text) : nullptr, b.number ? &(r.*b.number) : nullptr, Options::Info(),
                options.get());
    }
  });
  return options;
}

Utilities& UtilsOf(Utilities* u);

// The decoded record of an answer, or null.
template <class T>
std::shared_ptr<T> ModelOf(const utils::Response& response) {
  if (!response) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<T>>(&response->Result.model)) return *p;
  return nullptr;
}

// Replaces an answer's result by a record (nothing for null).
template <class T>
void SetResult(const utils::Response& response, const std::shared_ptr<T>& record) {
  if (!response) return;
  response->Result = {};
  if (!record) return;
  response->Result.kind = core::ResultKind::Model;
  response->Result.json = lib::model::EncodeRecord(T::Info(), record.get());
  response->Result.model = utils::ResultValue::Of(*record);
}

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::internal
