// Editing the configuration in memory: get, set (create or merge), unset, the list rows and
// the two legacy exports.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "sdk/config/config.h"
#include "sdk/config/internal.h"

namespace tessel::sdk::config {
namespace {

bool HasInlineCredentials(const UserProperties& u) {
  return !u.Username.empty() || !u.Password.EncryptedValue.empty() || !u.Apikey.EncryptedValue.empty() ||
         !u.Token.File.empty();
}

template <class T>
void RemoveFirstNamed(std::vector<T>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.Name == name; });
  if (it != list.end()) list.erase(it);
}

template <class T>
const T* LastNamed(const std::vector<T>& list, std::string_view name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->Name == name) return &*it;
  return nullptr;
}

// A line of the standard logging facility on standard error, then the end of the process.
[[noreturn]] void LogFatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  internal::Exit(fmt::format("{:%Y/%m/%d %H:%M:%S} {}\n", local, text));
}

json::Value SecretExport(const UserSecret& s) {
  json::Object o;
  o.Append("Value", json::Value(s.Value.empty() ? std::string() : std::string(kRedacted)));
  o.Append("EncryptedValue", json::Value(s.EncryptedValue.empty() ? std::string() : std::string(kRedacted)));
  o.Append("File", json::Value(s.File));
  o.Append("Env", json::Value(s.Env));
  return json::Value(std::move(o));
}

json::Value UserExport(const User& u) {
  json::Object props;
  props.Append("password", SecretExport(u.User.Password));
  if (!u.User.Username.empty()) props.Append("username", json::Value(u.User.Username));
  props.Append("apikey", SecretExport(u.User.Apikey));
  props.Append("token", SecretExport(u.User.Token));
  json::Object o;
  if (!u.Name.empty()) o.Append("name", json::Value(u.Name));
  o.Append("user", json::Value(std::move(props)));
  return json::Value(std::move(o));
}

json::Value ServiceExport(const Service& s, const User* user) {
  json::Object o;
  if (!s.Type.empty()) o.Append("type", json::Value(s.Type));
  if (!s.Service.URL.empty()) o.Append("url", json::Value(s.Service.URL));
  if (!s.Service.Instance.empty()) o.Append("instance_id", json::Value(s.Service.Instance));
  if (user != nullptr) o.Append("user", UserExport(*user));
  if (!s.Service.Credentials.empty()) o.Append("credentials", RedactLeaves(json::Value(s.Service.Credentials)));
  return json::Value(std::move(o));
}

std::string ExportText(const json::Value& v) {
  json::WriteOptions opts;
  opts.indent = 4;
  return json::Write(v, opts);
}

}  // namespace

json::Value RedactLeaves(const json::Value& v) {
  if (v.is_object()) {
    json::Object o;
    for (const auto& [k, x] : v.as_object()) o.Append(k, RedactLeaves(x));
    return json::Value(std::move(o));
  }
  if (v.is_array()) {
    json::Array a;
    for (const auto& x : v.as_array()) a.push_back(RedactLeaves(x));
    return json::Value(std::move(a));
  }
  if (v.is_null()) return v;
  return json::Value(kRedacted);
}

// ---- resolve --------------------------------------------------------------------------------

Result<ResolvedContext> Context::Resolve(const Configuration& config) const {
  ResolvedContext r{*this, nullptr, nullptr, Name == config.CurrentContext};
  if (!Properties.User.empty()) {
    r.User = config.FindUser(Properties.User);
    if (r.User == nullptr) return Fail(fmt::format("user: {} not found", Properties.User));
  }
  if (!Properties.Profile.empty()) {
    r.Profile = config.FindProfile(Properties.Profile);
    if (r.Profile == nullptr) return Fail(fmt::format("profile: {} not found", Properties.Profile));
  }
  return r;
}

Result<ResolvedProfile> Profile::Resolve(const Configuration& config) const {
  ResolvedProfile r{*this, nullptr, Name == config.CurrentProfile};
  if (!Properties.User.empty()) {
    r.User = config.FindUser(Properties.User);
    if (r.User == nullptr) return Fail(fmt::format("user: {} not found", Properties.User));
  }
  return r;
}

// ---- get ------------------------------------------------------------------------------------

Result<Service> Configuration::Get(const Service&, std::string_view name) const {
  if (const Service* s = FindService(name)) return *s;
  return Fail(fmt::format("service {} not found", name));
}

Result<ResolvedContext> Configuration::Get(const Context&, std::string_view name) const {
  std::string_view wanted = name.empty() && !CurrentContext.empty() ? std::string_view(CurrentContext) : name;
  for (const Context& c : Contexts)
    if (c.Name == wanted) return c.Resolve(*this);
  return Fail(fmt::format("context {} not found", name));
}

Result<User> Configuration::Get(const User&, std::string_view name) const {
  if (const User* u = FindUser(name)) return *u;
  return Fail(fmt::format("user {} not found", name));
}

Result<Profile> Configuration::Get(const Profile&, std::string_view name) const {
  if (const Profile* p = FindProfile(name)) return *p;
  return Fail(fmt::format("profile {} not found", name));
}

// ---- set ------------------------------------------------------------------------------------

void Configuration::DropZeroConfiguration() {
  if (!IsZeroConfiguration) return;
  Profiles.clear();
  Users.clear();
  CurrentProfile.clear();
  IsZeroConfiguration = false;
}

Status Configuration::autogenerateUser(const std::string& name, const UserProperties& credentials) {
  return Set(config::User{name, credentials});
}

Result<Profile> Configuration::autogenerateProfile(const Context& context) {
  Profile p;
  p.Name = fmt::format("{}_profile", context.Name);
  p.Properties.URL = context.Properties.Url;
  p.Properties.User = context.Properties.User;
  p.Properties.UsedInContexts = {context.Name};
  if (auto s = Set(p); !s) return Fail(s.error());
  return p;
}

Status Configuration::Set(const Service& service) {
  DropZeroConfiguration();
  if (Service* stored = FindService(service.Name)) {
    Merge(*stored, service);
    return Ok();
  }
  if (service.Service.URL.empty()) return Fail(NewConfigurationParameterError("service"));
  Services.push_back(service);
  return Ok();
}

Status Configuration::Set(const User& user) {
  DropZeroConfiguration();
  if (User* stored = FindUser(user.Name)) {
    Merge(*stored, user);
    return Ok();
  }
  if (!user.IsValid()) return Fail(NewConfigurationParameterError("user"));
  Users.push_back(user);
  return Ok();
}

Status Configuration::Set(const Profile& profile) {
  DropZeroConfiguration();
  Profile given = profile;
  ProfileProperties& g = given.Properties;
  if (!g.User.empty() && FindUser(g.User) == nullptr)
    return Fail(fmt::format("Unable to set user for profile, user '{}' not configured.", g.User));
  if (!g.DovarodozeziHome.empty()) {
    if (g.DovarodozeziHome == kNoOptDefVal) g.DovarodozeziHome.clear();
    if (auto s = given.UpdateFromDovarodozezi(); !s) return s;
  }
  if (HasInlineCredentials(g.UserProperties)) {
    g.User = fmt::format("{}_user", given.Name);
    if (auto s = autogenerateUser(g.User, g.UserProperties); !s) return s;
  }
  if (!g.HaldenStudioUrl.empty()) {
    g.ServiceURLs[std::string(kTypeHaldenStudio)] = g.HaldenStudioUrl;
    g.HaldenStudioUrl.clear();
  }
  if (Profile* stored = FindProfile(given.Name)) {
    ProfileProperties& s = stored->Properties;
    if (stored->IsLinkedToDovarodozezi() && (!g.URL.empty() || !g.DovarodozeziRegion.empty() || !g.User.empty())) {
      s.DovarodozeziHome.clear();
    } else if (given.IsLinkedToDovarodozezi() &&
               (!s.URL.empty() || !s.DovarodozeziRegion.empty() || !s.User.empty())) {
      s.URL.clear();
      s.DovarodozeziRegion.clear();
      s.User.clear();
    }
    s.AutoUpdatedAt = 0;
    s.AutoUpdateFailedAt = 0;
    s.Version.clear();
    Merge(*stored, given);
    stored->UpdateType();
  } else {
    given.UpdateType();
    if (!given.IsValid()) return Fail(NewConfigurationParameterError("profile"));
    Profiles.push_back(given);
  }
  if (CurrentProfile.empty()) {
    CurrentProfile = given.Name;
    DefaultProfile = given.Name;
  }
  return Ok();
}

Status Configuration::Set(const Context& context) {
  DropZeroConfiguration();
  Context c = context;
  ContextProperties& p = c.Properties;
  if (!p.User.empty() && FindUser(p.User) == nullptr)
    return Fail(fmt::format("Unable to set user for context, user '{}' not configured.", p.User));
  if (!p.Profile.empty() && FindProfile(p.Profile) == nullptr)
    return Fail(fmt::format("Unable to set profile for context, profile '{}' not configured.", p.Profile));
  auto service_url = [&](const std::string& name, std::string_view type) -> Result<std::optional<std::string>> {
    if (name.empty()) return std::optional<std::string>();
    const Service* s = FindService(name);
    if (s == nullptr || (!s->Type.empty() && s->Type != type))
      return Fail(fmt::format("Unable to set service for context, service '{}' not configured or is wrong type.", name));
    return std::optional<std::string>(s->Service.URL);
  };
  auto studio = service_url(p.Services.HaldenStudio, kTypeHaldenStudio);
  if (!studio) return Fail(studio.error());
  auto ml = service_url(p.Services.HaldenMachineLearning, kTypeHaldenMachineLearning);
  if (!ml) return Fail(ml.error());
  if (HasInlineCredentials(p.UserProperties)) {
    p.User = fmt::format("{}_user", c.Name);
    if (auto s = autogenerateUser(p.User, p.UserProperties); !s) return s;
  }
  auto add_urls = [&](Profile& profile) {
    if (*studio) profile.Properties.ServiceURLs[std::string(kTypeHaldenStudio)] = **studio;
    if (*ml) profile.Properties.ServiceURLs[std::string(kTypeHaldenMachineLearning)] = **ml;
  };
  std::string current;
  if (!p.Url.empty()) {
    auto made = autogenerateProfile(c);
    if (!made) return Fail(made.error());
    if (Profile* stored = FindProfile(made->Name)) add_urls(*stored);
    current = made->Name;
  } else if (Profile* stored = FindProfile(p.Profile)) {
    auto& used = stored->Properties.UsedInContexts;
    if (std::find(used.begin(), used.end(), c.Name) == used.end()) used.push_back(c.Name);
    stored->Properties.User = p.User;
    add_urls(*stored);
    current = c.Name;
  }
  if (CurrentProfile.empty()) {
    CurrentProfile = current;
    DefaultProfile = current;
  }
  return Ok();
}

// ---- unset ----------------------------------------------------------------------------------

Status Configuration::Unset(const Service& service) {
  RemoveFirstNamed(Services, service.Name);
  return Ok();
}
Status Configuration::Unset(const User& user) {
  RemoveFirstNamed(Users, user.Name);
  return Ok();
}
Status Configuration::Unset(const Profile& profile) {
  RemoveFirstNamed(Profiles, profile.Name);
  return Ok();
}
Status Configuration::Unset(const Context& context) {
  RemoveFirstNamed(Contexts, context.Name);
  return Ok();
}

// ---- lists ----------------------------------------------------------------------------------

std::vector<ContextWithCurrent> Configuration::GetContextsWithCurrent() const {
  std::vector<ContextWithCurrent> rows;
  for (const Context& c : Contexts) {
    ContextWithCurrent row{c, c.Name == CurrentContext ? "*" : ""};
    row.Context.Properties.UserProperties = {};  // rows are printed: no inline credentials
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ProfileWithCurrent> Configuration::GetProfilesWithCurrent() const {
  std::vector<ProfileWithCurrent> rows;
  for (const Profile& p : Profiles) {
    ProfileWithCurrent row{p, p.Name == CurrentProfile ? "*" : ""};
    row.Profile.Properties.UserProperties = {};
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- legacy exports -------------------------------------------------------------------------

std::string Configuration::ExportContextsAsJSON(std::string_view name) const {
  const Context* c = LastNamed(Contexts, name);
  if (c == nullptr || c->Name.empty()) LogFatal(fmt::format("Context {} is not defined", name));
  json::Object o;
  const std::pair<const char*, const std::string*> types[] = {
      {"halden_machine_learning", &c->Properties.Services.HaldenMachineLearning},
      {"halden_gaugewell", &c->Properties.Services.HaldenGaugewell},
      {"halden_studio", &c->Properties.Services.HaldenStudio},
      {"brennar", &c->Properties.Services.Brennar},
  };
  for (const auto& [key, service_name] : types) {
    if (service_name->empty()) continue;
    const Service* s = FindService(*service_name);
    if (s == nullptr) continue;
    o.Append(key, ServiceExport(*s, FindUser(s->Service.User)));
  }
  return ExportText(json::Value(std::move(o)));
}

std::string Configuration::ExportServicesAsJSON(std::string_view name) const {
  const Service* s = LastNamed(Services, name);
  if (s == nullptr) LogFatal(fmt::format("Service {} is not defined", name));
  return ExportText(ServiceExport(*s, FindUser(s->Service.User)));
}

}  // namespace tessel::sdk::config
