// `asset promote`: the generated command, sent to the platform's catalog back-end instead of
// the catalog's own promote operation, with the back-end's body.
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/request_builder.h"
#include "core/url.h"
#include "core/validate.h"
#include "i18n/i18n.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "sdk/config/config.h"
#include "sdk/runtime/operation.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::tovrinv2 {
namespace {

using lib::cli::Command;
namespace cat = ::tessel::sdk::tovrinv2;

// The metadata keys passed on, with their names in the back-end's body.
constexpr std::pair<std::string_view, std::string_view> kMetadataFields[] = {
    {"name", "assetName"}, {"description", "assetDescription"}, {"tags", "assetTags"}};

bool IsDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A mode reads as a number when it is an integer, an integral number below a million (larger
// ones would be written with an exponent), or a text of digits.
bool ModeIsNumber(const json::Value& mode) {
  if (mode.is_integer()) return true;
  if (mode.is_string()) return IsDecimal(mode.as_string());
  if (mode.is_number()) {
    const double d = mode.as_double();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e6;
  }
  return false;
}

// The profile the activation recorded; the process ends without one, as the profile tests do.
sdk::config::Profile CurrentProfile() {
  const sdk::config::Profile* profile = ActiveProfile();
  if (profile == nullptr) {
    utils::Utils* u = PromotionUtils();
    if (u != nullptr) u->Fail(Error("no current profile"), "Error finding current profile");
    throw utils::ProcessExit{1};
  }
  return *profile;
}

void RunThroughBFF(pattern::Runner& runner, Command& command) {
  utils::Utils& u = runner.utils();
  const sdk::config::ActiveService* active = ActiveService();
  if (active != nullptr && active->URL.ends_with("userfs")) {
    u.Fail(Error("Projects integrated with Git repository do not support asset promotion."), "Unsupported operation");
  }
  runner.InitializeServiceInstance(command);
  u.ConfirmRunningCommand();

  cat::PromoteAssetV2Options options;
  const lib::cli::Flag* flag = nullptr;
  if ((flag = command.Lookup("asset-id")) && flag->changed()) options.AssetID = flag->GetString();
  if ((flag = command.Lookup("project-id")) && flag->changed()) options.ProjectID = flag->GetString();
  if ((flag = command.Lookup("request-body")) && flag->changed()) {
    std::string context;
    auto bytes = utils::GetJsonStringAsBytes(flag->GetString(), &context);
    if (!bytes) u.Fail(bytes.error(), context);
    auto parsed = json::Parse(*bytes);
    const std::string json_context = i18n::T("json-parsing-error", {{"FLAG_NAME", std::string("request-body")}});
    if (!parsed) u.Fail(parsed.error(), json_context);
    if (!parsed->is_object()) u.Fail(Error(fmt::format("cannot decode {} into an object", parsed->TypeName())), json_context);
    std::map<std::string, json::Value> body;
    for (auto& [key, value] : parsed->as_object()) body.insert_or_assign(key, std::move(value));
    // Checked, never carried: the back-end keeps the asset's mode as it is.
    if (body.contains("mode")) u.Warn("The promotion does not set the asset's mode: \"mode\" in --request-body is checked only.");
    options.RequestBody = std::move(body);
  }
  if ((flag = command.Lookup("revision-id")) && flag->changed()) {
    const std::string& revision = flag->GetString();
    if (revision != "latest" && !IsDecimal(revision)) {
      u.Fail(Error("revision-id must be 'latest' or a number."), "Unable to promote selected asset");
    }
    options.RevisionID = revision;
  }
  core::RequestResult sent = PromoteAssetBFF(*ServiceInstance(), core::Context::Background(), &options);
  u.ProcessEmptyResponse(sent.response, sent.error);
}

}  // namespace

utils::Utils*& PromotionUtils() {
  static utils::Utils* u = nullptr;
  return u;
}

std::string getPromoteEndpoint() {
  sdk::config::Profile profile = CurrentProfile();
  if (profile.IsPublicCloud()) return "/projects/api/rest/catalogs/assets/{asset_id}/promote";
  auto early = profile.IsOriel35OrEarlier();
  if (!early) {
    if (utils::Utils* u = PromotionUtils()) u->Fail(early.error(), "Configuration error");
    throw utils::ProcessExit{1};
  }
  return *early ? "/api/rest/catalogs/assets/{asset_id}/promote" : "/projects/api/rest/catalogs/assets/{asset_id}/promote";
}

Result<json::Value> translatePromoteRequestBody(const cat::PromoteAssetV2Options& options) {
  json::Value out = json::Value::MakeObject();
  json::Object& body = out.as_object();
  body.Set("projectId", json::Value(options.ProjectID.value_or("")));
  const json::Value* space = nullptr;
  const json::Value* mode = nullptr;
  const json::Value* metadata = nullptr;
  if (options.RequestBody) {
    const auto& given = *options.RequestBody;
    if (auto it = given.find("space_id"); it != given.end()) space = &it->second;
    if (auto it = given.find("mode"); it != given.end()) mode = &it->second;
    if (auto it = given.find("metadata"); it != given.end()) metadata = &it->second;
  }
  body.Set("spaceId", space != nullptr ? *space : json::Value(nullptr));
  if (options.RevisionID) body.Set("revisionId", json::Value(*options.RevisionID));
  if (mode != nullptr && !ModeIsNumber(*mode)) return Fail("mode must be a number");
  if (metadata != nullptr && metadata->is_object()) {
    for (const auto& [key, name] : kMetadataFields) {
      if (const json::Value* v = metadata->as_object().Find(key)) body.Set(std::string(name), *v);
    }
  }
  return out;
}

core::RequestResult PromoteAssetBFF(cat::TovrinV2& client, std::shared_ptr<core::Context> ctx,
                                    const cat::PromoteAssetV2Options* options) {
  auto failed = [](Error e) { return core::RequestResult{nullptr, std::move(e)}; };
  if (options == nullptr) return failed(Error("promoteAssetV2Options cannot be nil"));
  if (auto st = core::ValidateStruct(options, "promoteAssetV2Options"); !st) return failed(st.error());
  core::RequestBuilder builder("POST");
  builder.WithContext(std::move(ctx));
  builder.EnableGzipCompression = client.GetEnableGzipCompression();

  std::string base = client.GetServiceURL();
  if (CurrentProfile().IsPublicCloud()) {
    // The back-end answers on the platform's own host: drop a leading "api." label.
    auto url = core::URL::Parse(base);
    if (!url) return failed(url.error());
    if (url->host.starts_with("api.")) {
      url->host.erase(0, 4);
      base = url->String();
    }
  }
  if (auto st = builder.ResolveRequestURL(base, getPromoteEndpoint(), {{"asset_id", *options->AssetID}}); !st)
    return failed(st.error());
  if (options->Headers)
    for (const auto& [name, value] : *options->Headers) builder.AddHeader(name, value);
  builder.AddHeader("ML-Instance-ID", sdk::runtime::MachineLearningInstanceID());
  builder.AddHeader("Content-Type", "application/json");
  auto body = translatePromoteRequestBody(*options);
  if (!body) return failed(body.error());
  if (auto st = builder.SetBodyContentJSON(*body); !st) return failed(st.error());
  auto request = builder.Build();
  if (!request) return failed(request.error());

  const std::shared_ptr<core::Authenticator> auth =
      client.Service && client.Service->Options ? client.Service->Options->Authenticator : nullptr;
  if (!auth) return failed(Error("Authentication information was not properly configured."));
  if (auto st = auth->Authenticate(*request); !st) return failed(st.error());
  // The back-end reads the user's token from its own header as well.
  if (const auto* values = request->header.Values("Authorization")) request->header.SetValues("X-UAA-Authorization", *values);
  return client.Service->Request(std::move(*request));
}

// The generated promote keeps its surface (the token flag declared deprecated and hidden); its
// run goes to the back-end.
void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  if (pattern::Runner* promote = runtime.Find("tovrin-promote")) promote->run = RunThroughBFF;
}

}  // namespace tessel::plugin::commands::tovrinv2
