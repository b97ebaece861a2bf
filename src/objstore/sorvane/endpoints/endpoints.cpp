/*
 * Turns a service id and a region into a URL with signing data. The search over several partitions
 * takes the first one that claims the region, or the first in the list when matching is loose, and
 * passes it the original arguments. That partition picks a variant, collects its own defaults, the
 * service's defaults and the region's entry, and merges them in that order. Process-wide settings
 * behind one mutex supply a DNS suffix when the model has none for a plain endpoint. Failed
 * lookups come back as error objects in the result.
 */
#include "objstore/sorvane/endpoints/endpoints.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/url.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "objstore/sorvane/endpoints/settings.h"

namespace tessel::objstore::endpoints {
namespace {

// Earlier entries win in Pick, whatever the order in the model: an endpoint listing http and then
// https still gets https.
constexpr std::array<std::string_view, 2> kProtocolPriority = {"https", "http"};
constexpr std::string_view kDefaultProtocol = "https";
constexpr std::array<std::string_view, 2> kSignerPriority = {"v4", "v2"};
constexpr std::string_view kDefaultSigner = "v4";
// Region id that plain "s3" lookups are moved to when the legacy list names their region and the
// regional option is not chosen.
constexpr std::string_view kLegacyGlobalRegion = "sorvane-global";
// Services that may be resolved with an empty region through their partition endpoint.
constexpr std::array<std::string_view, 12> kAllowedEmptyRegion = {
    "budgets", "ce", "chime", "cloudfront", "ec2metadata", "iam", "importexport", "organizations",
    "route53", "sts", "support", "waf"};

// A function-local static is built on the first call, so settings can be used even while other
// static objects are being initialised.
std::mutex& SettingsMutex() {
  static std::mutex mu;
  return mu;
}
// Hold SettingsMutex() for as long as the returned reference is in use.
Settings& SettingsValue() {
  static Settings s;
  return s;
}

// The explicit state applies to every service. The older UseDualStack flag counts only for s3 and
// s3-control, and only while the state is unset, so any other explicit state overrides it.
endpointVariant RequestedVariant(std::string_view service, const Options& o) {
  if (o.UseDualStackEndpoint == DualStackEndpointState::kEnabled) return dualStackVariant;
  if ((service == "s3" || service == "s3-control") && o.UseDualStackEndpoint == DualStackEndpointState::kUnset &&
      o.UseDualStack)
    return dualStackVariant;
  return 0;
}

// An empty list gives the fallback. Otherwise the first priority entry present in the list wins,
// and a list with none of them gives its own first item: {"v2", "v4"} gives "v4", while {"x", "y"}
// gives "x".
std::string Pick(const std::vector<std::string>& given, std::span<const std::string_view> priority,
                 std::string_view fallback) {
  if (given.empty()) return std::string(fallback);
  for (std::string_view p : priority)
    if (std::find(given.begin(), given.end(), p) != given.end()) return std::string(p);
  return given.front();
}

// Replaces one occurrence only, so a template that repeats a placeholder keeps the later ones.
// Text without the placeholder is left alone.
void ReplaceFirst(std::string& s, std::string_view what, std::string_view with) {
  if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
}

// A null region leaves that part out of the text, while an empty region is still printed, which
// shows the reader that none was given.
std::string Extra(std::string_view partition, std::string_view service, const std::string* region,
                  const std::vector<std::string>& known) {
  std::string out = fmt::format("partition: {}, service: {}", lib::text::QuoteShown(partition), lib::text::QuoteShown(service));
  if (region != nullptr) out += fmt::format(", region: {}", lib::text::QuoteShown(*region));
  if (!known.empty()) out += fmt::format(", known: [{}]", fmt::join(known, " "));
  return out;
}

// Later merges win, so the region's entry overrides the service's defaults, which override the
// partition's. The caller has already settled the region and the variant.
Resolution Resolve(const partition& p, const endpoint& pdef, const endpoint& sdef, const endpoint& entry,
                   std::string_view service, const std::string& region, endpointVariant variant, const Options& o) {
  endpoint e;
  e.mergeIn(pdef);
  e.mergeIn(sdef);
  e.mergeIn(entry);
  // Checked before the region is written into the host name, so a region that fails the pattern
  // never becomes part of a URL.
  if (!IsValidRegion(region)) return {{}, sorvaneerr::Plain("invalid region identifier format provided")};

  std::string dns = e.DNSSuffix;
  // A plain endpoint looks for its suffix in the merged endpoint, then the partition, then the
  // settings. A variant takes it from the merged endpoint alone: borrowing the plain suffix would
  // name the wrong host.
  if (dns.empty() && variant == 0) {
    dns = p.DNSSuffix;
    if (dns.empty()) {
      std::lock_guard lock(SettingsMutex());
      if (auto it = SettingsValue().dns_suffixes.find(p.ID); it != SettingsValue().dns_suffixes.end()) dns = it->second;
    }
  }
  std::string host = e.Hostname;
  // The table leaves the provider's domains to settings; without one there is no host to name.
  if (dns.empty() && host.find("{dnsSuffix}") != std::string::npos) return {{}, sorvaneerr::ErrMissingEndpoint()};
  // For example, "{service}.{region}" with "sqs" and "r-1" becomes "sqs.r-1". A host without
  // placeholders passes through unchanged.
  ReplaceFirst(host, "{service}", service);
  ReplaceFirst(host, "{region}", region);
  ReplaceFirst(host, "{dnsSuffix}", dns);

  // DisableSSL forces http even when the endpoint lists https alone.
  std::string scheme = o.DisableSSL ? "http" : Pick(e.Protocols, kProtocolPriority, kDefaultProtocol);
  ResolvedEndpoint out;
  out.URL = scheme + "://" + host;
  if (e.Deprecated == boxedBool::True && o.LogDeprecated && o.Logger)
    sorvane::Log(*o.Logger, fmt::format("endpoint identifier {}, url {} marked as deprecated", lib::text::QuoteShown(region),
                                        lib::text::QuoteShown(out.URL)));
  out.SigningMethod = Pick(e.SignatureVersions, kSignerPriority, kDefaultSigner);
  out.PartitionID = p.ID;
  // A credential scope can move signing to another region than the one in the host name, as a
  // global endpoint needs when its requests are signed for one fixed region.
  out.SigningRegion = e.CredentialScope.Region.empty() ? region : e.CredentialScope.Region;
  if (e.CredentialScope.Service.empty()) {
    out.SigningName = std::string(service);
    // Tells callers that the name is merely the service id and was not stated by the model.
    out.SigningNameDerived = true;
  } else {
    out.SigningName = e.CredentialScope.Service;
  }
  return {std::move(out), nullptr};
}

}  // namespace

// Returns a copy made under the lock, so the caller can read it without holding the mutex.
Settings GetSettings() {
  std::lock_guard lock(SettingsMutex());
  return SettingsValue();
}

// Replaces the settings as a whole. Endpoints resolved earlier keep the URL they were given; later
// lookups see the new suffixes.
void SetSettings(const Settings& s) {
  std::lock_guard lock(SettingsMutex());
  SettingsValue() = s;
}

std::string String(S3UsEast1RegionalEndpoint v) {
  switch (v) {
    case S3UsEast1RegionalEndpoint::kUnset:
      return "";
    case S3UsEast1RegionalEndpoint::kLegacy:
      return "legacy";
    case S3UsEast1RegionalEndpoint::kRegional:
      return "regional";
  }
  // Reached only by a number cast to the enum that matches none of its cases.
  return "unknown";
}

// Setters run in list order, so the last one to write a field wins. Empty function objects are
// skipped, as calling one would throw.
void Options::Set(const std::vector<Setter>& setters) {
  for (const auto& s : setters)
    if (s) s(*this);
}

// Empty means "not given", so a merge can replace a value but never clear it. Lists are replaced
// whole, not joined, and the two parts of the credential scope are merged separately.
void endpoint::mergeIn(const endpoint& o) {
  if (!o.Hostname.empty()) Hostname = o.Hostname;
  if (!o.Protocols.empty()) Protocols = o.Protocols;
  if (!o.SignatureVersions.empty()) SignatureVersions = o.SignatureVersions;
  if (!o.CredentialScope.Region.empty()) CredentialScope.Region = o.CredentialScope.Region;
  if (!o.CredentialScope.Service.empty()) CredentialScope.Service = o.CredentialScope.Service;
  if (!o.SSLCommonName.empty()) SSLCommonName = o.SSLCommonName;
  if (!o.DNSSuffix.empty()) DNSSuffix = o.DNSSuffix;
  // Compared with unset and not with True, so that an explicit False can cancel an inherited True.
  if (o.Deprecated != boxedBool::unset) Deprecated = o.Deprecated;
}

// An exact entry for the region and variant is enough in both modes. Loose matching also accepts a
// region that fits the partition's pattern, even for a service the partition does not list.
bool partition::canResolveEndpoint(std::string_view svc, std::string_view reg, endpointVariant variant,
                                   bool strict) const {
  if (auto s = Services.find(std::string(svc)); s != Services.end())
    if (s->second.Endpoints.count({std::string(reg), variant}) != 0) return true;
  if (strict) return false;
  return RegionRegex.MatchString(reg);
}

Resolution partition::EndpointFor(std::string_view svc_id, std::string_view region_arg, const Setters& setters) const {
  Options o;
  o.Set(setters);
  // ResolvedRegion, when set, replaces the argument for the lookup, the host name and the error
  // text.
  std::string reg = o.ResolvedRegion.empty() ? std::string(region_arg) : o.ResolvedRegion;
  endpointVariant variant = RequestedVariant(svc_id, o);

  auto found_svc = Services.find(std::string(svc_id));
  // An empty service id is refused even when ResolveUnknownService is on.
  if (svc_id.empty() || (found_svc == Services.end() && !o.ResolveUnknownService)) {
    std::vector<std::string> known;
    for (const auto& [id, _] : Services) known.push_back(id);
    return {{}, std::make_shared<UnknownServiceError>(ID, std::string(svc_id), std::move(known))};
  }
  // Stands in for an unlisted service, which can then resolve from the partition's defaults alone.
  // It is static so that the reference below stays valid.
  static const service kNone;
  const service& s = found_svc != Services.end() ? found_svc->second : kNone;

  // The partition endpoint replaces an empty region only for the listed services; for others the
  // region stays empty and the lookup ends in an UnknownEndpointError.
  if (reg.empty() && std::find(kAllowedEmptyRegion.begin(), kAllowedEmptyRegion.end(), svc_id) != kAllowedEmptyRegion.end() &&
      !s.PartitionEndpoint.empty())
    reg = s.PartitionEndpoint;
  // Must run before the entry lookup, which uses the rewritten region as its key. The unset option
  // behaves like legacy here, since only kRegional turns the rewrite off; dual-stack requests are
  // left alone.
  if (svc_id == "s3" && o.S3UsEast1RegionalEndpoint != S3UsEast1RegionalEndpoint::kRegional && variant == 0 &&
      IsLegacyGlobalRegion(svc_id, reg))
    reg = kLegacyGlobalRegion;

  endpoint sdef;
  bool has_sdef = false;
  if (auto it = s.Defaults.find({variant, 0}); it != s.Defaults.end()) {
    sdef = it->second;
    has_sdef = true;
  } else if (variant != 0) {
    // A variant without defaults of its own borrows the plain ones, minus the host name and suffix
    // that belong to the plain endpoint. has_sdef stays false, so borrowed defaults alone do not
    // make a region resolvable.
    if (auto plain = s.Defaults.find({0, 0}); plain != s.Defaults.end()) {
      sdef = plain->second;
      sdef.Hostname.clear();
      sdef.DNSSuffix.clear();
    }
  }
  endpoint pdef;
  bool has_pdef = false;
  // There is no borrowing at this level: a variant the partition has no defaults for leaves pdef
  // empty.
  if (auto it = Defaults.find({variant, 0}); it != Defaults.end()) {
    pdef = it->second;
    has_pdef = true;
  }

  endpoint entry;
  bool found = false;
  if (auto it = s.Endpoints.find({reg, variant}); it != s.Endpoints.end()) {
    entry = it->second;
    found = true;
  } else if (s.IsRegionalized == boxedBool::False) {
    // A service that is not regionalized uses its partition endpoint's entry for any region. With
    // partition endpoint "global" and region "r-1" the entry is filled but found stays false, so
    // the lookup succeeds only under loose matching with some defaults present.
    if (auto pe = s.Endpoints.find({s.PartitionEndpoint, variant}); pe != s.Endpoints.end()) {
      entry = pe->second;
      found = reg == s.PartitionEndpoint;
    }
  }

  // An exact hit is enough by itself. Without one, loose matching builds the endpoint from
  // defaults, and an empty region fails in either mode.
  if (!reg.empty() && (found || (!o.StrictMatching && (has_sdef || has_pdef))))
    return Resolve(*this, pdef, sdef, entry, svc_id, reg, variant, o);
  std::vector<std::string> known;
  // Lists regions of the requested variant only, so a failed dual-stack lookup does not suggest
  // plain endpoints.
  for (const auto& [k, _] : s.Endpoints)
    if (k.Variant == variant) known.push_back(k.Region);
  return {{}, std::make_shared<UnknownEndpointError>(ID, std::string(svc_id), reg, std::move(known))};
}

// Region and variant are worked out here just to choose the partition, which then applies the
// setters again to its own Options. Setters therefore run twice and must give the same result each
// time.
Resolution partitions::EndpointFor(std::string_view service, std::string_view region, const Setters& setters) const {
  Options o;
  o.Set(setters);
  std::string reg = o.ResolvedRegion.empty() ? std::string(region) : o.ResolvedRegion;
  endpointVariant variant = RequestedVariant(service, o);
  for (const auto& p : list_)
    if (p->canResolveEndpoint(service, reg, variant, o.StrictMatching)) return p->EndpointFor(service, region, setters);
  // With loose matching the first partition answers for regions that none claims, so list order
  // matters beyond the search.
  if (!o.StrictMatching && !list_.empty()) return list_.front()->EndpointFor(service, region, setters);
  return {{}, std::make_shared<UnknownEndpointError>("all partitions", std::string(service), reg,
                                                     std::vector<std::string>{})};
}

// Each view shares ownership of its partition, so it stays usable after this object is gone.
std::vector<Partition> partitions::Partitions() const {
  std::vector<Partition> out;
  for (const auto& p : list_) out.emplace_back(p);
  return out;
}

std::map<std::string, Region> Partition::Regions() const {
  std::map<std::string, Region> out;
  for (const auto& [id, r] : p_->Regions) out.emplace(id, Region(p_, id, r.Description));
  return out;
}

std::map<std::string, Service> Partition::Services() const {
  std::map<std::string, Service> out;
  for (const auto& [id, _] : p_->Services) out.emplace(id, Service(p_, id));
  return out;
}

std::map<std::string, Service> Region::Services() const {
  std::map<std::string, Service> out;
  for (const auto& [id, s] : p_->Services)
    if (s.Endpoints.count({id_, 0}) != 0) out.emplace(id, Service(p_, id));
  return out;
}

// Endpoint keys the partition does not list as regions, such as a pseudo-region for a global
// endpoint, are left out. An unknown service id gives an empty map.
std::map<std::string, Region> Service::Regions() const {
  std::map<std::string, Region> out;
  auto s = p_->Services.find(id_);
  if (s == p_->Services.end()) return out;
  for (const auto& [k, _] : s->second.Endpoints) {
    if (k.Variant != 0) continue;
    if (auto r = p_->Regions.find(k.Region); r != p_->Regions.end())
      out.emplace(k.Region, Region(p_, k.Region, r->second.Description));
  }
  return out;
}

// Unlike Regions(), this keeps each plain entry, including ids that are not listed regions.
std::map<std::string, Endpoint> Service::Endpoints() const {
  std::map<std::string, Endpoint> out;
  auto s = p_->Services.find(id_);
  if (s == p_->Services.end()) return out;
  for (const auto& [k, _] : s->second.Endpoints)
    if (k.Variant == 0) out.emplace(k.Region, Endpoint(p_, k.Region, id_));
  return out;
}

UnknownServiceError::UnknownServiceError(std::string partition, std::string service, std::vector<std::string> known)
    : Partition(std::move(partition)), Service(std::move(service)), Known(std::move(known)) {}

std::string UnknownServiceError::ErrorText() const {
  return sorvaneerr::SprintError(Code(), Message(), Extra(Partition, Service, nullptr, Known), nullptr);
}

UnknownEndpointError::UnknownEndpointError(std::string partition, std::string service, std::string region,
                                           std::vector<std::string> known)
    : Partition(std::move(partition)), Service(std::move(service)), Region(std::move(region)), Known(std::move(known)) {}

std::string UnknownEndpointError::ErrorText() const {
  return sorvaneerr::SprintError(Code(), Message(), Extra(Partition, Service, &Region, Known), nullptr);
}

// An endpoint that already has a scheme is returned as it is, even when disable_ssl asks for the
// other one.
std::string AddScheme(std::string endpoint, bool disable_ssl) {
  if (HasScheme(endpoint)) return endpoint;
  return fmt::format("{}://{}", disable_ssl ? "http" : "https", endpoint);
}

// Case is ignored, so "Regional" is accepted. Any other text, the empty one included, gives kUnset
// together with an error that quotes the text as it was passed.
S3UsEast1Setting GetS3UsEast1RegionalEndpoint(std::string_view text) {
  const std::string lower = lib::text::LowerAscii(text);
  if (lower == "legacy") return {S3UsEast1RegionalEndpoint::kLegacy, nullptr};
  if (lower == "regional") return {S3UsEast1RegionalEndpoint::kRegional, nullptr};
  return {S3UsEast1RegionalEndpoint::kUnset,
          sorvaneerr::Plain(fmt::format("unable to resolve the value of S3UsEast1RegionalEndpoint for {}", text))};
}

}  // namespace tessel::objstore::endpoints
