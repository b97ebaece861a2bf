/*
 * Declares the resolver interface, the lower-case structs that hold the model, and the capitalised
 * views through which callers walk it. Partitions are held by shared pointers to const, so
 * resolvers and views use one copy and a view keeps its partition alive. Each lookup builds an
 * Options from its setters and returns a Resolution with either an endpoint or an error. A view's
 * resolve call goes straight to its own partition and skips the search that the partitions class
 * makes.
 */
#pragma once
// Endpoint resolution: a service id and a region become the URL to send to, the partition that
// answered and the region, name and method to sign with. The model of partitions, services and
// endpoints is read from its JSON form; the built-in table is one such document.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace re2 {
// Declared here so that including this header does not pull in RE2; a shared_ptr member needs no
// complete type.
class RE2;
}

namespace tessel::objstore::endpoints {

// "legacy" for 1, "regional" for 2, "" for 0, "unknown" otherwise.
std::string String(S3UsEast1RegionalEndpoint v);

// Choices for a single lookup, built afresh from the setters each time. With the defaults,
// matching is loose and unknown services are refused.
struct Options {
  bool DisableSSL = false;
  // Honoured only for s3 and s3-control, and only while UseDualStackEndpoint is unset.
  bool UseDualStack = false;
  DualStackEndpointState UseDualStackEndpoint = DualStackEndpointState::kUnset;
  // When true, only an exact entry of the model resolves; otherwise a region that fits a
  // partition's pattern can resolve from defaults.
  bool StrictMatching = false;
  // Lets a non-empty service id that the partition does not list resolve from the partition's
  // defaults.
  bool ResolveUnknownService = false;
  // The type is written with its namespace because the member has the same name and hides it
  // inside the struct.
  endpoints::S3UsEast1RegionalEndpoint S3UsEast1RegionalEndpoint = endpoints::S3UsEast1RegionalEndpoint::kUnset;
  // When not empty, used in place of the region argument.
  std::string ResolvedRegion;
  sorvane::LoggerRef Logger;
  // The warning needs both this flag and a Logger; either alone logs nothing.
  bool LogDeprecated = false;

  using Setter = std::function<void(Options&)>;
  void Set(const std::vector<Setter>& setters);
};
using Setters = std::vector<Options::Setter>;

struct ResolvedEndpoint {
  std::string URL;
  std::string PartitionID;
  // Can differ from the requested region when the model's credential scope names one.
  std::string SigningRegion;
  std::string SigningName;
  // True when SigningName is just the service id because the model gave no signing name.
  bool SigningNameDerived = false;
  std::string SigningMethod;
};

// Check error first: it is null on success, and on failure the endpoint is left empty.
struct Resolution {
  ResolvedEndpoint endpoint;
  sorvaneerr::ErrorRef error;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Default arguments come from the static type of the call, so an override that wants one for
  // setters has to repeat it.
  virtual Resolution EndpointFor(std::string_view service, std::string_view region, const Setters& setters = {}) const = 0;
};

// ---- the model

using endpointVariant = uint64_t;
using serviceVariant = uint64_t;
// A single bit, so variants can be combined with a bitwise or; 0 is the plain endpoint.
inline constexpr endpointVariant dualStackVariant = endpointVariant{1} << 62;

// The third state lets a merge tell "not given" from an explicit false.
enum class boxedBool : int { unset = 0, False = 1, True = 2 };

struct credentialScope {
  std::string Region;
  std::string Service;
};

// Empty strings and lists mean "not given". Hostname may hold the placeholders {service}, {region}
// and {dnsSuffix}, which are filled in during resolution.
struct endpoint {
  std::string Hostname;
  std::vector<std::string> Protocols;
  credentialScope CredentialScope;
  std::string DNSSuffix;
  std::vector<std::string> SignatureVersions;
  std::string SSLCommonName;
  boxedBool Deprecated = boxedBool::unset;

  // The given fields of other replace these.
  void mergeIn(const endpoint& other);
};

// The generated order compares Region and then Variant, so {"a", 0} and {"a", dualStackVariant}
// are neighbours in the map and both come before {"b", 0}.
struct endpointKey {
  std::string Region;
  endpointVariant Variant = 0;
  auto operator<=>(const endpointKey&) const = default;
};

struct defaultKey {
  endpointVariant Variant = 0;
  // The JSON reader stores 0 here and lookups ask for 0, so a default stored under another value
  // would not be found.
  serviceVariant ServiceVariant = 0;
  auto operator<=>(const defaultKey&) const = default;
};

using endpointDefaults = std::map<defaultKey, endpoint>;
using serviceEndpoints = std::map<endpointKey, endpoint>;

struct region {
  std::string Description;
};
using regions = std::map<std::string, region>;

struct service {
  // A key into Endpoints. It replaces an empty region for certain services, and is the entry used
  // when IsRegionalized is False.
  std::string PartitionEndpoint;
  boxedBool IsRegionalized = boxedBool::unset;
  endpointDefaults Defaults;
  serviceEndpoints Endpoints;
};
using services = std::map<std::string, service>;

// Without a pattern nothing matches, so such a partition claims a region only through an exact
// entry.
struct regionRegex {
  std::shared_ptr<const re2::RE2> re;
  bool MatchString(std::string_view s) const;
};

// The struct partition is the model and the class Partition a view of it. The views are declared
// ahead because they return maps of one another.
struct partition;
class Partition;
class Region;
class Service;
class Endpoint;

struct partition {
  std::string ID;
  std::string Name;
  std::string DNSSuffix;
  regionRegex RegionRegex;
  endpointDefaults Defaults;
  endpoints::regions Regions;
  endpoints::services Services;

  Resolution EndpointFor(std::string_view service, std::string_view region, const Setters& setters = {}) const;
  bool canResolveEndpoint(std::string_view service, std::string_view region, endpointVariant variant,
                          bool strict) const;
};

// Order is part of the meaning: the first partition that claims a region answers, and the first of
// all is the loose fallback. An empty list makes every lookup fail with an error.
class partitions : public Resolver {
 public:
  partitions() = default;
  explicit partitions(std::vector<std::shared_ptr<const partition>> list) : list_(std::move(list)) {}
  Resolution EndpointFor(std::string_view service, std::string_view region, const Setters& setters = {}) const override;
  std::vector<Partition> Partitions() const;
  const std::vector<std::shared_ptr<const partition>>& list() const { return list_; }

 private:
  std::vector<std::shared_ptr<const partition>> list_;
};

// ---- views over the model

class Partition {
 public:
  // The pointer must not be null, since the methods read through it.
  explicit Partition(std::shared_ptr<const partition> p) : p_(std::move(p)) {}
  std::string ID() const { return p_->ID; }
  std::string DNSSuffix() const { return p_->DNSSuffix; }
  Resolution EndpointFor(std::string_view service, std::string_view region, const Setters& setters = {}) const {
    return p_->EndpointFor(service, region, setters);
  }
  std::map<std::string, Region> Regions() const;
  std::map<std::string, Service> Services() const;

 private:
  std::shared_ptr<const partition> p_;
};

class Region {
 public:
  Region(std::shared_ptr<const partition> p, std::string id, std::string desc)
      : p_(std::move(p)), id_(std::move(id)), desc_(std::move(desc)) {}
  std::string ID() const { return id_; }
  std::string Description() const { return desc_; }
  // Asks this partition only, even if another one has an exact entry for the region.
  Resolution ResolveEndpoint(std::string_view service, const Setters& setters = {}) const {
    return p_->EndpointFor(service, id_, setters);
  }
  // The services with a plain endpoint for this region.
  std::map<std::string, Service> Services() const;

 private:
  std::shared_ptr<const partition> p_;
  std::string id_, desc_;
};

// The id is not checked on construction. For one the partition lacks, the maps are empty and
// resolving gives an UnknownServiceError unless ResolveUnknownService is set.
class Service {
 public:
  Service(std::shared_ptr<const partition> p, std::string id) : p_(std::move(p)), id_(std::move(id)) {}
  std::string ID() const { return id_; }
  Resolution ResolveEndpoint(std::string_view region, const Setters& setters = {}) const {
    return p_->EndpointFor(id_, region, setters);
  }
  std::map<std::string, Region> Regions() const;
  std::map<std::string, Endpoint> Endpoints() const;

 private:
  std::shared_ptr<const partition> p_;
  std::string id_;
};

class Endpoint {
 public:
  Endpoint(std::shared_ptr<const partition> p, std::string id, std::string service)
      : p_(std::move(p)), id_(std::move(id)), service_(std::move(service)) {}
  std::string ID() const { return id_; }
  std::string ServiceID() const { return service_; }
  // The id is passed as the region argument, so setters can still lead elsewhere, for instance
  // through ResolvedRegion or the dual-stack options.
  Resolution ResolveEndpoint(const Setters& setters = {}) const { return p_->EndpointFor(service_, id_, setters); }

 private:
  std::shared_ptr<const partition> p_;
  std::string id_, service_;
};

// ---- errors

class UnknownServiceError : public sorvaneerr::Error {
 public:
  UnknownServiceError(std::string partition, std::string service, std::vector<std::string> known);
  std::string Code() const override { return "UnknownServiceError"; }
  std::string Message() const override { return "could not resolve endpoint for unknown service"; }
  sorvaneerr::ErrorRef OrigErr() const override { return nullptr; }
  std::string ErrorText() const override;
  // Inside the class these members hide the view classes of the same names.
  std::string Partition, Service;
  std::vector<std::string> Known;
};

class UnknownEndpointError : public sorvaneerr::Error {
 public:
  UnknownEndpointError(std::string partition, std::string service, std::string region, std::vector<std::string> known);
  std::string Code() const override { return "UnknownEndpointError"; }
  std::string Message() const override { return "could not resolve endpoint"; }
  sorvaneerr::ErrorRef OrigErr() const override { return nullptr; }
  std::string ErrorText() const override;
  std::string Partition, Service, Region;
  // The service's regions for the requested variant; empty when no partition was chosen.
  std::vector<std::string> Known;
};

// ---- readers of the JSON form, and the fixed values

// A document {"partitions": [...], "values": {...}} or a single partition object.
Result<partitions> ReadPartitionsJSON(std::string_view text);
// Reads the object itself as one partition and does not look for a "partitions" array.
Result<partition> ReadPartitionJSON(std::string_view text);
// Takes the token as written in JSON, so true and 1 are read, while a quoted "true" fails because
// its quotes are part of the token.
Result<boxedBool> ReadBoxedBool(std::string_view json_token);

// The built-in table, read on first use; every partition also by its own accessor.
const partitions& DefaultPartitions();
// Every call returns the same shared instance.
std::shared_ptr<Resolver> DefaultResolver();

// The fixed values of the table document.
bool HasScheme(std::string_view endpoint);                          // schemeRE
bool IsLegacyGlobalRegion(std::string_view service, std::string_view region);  // legacyGlobalRegions
bool IsValidRegion(std::string_view region);                         // regionValidationRegex

// The endpoint with "https://" ("http://" when SSL is disabled) unless it has a scheme.
std::string AddScheme(std::string endpoint, bool disable_ssl);

// Whenever error is set, value is kUnset.
struct S3UsEast1Setting {
  endpoints::S3UsEast1RegionalEndpoint value = endpoints::S3UsEast1RegionalEndpoint::kUnset;
  sorvaneerr::ErrorRef error;
};
S3UsEast1Setting GetS3UsEast1RegionalEndpoint(std::string_view text);

}  // namespace tessel::objstore::endpoints
