// A profile's platform information (public or private, release, identity integration) and
// the import of the host CLI's login.
#include <fmt/format.h>

#include <optional>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/io.h"
#include "core/request_builder.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "lib/text/trim.h"
#include "sdk/config/config.h"
#include "sdk/config/internal.h"
#include "sdk/config/seams.h"
#include "sdk/config/settings.h"

namespace tessel::sdk::config {
namespace {

constexpr std::string_view kHomeVariable = "DOVARODOZEZI_HOME";
constexpr std::string_view kPluginName = "tessel";

// A release: numeric segments, optional leading "v", optional pre-release and build suffixes.
struct Release {
  std::vector<uint64_t> segments;
  std::vector<std::string> pre;
};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps empty pieces and returns at least one: "a..b" gives "a", "", "b", and an empty text gives
// one empty piece. ParseRelease relies on this to refuse stray points.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Cuts the text from the right: the build suffix first, since it may itself hold a "-", then the
// pre-release, then the numbers. "v4.0.1-rc.1+b7" gives segments 4, 0, 1 and pre-release parts rc,
// 1; the build part is checked and dropped, so it has no say in a comparison.
std::optional<Release> ParseRelease(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view build = s.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (const auto& part : Split(build, '.'))
      if (part.empty() || part.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                              std::string::npos)
        return std::nullopt;
    s = s.substr(0, plus);
  }
  Release r;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    for (auto& part : Split(pre, '.')) {
      if (part.empty() || part.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                              std::string::npos)
        return std::nullopt;
      r.pre.push_back(part);
    }
    s = s.substr(0, dash);
  }
  for (const auto& part : Split(s, '.')) {
    // Eighteen digits fit in 64 bits, so stoull cannot throw on what passes.
    if (!AllDigits(part) || part.size() > 18) return std::nullopt;
    r.segments.push_back(std::stoull(part));
  }
  return r;
}

int ComparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // No pre-release ranks above any pre-release of the same numbers.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = AllDigits(a[i]), bn = AllDigits(b[i]);
    // Numeric parts are compared as text, shorter first, so no length of digits overflows: "9"
    // ranks below "10". A numeric part ranks below one that is not all digits.
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int Compare(const Release& a, const Release& b) {
  size_t n = std::max(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = i < a.segments.size() ? a.segments[i] : 0;
    uint64_t y = i < b.segments.size() ? b.segments[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return ComparePre(a.pre, b.pre);
}

// Four single digits with points between them and a space after, at the start.
bool StartsWithRelease(std::string_view body) {
  if (body.size() < 8) return false;
  for (size_t i = 0; i < 7; ++i) {
    bool digit = body[i] >= '0' && body[i] <= '9';
    if ((i % 2 == 0) != digit) return false;
    if (i % 2 == 1 && body[i] != '.') return false;
  }
  return body[7] == ' ';
}

// The heartbeat's text member "version", matched without regard to case.
Result<std::string> HeartbeatVersion(const std::string& body) {
  auto parsed = json::Parse(body);
  if (!parsed) return Fail(parsed.error());
  // A null body gives an empty version rather than an error. Members are scanned to the end, so of
  // several spellings of the key the last non-null one counts.
  if (parsed->is_null()) return std::string();
  if (!parsed->is_object()) return Fail(fmt::format("cannot decode {} into an object", parsed->TypeName()));
  std::string version;
  for (const auto& [k, v] : parsed->as_object()) {
    if (!lib::text::EqualFoldAscii(k, "version")) continue;
    if (v.is_null()) continue;
    if (!v.is_string()) return Fail(fmt::format("cannot decode {} into the text member version", v.TypeName()));
    version = v.as_string();
  }
  return version;
}

std::string ProfileStatusLine(const core::HttpResponse& r) {
  std::string reason = r.reason;
  if (reason.empty()) {
    switch (r.status) {
      case 400: reason = "Bad Request"; break;
      case 401: reason = "Unauthorized"; break;
      case 403: reason = "Forbidden"; break;
      case 404: reason = "Not Found"; break;
      case 500: reason = "Internal Server Error"; break;
      case 502: reason = "Bad Gateway"; break;
      case 503: reason = "Service Unavailable"; break;
      default: break;
    }
  }
  return reason.empty() ? std::to_string(r.status) : fmt::format("{} {}", r.status, reason);
}

// Sets DOVARODOZEZI_HOME in the property store and puts back what was there on the way out.
class HomeOverride {
 public:
  // The old value is taken in the initializer list, before the body replaces it; an empty optional
  // means the property was unset, and the destructor unsets it again.
  explicit HomeOverride(const std::string& home) : saved_(lib::props::Get(kHomeVariable)) {
    lib::props::Set(kHomeVariable, home);
  }
  ~HomeOverride() {
    if (saved_)
      lib::props::Set(kHomeVariable, *saved_);
    else
      lib::props::Unset(kHomeVariable);
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Drops three path components after trimming trailing slashes: "/a/b/c/d/" gives "/a". A climb
// that reaches the root stops at "/", and a relative path that runs out of slashes gives ".".
std::string ThreeLevelsUp(const std::string& dir) {
  std::string d(lib::text::TrimRight(dir, "/"));
  for (int i = 0; i < 3; ++i) {
    size_t slash = d.rfind('/');
    if (slash == std::string::npos) return ".";
    d = slash == 0 ? "/" : d.substr(0, slash);
    if (d == "/") return d;
  }
  return d;
}

}  // namespace

// Fails with the first text that does not parse; isVersionLessThanOrEqual turns that failure into
// the end of the process.
Result<bool> VersionLessThanOrEqual(std::string_view a, std::string_view b) {
  auto x = ParseRelease(a);
  if (!x) return Fail(fmt::format("Malformed version: {}", a));
  auto y = ParseRelease(b);
  if (!y) return Fail(fmt::format("Malformed version: {}", b));
  return Compare(*x, *y) <= 0;
}

bool isVersionLessThanOrEqual(std::string_view a, std::string_view b) {
  auto r = VersionLessThanOrEqual(a, b);
  if (!r) internal::Exit(r.error().message() + "\n");
  return *r;
}

// An empty URL counts as public cloud, so a profile with no URL is not queried for a version.
bool Profile::IsPublicCloud() const {
  return Properties.URL.empty() || HostInDomain(Properties.URL, GetConfigSettings()->public_cloud_domain);
}

void Profile::UpdateType() { Properties.Type = IsPublicCloud() ? "public" : "private"; }

// True for releases up to and including 3.0.1.0. A private profile without a stored version asks
// the platform first and keeps the answer in Properties, so the call can reach the network and
// fail; IsOriel35OrEarlier works alike with its own bound.
Result<bool> Profile::IsOriel301() {
  if (IsPublicCloud()) return false;
  if (Properties.Version.empty()) {
    if (auto s = UpdateOrielVersion(); !s) return Fail(s.error());
  }
  return isVersionLessThanOrEqual(Properties.Version, "3.0.1.0");
}

Result<bool> Profile::IsOriel35OrEarlier() {
  if (IsPublicCloud()) return false;
  if (Properties.Version.empty()) {
    if (auto s = UpdateOrielVersion(); !s) return Fail(s.error());
  }
  return isVersionLessThanOrEqual(Properties.Version, "3.5.0.0");
}

bool Profile::IsInfoOutdatedOrMissing() const {
  if (Properties.AutoUpdatedAt == 0) return true;
  // With a limit of 100 seconds at time 1000, a stamp of 899 is outdated and one of 900 is not.
  return Properties.AutoUpdatedAt < NowSeconds() - GetConfigSettings()->info_max_age_seconds;
}

// Returns true when fresh data was stored and false when no refresh was tried. A failure changes
// the profile as well: it records the time, which holds back further attempts for a while.
Result<bool> Profile::UpdateInfo() {
  if (!IsInfoOutdatedOrMissing() || IsPublicCloud()) return false;
  // A platform that did not answer is not waited for again on every command.
  const int64_t now = NowSeconds();
  const int64_t failed = Properties.AutoUpdateFailedAt;
  // A failure time later than now, as after the clock was set back, does not hold the refresh up.
  if (failed != 0 && failed <= now && now - failed < GetConfigSettings()->failed_refresh_pause_seconds) return false;
  if (auto s = UpdateOrielVersion(); !s) {
    Properties.AutoUpdateFailedAt = now;
    return Fail(s.error());
  }
  // Reached with a version in hand. The success time is set after the queries, so a failed version
  // query leaves the data outdated and a later call tries again.
  UpdateIamIntegration();
  SetAutoUpdatedAt();
  Properties.AutoUpdateFailedAt = 0;
  return true;
}

Status Profile::UpdateOrielVersion() {
  return UpdateOrielVersionUsingQueryFunc([this](std::string_view path) { return queryEndpoint(path); });
}

Status Profile::UpdateOrielVersionUsingQueryFunc(const QueryFunc& query) {
  if (IsPublicCloud()) return Fail("This method must not be called in Public Cloud context.");
  const std::string& url = Properties.URL;
  auto wrap = [&](const Error& e) {
    return Fail(fmt::format("Unable to read Oriel version, verify profile URL {}. Error message: {}.", internal::Q(url),
                            internal::Q(e.message())));
  };
  auto diag = query("diag");
  if (!diag) {
    // An error that already names the URL is passed on as it is; wrapping would name it twice.
    if (internal::Contains(diag.error().message(), url)) return Fail(diag.error());
    return wrap(diag.error());
  }
  std::string release = "3.5.0.0";
  if (StartsWithRelease(*diag)) {
    release = diag->substr(0, diag->find(' '));
    if (isVersionLessThanOrEqual(release, "3.0.0.0")) return Fail(fmt::format("Oriel release {} is not supported.\n", release));
  }
  auto heartbeat = query("v2/spaces/heartbeat");
  if (!heartbeat) return wrap(heartbeat.error());
  auto version = HeartbeatVersion(*heartbeat);
  if (!version)
    return Fail(fmt::format("Unrecognized response, verify profile URL {}. Error message: {}.", internal::Q(url),
                            internal::Q(version.error().message())));
  if (isVersionLessThanOrEqual(release, "3.0.1.0")) {
    Properties.Version = release;
  } else if (version->size() >= 3 && version->starts_with("1.0") && !internal::Contains(*version, "oriel40")) {
    Properties.Version = "3.5.0.0";
  } else {
    Properties.Version = "4.0.0.0";
  }
  return Ok();
}

Result<std::string> Profile::queryEndpoint(std::string_view relative_path) const {
  std::vector<std::string> segments;
  for (auto& s : Split(relative_path, '/')) segments.push_back(std::move(s));
  const std::string base(lib::text::TrimRight(Properties.URL, "/"));
  core::RequestBuilder builder("GET");
  if (auto s = builder.ConstructHTTPURL(base, segments); !s) return Fail(s.error());
  builder.WithContext(core::Context::WithTimeout(GetConfigSettings()->refresh_probe_timeout));
  auto request = builder.Build();
  if (!request) return Fail(request.error());
  auto options = std::make_shared<core::ServiceOptions>();
  options->Authenticator = core::NewNoAuthAuthenticator();
  auto service = core::NewBaseService(options);
  if (!service) return Fail(service.error());
  auto response = (*service)->Client->Do(*request);
  if (!response) return Fail(response.error());
  auto body = core::ReadAll(*response->body);
  // Closed before the checks below, so both failure paths and the success path leave the body
  // closed. The status is checked before the read error, so a 500 is reported as such even when
  // its body breaks off.
  response->body->Close();
  if (response->status != 200) return Fail(ProfileStatusLine(*response));
  if (!body) return Fail(body.error());
  return *body;
}

void Profile::UpdateIamIntegration() {
  // Reset first so that a probe finding no integration clears an earlier true; the stored
  // CommonServicesURL then stays as it was.
  Properties.IamIntegration = false;
  auto [integrated, provider] = ProbeIamIntegration(Properties.URL);
  if (integrated) {
    Properties.IamIntegration = true;
    Properties.CommonServicesURL = provider;
  }
}

void Profile::SetAutoUpdatedAt() { Properties.AutoUpdatedAt = NowSeconds(); }

// The override lives until the method returns, so the reader runs with the profile's own home in
// the property store; with none stored, the property is not touched. An empty endpoint ends the
// import with the URL cleared and the other fields unchanged.
Status Profile::UpdateFromDovarodozezi() {
  std::optional<HomeOverride> home;
  if (!Properties.DovarodozeziHome.empty()) home.emplace(Properties.DovarodozeziHome);
  HostLogin login = GetHostLoginReader()->Read(kPluginName);
  Properties.URL = login.APIEndpoint;
  if (Properties.URL.empty()) return Ok();
  Properties.DovarodozeziRegion = login.RegionName;
  Properties.DovarodozeziHome = ThreeLevelsUp(login.PluginDirectory);
  if (!login.IsLoggedIn)
    return Fail(fmt::format(
        "You must be logged in to velorincloud home {} to access the profile {}. Log in with 'velorincloud login' and "
        "try again.",
        lib::text::QuotePath(Properties.DovarodozeziHome), internal::Q(Name)));
  std::string token = login.IAMToken;
  // Seven is the length of "Bearer ", so "Bearer abc" is kept as "abc". The token goes to
  // UserProperties, which the profile's field table leaves out of the file.
  if (size_t at = token.find("Bearer "); at != std::string::npos) token.erase(at, 7);
  Properties.UserProperties.Token.Value = token;
  return Ok();
}

Result<std::string> Profile::GetServiceByType(std::string_view type) const {
  // An unknown type fails, while a known type without an entry gives an empty text.
  if (type != kTypeBrennar && type != kTypeHaldenStudio && type != kTypeHaldenGaugewell &&
      type != kTypeHaldenMachineLearning)
    return Fail(fmt::format("Unexpecxted service type: '{}'", type));
  auto it = Properties.ServiceURLs.find(std::string(type));
  return it == Properties.ServiceURLs.end() ? std::string() : it->second;
}

// Gives the service's name, not its URL: deprecateContextsAndServices looks the same members up
// with FindService.
Result<std::string> Context::GetServiceByType(std::string_view type) const {
  const ContextPropertiesServices& s = Properties.Services;
  if (type == kTypeBrennar) return s.Brennar;
  if (type == kTypeHaldenStudio) return s.HaldenStudio;
  if (type == kTypeHaldenGaugewell) return s.HaldenGaugewell;
  if (type == kTypeHaldenMachineLearning) return s.HaldenMachineLearning;
  return Fail(fmt::format("Unexpecxted service type: '{}'", type));
}

}  // namespace tessel::sdk::config

namespace tessel::sdk::config {

// Copies what UpdateInfo gathers, both time stamps included, so the target counts as equally fresh
// or as recently failed; URL, type and login stay its own.
void CopyPlatformInfo(const Profile& from, Profile& to) {
  const ProfileProperties& f = from.Properties;
  ProfileProperties& t = to.Properties;
  t.Version = f.Version;
  t.IamIntegration = f.IamIntegration;
  t.CommonServicesURL = f.CommonServicesURL;
  t.AutoUpdatedAt = f.AutoUpdatedAt;
  t.AutoUpdateFailedAt = f.AutoUpdateFailedAt;
}

}  // namespace tessel::sdk::config
