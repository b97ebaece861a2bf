#include "utils/extended_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/fd_stream.h"
#include "core/auth/authenticator_factory.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/jwt.h"
#include "core/auth/platform_authenticator.h"
#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/context.h"
#include "core/logger.h"
#include "core/service_properties.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/props/props.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"
#include "sdk/common/platform_iam_authenticator.h"
#include "sdk/common/refreshable_token_authenticator.h"
#include "sdk/common/retryable_authenticator.h"
#include "sdk/config/settings.h"
#include "sdk/client/client.h"
#include "utils/messages.h"
#include "utils/progress.h"

namespace tessel::utils {
namespace {

class NoHostContext : public HostContext {
 public:
  std::string Trace() const override { return {}; }
  std::string CurrentRegionName() const override { return {}; }
  bool IsSSLDisabled() const override { return false; }
  const PluginConfig* GetPluginConfig() const override { return nullptr; }
  bool IsLoggedIn() const override { return false; }
  std::string IAMToken() const override { return {}; }
  Result<std::string> RefreshIAMToken() override { return tessel::Fail("not logged in"); }
};

// The host's login token as a bearer token, refreshed through the host when it expires
// within 30 s.
class HostTokenAuthenticator : public core::Authenticator {
 public:
  explicit HostTokenAuthenticator(std::shared_ptr<HostContext> host) : host_(std::move(host)) {}
  Status Authenticate(core::HttpRequest& request) override {
    std::string token = Strip(host_->IAMToken());
    if (ExpiresSoon(token)) {
      auto fresh = host_->RefreshIAMToken();
      token = fresh ? Strip(*fresh) : std::string();
    }
    if (token.empty()) return tessel::Fail(T("no-credentials"));
    return core::SetAuthorization(request, "Bearer " + token);
  }
  std::string AuthenticationType() const override { return core::kAuthTypeBearerToken; }
  Status Validate() const override { return tessel::Ok(); }

 private:
  static std::string Strip(std::string token) {
    if (token.starts_with("Bearer ")) token.erase(0, 7);
    return token;
  }
  static bool ExpiresSoon(const std::string& token) {
    auto claims = core::parseJWT(token);
    if (!claims || !claims->ExpiresAt) return false;
    return *claims->ExpiresAt - sdk::config::NowSeconds() < 30;
  }
  std::shared_ptr<HostContext> host_;
};

}  // namespace

std::shared_ptr<HostContext> EmptyHostContext() {
  static const std::shared_ptr<HostContext> empty = std::make_shared<NoHostContext>();
  return empty;
}

ExtendedSettings& GetExtendedSettings() {
  static ExtendedSettings settings;
  return settings;
}

// ---- the object ----

struct ExtendedUtils::OutputFile {
  std::unique_ptr<AtomicFile> atomic;  // put in place on success (a pipe or a device: written straight)
  std::ostream& stream() { return atomic->stream(); }
};

ExtendedUtils::ExtendedUtils(std::shared_ptr<clisdk::terminal::UI> ui)
    : Utils(std::move(ui)), context_(EmptyHostContext()) {
  InstallDefaultPrinters();
}

ExtendedUtils::~ExtendedUtils() = default;

// ---- authenticators ----

Result<std::shared_ptr<core::Authenticator>> ExtendedUtils::GetAuthenticator(std::string_view service_name) {
  return ServiceAuthenticator(service_name, nullptr);
}

Result<std::shared_ptr<core::Authenticator>> ExtendedUtils::GetAuthenticator(std::string_view service_name,
                                                                             const core::ServiceProperties& properties) {
  return ServiceAuthenticator(service_name, &properties);
}

// `resolved`: the service's properties when already read; null: read when the factory needs them.
Result<std::shared_ptr<core::Authenticator>> ExtendedUtils::ServiceAuthenticator(
    std::string_view service_name, const core::ServiceProperties* resolved) {
  const std::string prefix = core::ServicePrefix(service_name);
  core::PropertyMap properties;
  for (const auto& [name, value] : lib::props::LookupAll(prefix)) {
    if (name.size() > prefix.size()) properties[name.substr(prefix.size())] = lib::text::Trim(value);
  }

  std::shared_ptr<core::Authenticator> authenticator;
  if (!properties.empty()) {
    auto property = [&](const char* key) {
      auto it = properties.find(key);
      return it == properties.end() ? std::string() : it->second;
    };
    if (lib::text::EqualFoldAscii(property("AUTH_TYPE"), "bearerToken")) {
      auto made = sdk::common::NewRefreshableTokenAuthenticatorFromMap(&properties);
      if (!made) return std::unexpected(made.error());
      authenticator = *made;
    } else if (lib::text::EqualFoldAscii(property("IAM_INTEGRATION"), "true")) {
      auto made = sdk::common::NewOrielIamAuthenticatorFromMap(&properties);
      if (!made) return std::unexpected(made.error());
      authenticator = *made;
    }
  }
  if (!authenticator) {
    auto made = resolved != nullptr ? core::AuthenticatorFromProperties(*resolved, service_name)
                                    : core::GetAuthenticatorFromEnvironment(service_name);
    if (!made) return std::unexpected(made.error());
    authenticator = *made;
  }
  // No property anywhere: no wrapper around nothing.
  if (!authenticator) return tessel::Fail(T("no-credentials"));
  const auto& s = GetExtendedSettings();
  return std::shared_ptr<core::Authenticator>(
      sdk::common::NewRetryableAuthenticator(std::move(authenticator), s.authenticator_retries,
                                             s.authenticator_retry_pause));
}

Result<std::shared_ptr<core::Authenticator>> ExtendedUtils::GetBaseAuthenticator(std::string_view service_name) {
  auto made = core::GetAuthenticatorFromEnvironment(service_name);
  if (made && *made) return *made;
  if (context_->IsLoggedIn()) return std::shared_ptr<core::Authenticator>(std::make_shared<HostTokenAuthenticator>(context_));
  if (!made) return std::unexpected(made.error());
  return tessel::Fail(T("no-credentials"));
}

// ---- file and ZIP answers ----

void ExtendedUtils::ProcessBinaryResponse(const Response& response, const OptError& error, const std::string& path) {
  ResultValue result = CheckResponseForError(response, error);
  int64_t size = -1;
  if (response) {
    if (auto length = response->Headers.Get("Content-Length")) {
      try {
        size_t used = 0;
        size = std::stoll(*length, &used, 10);
        if (used != length->size()) size = 0;
      } catch (...) {
        size = 0;
      }
    }
  }
  WriteBinaryFile(result.stream(), path, size);
  Ok();
  if (OutputIsNotMachineReadable()) {
    Say("Output written to " + path);
  } else {
    PrintOutput(ResultValue::Text(""), Writer());
  }
}

void ExtendedUtils::WriteBinaryFile(const std::shared_ptr<core::Reader>& stream, const std::string& path,
                                    int64_t size) {
  Status written = GetShowProgress() ? WriteFileWithProgress(stream, path, size)
                                     : WriteFile(ResultValue::Stream(stream), path);
  HandleError(written, "Error writing response to '" + path + "'");
}

std::shared_ptr<core::Reader> ProgressUtils::ReaderWithProgress(std::shared_ptr<core::Reader> stream, int64_t size) {
  return std::make_shared<ProgressReader>(std::move(stream), size);
}

Status ProgressUtils::WriteFileWithProgress(const std::shared_ptr<core::Reader>& stream, const std::string& path,
                                            int64_t size) {
  if (!stream) return tessel::Fail(T("file-conversion-error"));
  auto file = AtomicFile::Create(path, Holds::kBytes);
  if (!file) {
    stream->Close();
    return std::unexpected(file.error());
  }
  return (*file)->CopyFromAndCommit(*ReaderWithProgress(stream, size));
}

// ---- --output-file ----

std::shared_ptr<clisdk::terminal::UI> ExtendedUtils::NewOutputFileUI() {
  namespace fs = std::filesystem;
  const std::string& name = GetOutputFilename();
  const fs::path parent = fs::path(name).parent_path();
  // Only the folders made here get 0744; existing ones are left alone. By the walk, so that
  // what the superuser makes in a user's folder is theirs.
  if (!parent.empty())
    if (auto made = lib::files::MakeFolders(parent.string(), 0744); !made)
      Fail(made.error(), fmt::format("Error creating directory for the output file: {}", name));
  auto out = std::make_unique<OutputFile>();
  auto file = AtomicFile::Create(name, Holds::kText);
  if (!file) Fail(file.error(), fmt::format("Error opening output file: {}", name));
  out->atomic = std::move(*file);
  output_file_ = std::move(out);
  // A table shows a record's values without their names: the record is judged as printed. A
  // pipe or a device written straight into keeps its own mode, so nothing is judged there.
  if (!output_file_->atomic->straight())
    WatchPrinted([this](const ResultValue& result) {
      if (output_file_ && HoldsSecret(result)) output_file_->atomic->HoldsSecret();
    });
  return clisdk::terminal::NewUI(clisdk::terminal::Input(), output_file_->stream(), clisdk::terminal::ErrOutput());
}

Status ExtendedUtils::CommitOutputFile(int exit_status) {
  if (!output_file_) return tessel::Ok();
  std::unique_ptr<OutputFile> file = std::move(output_file_);
  if (exit_status != 0 && !file->atomic->straight()) {
    file->atomic->Discard();
    return tessel::Ok();
  }
  return file->atomic->Commit();
}

// ---- platform client facade ----

ClientFactory::ClientFactory(std::shared_ptr<sdk::config::Configuration> configuration, ExtendedUtils& u)
    : configuration_(std::move(configuration)), u_(&u) {}
ClientFactory::~ClientFactory() = default;

sdk::client::Client& ClientFactory::GetClient() {
  if (!apiClient_) createClient();
  return *apiClient_;
}

const sdk::client::Config& ClientFactory::buildClientConfig() {
  if (clientCfg_) return *clientCfg_;
  constexpr std::string_view kContext = "Failed to create API client";
  if (!configuration_) u_->Fail(Error("configuration not set"), kContext);
  auto service = configuration_->FindServiceByType(sdk::config::kTypeHaldenStudio);
  if (!service) u_->Fail(service.error(), kContext);
  const std::string url = service->FindURL(*configuration_);
  if (url.empty()) u_->Fail(Error(fmt::format("no service of type \"{}\"", sdk::config::kTypeHaldenStudio)), kContext);
  const sdk::config::Profile* profile = configuration_->FindCurrentProfile();
  if (profile == nullptr) u_->Fail(Error("no current profile"), kContext);
  // The facade's logger discards everything.
  auto cfg = sdk::client::NewConfigWithLimits(core::Context::Background(), url, profile->Properties.Version, "", false,
                                              200, 50, GetExtendedSettings().facade_request_limit);
  if (!cfg) u_->Fail(cfg.error(), "Failed to create API client config");
  clientCfg_ = std::make_unique<sdk::client::Config>(std::move(*cfg));
  return *clientCfg_;
}

void ClientFactory::createClient() {
  constexpr std::string_view kContext = "Failed to create API client";
  const sdk::client::Config& cfg = buildClientConfig();
  auto active = configuration_->ActivateServiceByTypeAndName(sdk::config::kTypeHaldenStudio,
                                                            sdk::config::kTypeHaldenStudio, *u_);
  if (!active) u_->Fail(active.error(), kContext);
  auto client = sdk::client::NewClient(active->Authenticator, cfg);
  if (!client) u_->Fail(client.error(), kContext);
  apiClient_ = std::move(*client);
}

bool ClientFactory::IsConfiguredForPublicCloud() { return buildClientConfig().IsPublicCloud(); }

void ExtendedUtils::StartClientFactory(std::shared_ptr<sdk::config::Configuration> configuration) {
  client_factory_ = std::make_unique<ClientFactory>(std::move(configuration), *this);
}

sdk::client::Client& ExtendedUtils::GetClient() {
  if (!client_factory_) Fail(Error("Internal error: ClientFactory not started"), "Failed to create API client");
  return client_factory_->GetClient();
}

bool ExtendedUtils::IsConfiguredForPublicCloud() {
  if (!client_factory_) Fail(Error("Internal error: ClientFactory not started"), "Failed to create API client");
  return client_factory_->IsConfiguredForPublicCloud();
}

// ---- the current profile ----

sdk::config::Profile& ActiveProfile::Require() {
  if (profile_ == nullptr) u_->Fail(Error("no current profile"), "Error finding current profile");
  return *profile_;
}

bool ActiveProfile::IsPublicCloud() { return Require().IsPublicCloud(); }

bool ActiveProfile::IsOriel301() {
  auto r = Require().IsOriel301();
  if (!r) u_->Fail(r.error(), "Configuration error");
  return *r;
}

bool ActiveProfile::IsOriel35OrEarlier() {
  auto r = Require().IsOriel35OrEarlier();
  if (!r) u_->Fail(r.error(), "Configuration error");
  return *r;
}

// ---- host context, service configuration, logging ----

void ExtendedUtils::SetContext(std::shared_ptr<HostContext> context) {
  context_ = context ? std::move(context) : EmptyHostContext();
}

HostContext& ExtendedUtils::GetContext() const { return *context_; }

void ExtendedUtils::SetCommandName(std::span<const std::string> args) {
  if (!args.empty()) command_name_ = args.front();
}

const PluginConfig* ExtendedUtils::GetPluginConfig() const { return context_->GetPluginConfig(); }

std::string ExtendedUtils::GetRegionFromContext() const { return context_->CurrentRegionName(); }

std::string ExtendedUtils::GetServiceURL(const URLForRegionFunc& url_for_region) const {
  if (!url_for_region) return {};
  const std::string region = GetRegionFromContext();
  if (auto url = url_for_region(region); url && !url->empty()) return *url;
  auto url = url_for_region("private." + region);
  return url ? *url : std::string();
}

Status ExtendedUtils::PostProcessServiceConfiguration(core::BaseService& service, std::string_view service_name) {
  auto properties = core::GetServiceProperties(service_name);
  if (!properties) return std::unexpected(properties.error());
  return PostProcessServiceConfiguration(service, *properties ? **properties : core::ServiceProperties());
}

Status ExtendedUtils::PostProcessServiceConfiguration(core::BaseService& service,
                                                      const core::ServiceProperties& props) {
  if (auto it = props.find("URL"); it != props.end() && !it->second.empty()) {
    if (auto st = service.SetServiceURL(it->second); !st) return st;
  }
  if (!props.contains("DISABLE_SSL") && context_->IsSSLDisabled()) {
    service.DisableSSLVerification();
    core::Authenticator* auth = service.Options ? service.Options->Authenticator.get() : nullptr;
    // Only an authenticator of these kinds itself; a wrapper around one is left as it is.
    if (auto* iam = dynamic_cast<core::IamAuthenticator*>(auth)) iam->DisableSSLVerification = true;
    if (auto* oriel = dynamic_cast<core::OrielAuthenticator*>(auth)) oriel->DisableSSLVerification = true;
    if (auto* oriel = dynamic_cast<sdk::common::OrielIamAuthenticator*>(auth)) oriel->DisableSSLVerification = true;
  }
  return tessel::Ok();
}

void ExtendedUtils::InitializeLogger(bool quiet) {
  if (quiet) {
    SetQuiet(true);
    core::SetLoggingLevel(core::LevelError);
  }
  const std::string trace = context_->Trace();
  const std::string lowered = lib::text::LowerAscii(trace);
  if (lowered.empty() || lowered == "false") return;
  std::FILE* destination = stderr;
  if (lowered != "true") {
    // Kept open for the rest of the process: the logger writes to it until the end.
    // Reached as every file the program writes by a name is: as the superuser in another
    // user's folder, with that user's rights.
    auto fd = lib::files::OpenToAppend(trace, 0600);
    std::FILE* file = fd ? ::fdopen(*fd, "a") : nullptr;
    if (file == nullptr) {
      const std::string why = fd ? fmt::format("open {}: {}", trace, OsErrorText(errno)) : fd.error().message();
      if (fd) ::close(*fd);
      Warn(T("log-file-creation-error", {{"PATH", trace}, {"ERROR", why}}));
    } else {
      destination = file;
    }
  }
  auto writer = std::make_shared<core::LineWriter>(destination, "", core::LineWriter::kStandard);
  core::SetLogger(core::NewLogger(core::LevelDebug, writer, writer));
}

}  // namespace tessel::utils
