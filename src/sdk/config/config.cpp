// Record tests, lookups, error types, and reading and writing the file.
#include "sdk/config/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/text/fold.h"
#include "sdk/config/internal.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::config {
namespace {

bool AnyForm(const UserSecret& s) { return !s.IsEmpty(); }

template <class T>
T* FirstNamed(std::vector<T>& list, std::string_view name) {
  for (T& e : list)
    if (e.Name == name) return &e;
  return nullptr;
}

template <class T>
const T* FirstNamed(const std::vector<T>& list, std::string_view name) {
  for (const T& e : list)
    if (e.Name == name) return &e;
  return nullptr;
}

std::string Errno(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, OsErrorText(err));
}

// The configuration file, its folders made; a link is followed, so it stays a link.
Result<lib::files::KeptFile> FindAndMake(const std::string& path) { return lib::files::KeptFile::Find(path, true); }

// Replaces the file by the text; the caller holds the file's lock. It holds secrets: a new file
// is the owner's alone, and an existing one keeps its owner, group and a mode no wider.
Status WriteLocked(lib::files::KeptFile& file, const std::string& path, const std::string& text) {
  return file.Replace(text, {.mode = 0600, .secret = true, .locked = true, .display_path = path});
}

// The configuration in the text read from `path`.
Result<Configuration> ParseConfiguration(const std::string& data) {
  Configuration config;
  if (auto s = UnmarshalConfiguration(data, config); !s) return Fail(s.error());
  if (auto s = config.Migrate(); !s) return Fail(s.error());
  config.CurrentProfile = config.DefaultProfile;
  return config;
}

// The configuration in the file, a missing one a MissingFileError.
Result<Configuration> ReadFrom(lib::files::KeptFile& file, const std::string& path) {
  auto data = file.Read();
  if (!data) return Fail(data.error());
  if (!*data) return Fail(Error(Errno("open", path, ENOENT), std::make_shared<MissingFileError>()));
  auto config = ParseConfiguration(**data);
  // The files it names are read with the identity that reached it.
  if (config)
    for (User& u : config->Users)
      for (UserSecret* s : {&u.User.Password, &u.User.Apikey, &u.User.Token, &u.User.Basic})
        if (!s->File.empty()) s->NamedIn = path;
  return config;
}

}  // namespace

// ---- record tests ---------------------------------------------------------------------------

bool User::IsValid() const {
  return AnyForm(User.Password) || AnyForm(User.Apikey) || AnyForm(User.Token) || AnyForm(User.Basic);
}

bool Configuration::IsEmpty() const {
  return Contexts.empty() && Services.empty() && Users.empty() && Profiles.empty() && Clusters.empty();
}

std::string Service::FindURL(const Configuration& config) const {
  if (!Service.URL.empty()) return Service.URL;
  if (const Profile* p = FindProfile(config)) return p->Properties.URL;
  return {};
}

bool Service::IsPublic(const Configuration& config) const {
  auto s = GetConfigSettings();
  const std::string url = FindURL(config);
  const std::string dev_host = HostOf(s->gaugewell_dev_endpoint);
  return internal::Contains(url, s->public_cloud_domain) || (!dev_host.empty() && internal::Contains(url, dev_host));
}

const Profile* Service::FindProfile(const Configuration& config) const {
  if (Service.Profile.empty()) return config.FindCurrentProfile();
  return config.FindProfile(Service.Profile);
}

const config::User* Service::FindUser(const Configuration& config) const {
  std::string name = Service.User;
  if (name.empty()) {
    if (const Profile* current = config.FindCurrentProfile()) name = current->Properties.User;
  }
  if (name.empty()) {
    if (const Profile* own = FindProfile(config)) name = own->Properties.User;
  }
  if (name.empty()) return nullptr;
  return config.FindUser(name);
}

// ---- lookups --------------------------------------------------------------------------------

Service* Configuration::FindService(std::string_view name) { return FirstNamed(Services, name); }
const Service* Configuration::FindService(std::string_view name) const { return FirstNamed(Services, name); }
User* Configuration::FindUser(std::string_view name) { return FirstNamed(Users, name); }
const User* Configuration::FindUser(std::string_view name) const { return FirstNamed(Users, name); }
Profile* Configuration::FindProfile(std::string_view name) { return FirstNamed(Profiles, name); }
const Profile* Configuration::FindProfile(std::string_view name) const { return FirstNamed(Profiles, name); }

const Context* Configuration::FindContext(std::string_view name) const {
  if (name.empty() && !CurrentContext.empty()) name = CurrentContext;
  return FirstNamed(Contexts, name);
}

Profile* Configuration::FindProfileByContextName(std::string_view context_name) {
  for (Profile& p : Profiles)
    for (const std::string& c : p.Properties.UsedInContexts)
      if (c == context_name) return &p;
  return nullptr;
}

const Profile* Configuration::FindProfileByContextName(std::string_view context_name) const {
  return const_cast<Configuration*>(this)->FindProfileByContextName(context_name);
}

Profile* Configuration::FindCurrentProfile() {
  if (CurrentProfile.empty()) return nullptr;
  if (Profile* p = FindProfile(CurrentProfile)) return p;
  return FindProfileByContextName(CurrentProfile);
}

const Profile* Configuration::FindCurrentProfile() const {
  return const_cast<Configuration*>(this)->FindCurrentProfile();
}

// ---- errors ---------------------------------------------------------------------------------

std::string ConfigurationParameterError::Text() const {
  return fmt::format("Provided {} configuration is incomplete. Set additional parameters and retry.", lib::text::LowerAscii(Name));
}

Error NewConfigurationParameterError(std::string name) {
  auto d = std::make_shared<ConfigurationParameterError>();
  d->Name = std::move(name);
  std::string text = d->Text();
  return Error(std::move(text), std::move(d));
}

std::string DefaultServiceNotFoundError::Text() const {
  std::string text = fmt::format(
      "Service of type '{}' is not configured and couldn't be discovered from command parameters passed.", ServiceType);
  if (Cause) text += fmt::format("\nReason {}", Cause->message());
  return text;
}

bool DefaultServiceNotFoundError::IsNotAssociatedKestrelError() const {
  return Cause && Cause->As<NotAssociatedWithKestrelError>() != nullptr;
}

bool DefaultServiceNotFoundError::operator==(const DefaultServiceNotFoundError& o) const {
  if (ServiceType != o.ServiceType || Cause.has_value() != o.Cause.has_value()) return false;
  return !Cause || (Cause->message() == o.Cause->message() && Cause->detail() == o.Cause->detail());
}

Error NewDefaultServiceNotFoundError(std::string service_type, std::optional<Error> cause) {
  auto d = std::make_shared<DefaultServiceNotFoundError>();
  d->ServiceType = std::move(service_type);
  d->Cause = std::move(cause);
  std::string text = d->Text();
  return Error(std::move(text), std::move(d));
}

std::string NotAssociatedWithKestrelError::Text() const {
  return fmt::format("{} '{}' is not associated with Kestrel instance", ScopeType, ScopeID);
}

Error NewNotAssociatedWithKestrelError(std::string scope_type, std::string scope_id) {
  auto d = std::make_shared<NotAssociatedWithKestrelError>();
  d->ScopeType = std::move(scope_type);
  d->ScopeID = std::move(scope_id);
  std::string text = d->Text();
  return Error(std::move(text), std::move(d));
}

// ---- reading and writing --------------------------------------------------------------------

Status Configuration::WriteConfiguration(const std::string& path) const {
  if (IsZeroConfiguration) return Ok();
  auto text = MarshalConfiguration(*this);
  if (!text) internal::Exit(fmt::format("error: {}\n", text.error().message()));
  auto file = FindAndMake(path);
  if (!file) return Fail(file.error());
  auto lock = file->Lock();
  if (!lock) return Fail(lock.error());
  return WriteLocked(*file, path, *text);
}

Result<Configuration> UpdateConfiguration(const std::string& path,
                                          const std::function<Status(Configuration&)>& change) {
  auto file = FindAndMake(path);
  if (!file) return Fail(file.error());
  auto lock = file->Lock();
  if (!lock) return Fail(lock.error());
  auto config = ReadFrom(*file, path);
  if (!config) {
    if (config.error().As<MissingFileError>() == nullptr) return Fail(config.error());
    config = Configuration{};
  }
  if (auto st = change(*config); !st) return Fail(st.error());
  if (config->IsZeroConfiguration) return config;
  auto text = MarshalConfiguration(*config);
  if (!text) internal::Exit(fmt::format("error: {}\n", text.error().message()));
  if (auto st = WriteLocked(*file, path, *text); !st) return Fail(st.error());
  return config;
}

Result<Configuration> ReadConfiguration(const std::string& path) {
  // The file is reached as its writer reaches it: as the superuser in another user's folder,
  // with that user's rights, and a FIFO read without waiting for a writer that never comes.
  auto file = lib::files::KeptFile::Find(path);
  if (!file) return Fail(file.error());
  return ReadFrom(*file, path);
}

}  // namespace tessel::sdk::config
