#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"

#include <ostream>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "plugin/commands/haldenmachinelearningorielv4/internal.h"
#include "plugin/commands/pattern/utilities_view.h"
#include "plugin/version/version.h"
#include "sdk/config/config.h"
#include "utils/deserialize/deserialize.h"
#include "utils/extended_utils.h"
#include "utils/service_record.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4 {

namespace des = utils::deserialize;
using lib::cli::Command;

// ---- package state ----

namespace {

std::optional<sdk::config::Profile> g_profile;
std::unique_ptr<HaldenMachineLearningOrielV4CommandHelper> g_helper;
std::optional<std::string> g_version;
// The record the activation made; the command's client is made from it.
std::optional<sdk::config::ActiveService> g_active;

}  // namespace

const sdk::config::Profile* ActiveProfile() { return g_profile ? &*g_profile : nullptr; }
ServiceCommandHelper* Service() { return g_helper.get(); }

std::shared_ptr<v4::HaldenMachineLearningOrielV4>& ServiceInstance() {
  static std::shared_ptr<v4::HaldenMachineLearningOrielV4> instance;
  return instance;
}

const std::optional<std::string>& ServiceVersion() { return g_version; }

void ResetPackageState() {
  g_profile.reset();
  g_active.reset();
  g_helper.reset();
  g_version.reset();
  ServiceInstance().reset();
}

void InitServiceOrDie(sdk::config::Configuration& config, Utilities& u,
                      sdk::config::AuthenticatorProviderUtils& provider) {
  if (g_profile) return;
  auto active = config.ActivateServiceByTypeAndName("halden_machine_learning", serviceName, provider);
  g_helper = std::make_unique<HaldenMachineLearningOrielV4CommandHelper>(u);
  if (!active) u.Fail(active.error(), "Error activating halden_machine_learning service");
  g_active = std::move(*active);
  if (const auto* profile = config.FindCurrentProfile()) g_profile = *profile;
}

// ---- the command helper ----

void HaldenMachineLearningOrielV4CommandHelper::InitializeServiceInstance(Command& flag_set) {
  if (auto st = utils::ValidateRequiredFlags(*utils, RequiredFlags, flag_set, serviceName); !st) {
    utils->HandleError(st, i18n::T("root-command-error"));
  }
  auto v = version::GetPluginVersion();
  utils::ServiceSpec spec{
      .name = serviceName,
      .user_agent = fmt::format("{}/{}.{}.{}", pattern::kProgramIdentifier, v.major, v.minor, v.build),
      // The v4 client has no regional URLs: this is empty, and the URL comes from the properties.
      .url_for_region = [](std::string_view region) -> Result<std::string> {
        return v4::HaldenMachineLearningOrielV4().GetServiceURLForRegion(region);
      },
      .make = [&](const std::string& url,
                  const std::shared_ptr<core::Authenticator>& authenticator) -> Result<std::shared_ptr<core::BaseService>> {
        Version.reset();
        if (const lib::cli::Flag* flag = flag_set.Lookup("version"); flag != nullptr && flag->changed()) {
          std::optional<lib::model::Date> date;
          if (auto r = des::SingleValue(flag->GetString(), "version", "Date", &date); !r.ok()) {
            utils->HandleError(r.error, r.message);
          }
          if (date) Version = lib::model::ToJson(*date).as_string();
        }
        g_version = Version;
        v4::HaldenMachineLearningOrielV4Options options;
        options.URL = url;
        options.Authenticator = authenticator;
        auto client = v4::NewHaldenMachineLearningOrielV4(options);
        if (!client) return std::unexpected(client.error());
        ServiceInstance() = *client;
        return (*client)->Service;
      },
      .active = g_active ? &*g_active : nullptr};
  utils::ResolveService(*utils, spec, &flag_set);
}

// ---- senders ----

namespace {

// The client's date version goes into every options record that does not carry one.
template <class Options>
void StampVersion(Options* options) {
  if (!g_version || options == nullptr || options->Version) return;
  lib::model::Date date;
  if (lib::model::FromJson(json::Value(*g_version), date)) options->Version = date;
}

Error NotInitialized() { return Error("the legacy spaces client is not initialized"); }

template <class Options, auto Method>
SendOutcome SendVia(void* o, const std::shared_ptr<core::Context>& ctx) {
  auto* options = static_cast<Options*>(o);
  StampVersion(options);
  if (!ServiceInstance()) return {nullptr, NotInitialized()};
  auto r = (ServiceInstance().get()->*Method)(ctx, options);
  return {std::move(r.response), std::move(r.error)};
}

// Every page through the pager, answered as the generated groups answer it.
template <class Options, auto MakePager>
SendOutcome SendAllPages(void* o) {
  auto* options = static_cast<Options*>(o);
  StampVersion(options);
  if (!ServiceInstance()) return {nullptr, NotInitialized()};
  return pattern::SendAllPages((ServiceInstance().get()->*MakePager)(options));
}

using Client = v4::HaldenMachineLearningOrielV4;

}  // namespace

#define TESSEL_LEGACY_SEND(Name)                                               \
  SendOutcome Name##RequestSender::Send(void* options) const {                 \
    return Send(options, core::Context::Background());                         \
  }                                                                            \
  SendOutcome Name##RequestSender::Send(void* options, const std::shared_ptr<core::Context>& ctx) const { \
    return SendVia<v4::Name##Options, &Client::Name##WithContext>(options, ctx); \
  }
TESSEL_LEGACY_SEND(SpacesList)
TESSEL_LEGACY_SEND(SpacesGet)
TESSEL_LEGACY_SEND(SpacesCreate)
TESSEL_LEGACY_SEND(SpacesDelete)
TESSEL_LEGACY_SEND(SpacesUpdate)
TESSEL_LEGACY_SEND(SpacesListMembers)
TESSEL_LEGACY_SEND(SpacesDeleteMember)
TESSEL_LEGACY_SEND(SpacesUpdateMember)
TESSEL_LEGACY_SEND(SpacesListExports)
TESSEL_LEGACY_SEND(SpacesStartExport)
TESSEL_LEGACY_SEND(SpacesCancelExport)
TESSEL_LEGACY_SEND(SpacesGetExportStatus)
TESSEL_LEGACY_SEND(SpacesDownloadExported)
TESSEL_LEGACY_SEND(SpacesListImports)
TESSEL_LEGACY_SEND(SpacesStartImport)
TESSEL_LEGACY_SEND(SpacesCancelImport)
TESSEL_LEGACY_SEND(SpacesGetImportStatus)
TESSEL_LEGACY_SEND(ListFunctionContent)
TESSEL_LEGACY_SEND(UploadFunctionContent)
TESSEL_LEGACY_SEND(ListModelContent)
#undef TESSEL_LEGACY_SEND

SendOutcome SpacesListMembersAllPagesRequestSender::Send(void* options) const {
  return SendAllPages<v4::SpacesListMembersOptions, &Client::NewSpacesListMembersPager>(options);
}
SendOutcome SpacesListExportsAllPagesRequestSender::Send(void* options) const {
  return SendAllPages<v4::SpacesListExportsOptions, &Client::NewSpacesListExportsPager>(options);
}
SendOutcome SpacesListImportsAllPagesRequestSender::Send(void* options) const {
  return SendAllPages<v4::SpacesListImportsOptions, &Client::NewSpacesListImportsPager>(options);
}

// ---- what the runners share ----

namespace internal {

Utilities& UtilsOf(Utilities* u) {
  if (u == nullptr) ExitWithText("legacy spaces runner without utilities\n");
  return *u;
}

void InitializeServiceInstance(Utilities& u, Command& command) {
  if (Service() == nullptr) {
    u.Fail(Error("the legacy spaces service was not activated"), i18n::T("config-error"));
  }
  Service()->InitializeServiceInstance(command);
}

void CheckRequiredFlags(Utilities& u, const std::vector<std::string>& names, Command& command) {
  if (auto st = utils::ValidateRequiredFlags(u, names, command, serviceName); !st) {
    u.HandleError(st, i18n::T("root-command-error"));
  }
}

}  // namespace internal

}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4
