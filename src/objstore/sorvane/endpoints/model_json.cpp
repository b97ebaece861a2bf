// The model's JSON form, the built-in table read from it on first use, and the table's fixed
// values.
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/url.h"
#include "objstore/sorvane/endpoints/endpoints.h"

namespace tessel::objstore::endpoints {

extern const char kTableDocument[];

namespace {

using json = nlohmann::json;

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> Texts(const json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Result<boxedBool> BoolMember(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return boxedBool::unset;
  return ReadBoxedBool(it->dump());
}

Result<endpoint> ReadEndpoint(const json& j) {
  endpoint e;
  if (!j.is_object()) return e;
  e.Hostname = Text(j, "hostname");
  e.Protocols = Texts(j, "protocols");
  if (auto cs = j.find("credentialScope"); cs != j.end() && cs->is_object()) {
    e.CredentialScope.Region = Text(*cs, "region");
    e.CredentialScope.Service = Text(*cs, "service");
  }
  e.DNSSuffix = Text(j, "dnsSuffix");
  e.SignatureVersions = Texts(j, "signatureVersions");
  e.SSLCommonName = Text(j, "sslCommonName");
  auto dep = BoolMember(j, "deprecated");
  if (!dep) return Fail(dep.error());
  e.Deprecated = *dep;
  return e;
}

// An endpoint object with variants: the base under the plain variant, then each known variant
// as the base without its host name and DNS suffix, merged with the variant's own fields.
template <class Store>
Status ReadWithVariants(const json& j, Store&& store) {
  auto base = ReadEndpoint(j);
  if (!base) return Fail(base.error());
  store(endpointVariant{0}, *base);
  auto vs = j.find("variants");
  if (vs == j.end() || !vs->is_array()) return Ok();
  for (const auto& v : *vs) {
    endpointVariant flags = 0;
    bool known = true;
    auto tags = Texts(v, "tags");
    if (tags.empty()) known = false;
    for (const auto& t : tags) {
      std::string lower = t;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "dualstack") {
        flags |= dualStackVariant;
      } else {
        known = false;
      }
    }
    if (!known) continue;
    auto own = ReadEndpoint(v);
    if (!own) return Fail(own.error());
    endpoint merged = *base;
    merged.Hostname.clear();
    merged.DNSSuffix.clear();
    merged.mergeIn(*own);
    store(flags, merged);
  }
  return Ok();
}

Result<regionRegex> ReadRegex(const json& j) {
  if (!j.is_string()) return Fail(fmt::format("unable to strip quotes from regex, invalid syntax: {}", j.dump()));
  auto re = std::make_shared<re2::RE2>(j.get<std::string>(), re2::RE2::Quiet);
  if (!re->ok()) return Fail(fmt::format("unable to unmarshal region regex, {}", re->error()));
  return regionRegex{std::move(re)};
}

Result<partition> ReadPartition(const json& j) {
  partition p;
  p.ID = Text(j, "partition");
  p.Name = Text(j, "partitionName");
  p.DNSSuffix = Text(j, "dnsSuffix");
  if (auto rx = j.find("regionRegex"); rx != j.end()) {
    auto re = ReadRegex(*rx);
    if (!re) return Fail(re.error());
    p.RegionRegex = std::move(*re);
  }
  if (auto d = j.find("defaults"); d != j.end()) {
    auto st = ReadWithVariants(*d, [&](endpointVariant v, const endpoint& e) { p.Defaults[{v, 0}] = e; });
    if (!st) return Fail(st.error());
  }
  if (auto rs = j.find("regions"); rs != j.end() && rs->is_object())
    for (const auto& [id, r] : rs->items()) p.Regions[id] = region{Text(r, "description")};
  if (auto ss = j.find("services"); ss != j.end() && ss->is_object()) {
    for (const auto& [id, sj] : ss->items()) {
      service s;
      s.PartitionEndpoint = Text(sj, "partitionEndpoint");
      auto reg = BoolMember(sj, "isRegionalized");
      if (!reg) return Fail(reg.error());
      s.IsRegionalized = *reg;
      if (auto d = sj.find("defaults"); d != sj.end()) {
        auto st = ReadWithVariants(*d, [&](endpointVariant v, const endpoint& e) { s.Defaults[{v, 0}] = e; });
        if (!st) return Fail(st.error());
      }
      if (auto es = sj.find("endpoints"); es != sj.end() && es->is_object()) {
        for (const auto& [rid, ej] : es->items()) {
          auto st = ReadWithVariants(ej, [&](endpointVariant v, const endpoint& e) { s.Endpoints[{rid, v}] = e; });
          if (!st) return Fail(st.error());
        }
      }
      p.Services[id] = std::move(s);
    }
  }
  return p;
}

Result<json> Parse(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Fail("endpoint model: malformed JSON");
  return j;
}

struct Table {
  partitions all;
  std::shared_ptr<const re2::RE2> scheme;
  std::shared_ptr<const re2::RE2> region_validation;
  std::map<std::string, std::set<std::string>, std::less<>> legacy_global;
};

[[noreturn]] void Broken(const std::string& why) {
  std::fprintf(stderr, "built-in endpoint table: %s\n", why.c_str());
  std::abort();
}

const Table& BuiltIn() {
  static const Table t = [] {
    Table out;
    auto j = Parse(kTableDocument);
    if (!j) Broken(j.error().message());
    auto ps = ReadPartitionsJSON(kTableDocument);
    if (!ps) Broken(ps.error().message());
    out.all = std::move(*ps);
    const json& v = (*j)["values"];
    out.scheme = std::make_shared<re2::RE2>(v.value("schemeRE", ""));
    out.region_validation = std::make_shared<re2::RE2>(v.value("regionValidationRegex", ""));
    if (!out.scheme->ok() || !out.region_validation->ok()) Broken("a fixed pattern does not compile");
    for (const auto& [svc, list] : v["legacyGlobalRegions"].items())
      for (const auto& r : list) out.legacy_global[svc].insert(r.get<std::string>());
    return out;
  }();
  return t;
}

}  // namespace

Result<boxedBool> ReadBoxedBool(std::string_view t) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (t == yes) return boxedBool::True;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (t == no) return boxedBool::False;
  return Fail(fmt::format("parsing {}: invalid syntax", core::Quote(t)));
}

Result<partition> ReadPartitionJSON(std::string_view text) {
  auto j = Parse(text);
  if (!j) return Fail(j.error());
  return ReadPartition(*j);
}

Result<partitions> ReadPartitionsJSON(std::string_view text) {
  auto j = Parse(text);
  if (!j) return Fail(j.error());
  std::vector<std::shared_ptr<const partition>> list;
  const json* arr = j->is_object() && j->contains("partitions") ? &(*j)["partitions"] : nullptr;
  if (arr == nullptr || !arr->is_array()) {
    auto p = ReadPartition(*j);
    if (!p) return Fail(p.error());
    list.push_back(std::make_shared<const partition>(std::move(*p)));
  } else {
    for (const auto& pj : *arr) {
      auto p = ReadPartition(pj);
      if (!p) return Fail(p.error());
      list.push_back(std::make_shared<const partition>(std::move(*p)));
    }
  }
  return partitions(std::move(list));
}

bool regionRegex::MatchString(std::string_view s) const { return re && re2::RE2::PartialMatch(s, *re); }

const partitions& DefaultPartitions() { return BuiltIn().all; }

namespace {
// Reads the table on its first resolution, not when a client's settings are made.
class TableResolver : public Resolver {
 public:
  Resolution EndpointFor(std::string_view service, std::string_view region, const Setters& setters) const override {
    return BuiltIn().all.EndpointFor(service, region, setters);
  }
};
}  // namespace

std::shared_ptr<Resolver> DefaultResolver() {
  static const std::shared_ptr<Resolver> r = std::make_shared<TableResolver>();
  return r;
}

bool HasScheme(std::string_view endpoint) { return re2::RE2::PartialMatch(endpoint, *BuiltIn().scheme); }

bool IsLegacyGlobalRegion(std::string_view service, std::string_view region) {
  const auto& m = BuiltIn().legacy_global;
  auto it = m.find(service);
  return it != m.end() && it->second.count(std::string(region)) != 0;
}

bool IsValidRegion(std::string_view region) { return re2::RE2::PartialMatch(region, *BuiltIn().region_validation); }

}  // namespace tessel::objstore::endpoints
