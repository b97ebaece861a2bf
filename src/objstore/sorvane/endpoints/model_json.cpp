// The model's JSON form, the built-in table read from it on first use, and the table's fixed
// values.
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include "core/url.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"
#include "objstore/sorvane/endpoints/endpoints.h"

namespace tessel::objstore::endpoints {

// Declared without a size, so turning it into a string_view scans for the terminating NUL; the
// text must end with one and hold none inside.
extern const char kTableDocument[];

namespace {

using json::Value;

// A member as the model wrote it, for error texts and the boolean reader.
std::string Written(const Value& v) {
  // Escaping is turned off so that characters such as "<" in a pattern show up in error texts as
  // themselves.
  json::WriteOptions o;
  o.escape_html = false;
  o.escape_line_separators = false;
  return json::Write(v, o);
}

// A missing member and one of another type both give an empty string, which merging takes as "not
// given"; a wrong type is thus no error here.
std::string Text(const Value& j, const char* key) {
  const Value* v = j.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Items that are not strings are dropped one by one: ["https", 1] gives just "https".
std::vector<std::string> Texts(const Value& j, const char* key) {
  std::vector<std::string> out;
  const Value* list = j.Find(key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& v : list->as_array())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

// Missing and null both mean unset. Unlike the text readers, a value of the wrong kind is reported
// as an error.
Result<boxedBool> BoolMember(const Value& j, const char* key) {
  const Value* v = j.Find(key);
  if (v == nullptr || v->is_null()) return boxedBool::unset;
  return ReadBoxedBool(Written(*v));
}

Result<endpoint> ReadEndpoint(const Value& j) {
  endpoint e;
  // Anything but an object counts as an endpoint that gives no fields, so its values come from the
  // defaults when it is resolved.
  if (!j.is_object()) return e;
  e.Hostname = Text(j, "hostname");
  e.Protocols = Texts(j, "protocols");
  if (const Value* cs = j.Find("credentialScope"); cs != nullptr && cs->is_object()) {
    e.CredentialScope.Region = Text(*cs, "region");
    e.CredentialScope.Service = Text(*cs, "service");
  }
  e.DNSSuffix = Text(j, "dnsSuffix");
  e.SignatureVersions = Texts(j, "signatureVersions");
  e.SSLCommonName = Text(j, "sslCommonName");
  // The one member whose wrong form makes the whole endpoint fail.
  auto dep = BoolMember(j, "deprecated");
  if (!dep) return Fail(dep.error());
  e.Deprecated = *dep;
  return e;
}

// An endpoint object with variants: the base under the plain variant, then each known variant
// as the base without its host name and DNS suffix, merged with the variant's own fields.
template <class Store>
Status ReadWithVariants(const Value& j, Store&& store) {
  auto base = ReadEndpoint(j);
  if (!base) return Fail(base.error());
  // Stored before the variants are read, so the plain entry exists even without a variants list. A
  // later failure leaves it in the half-filled target, which the callers then discard.
  store(endpointVariant{0}, *base);
  const Value* vs = j.Find("variants");
  if (vs == nullptr || !vs->is_array()) return Ok();
  for (const Value& v : vs->as_array()) {
    endpointVariant flags = 0;
    bool known = true;
    auto tags = Texts(v, "tags");
    // A variant without tags would have flags 0 and overwrite the base entry, so it is skipped.
    if (tags.empty()) known = false;
    for (const auto& t : tags) {
      if (lib::text::EqualFoldAscii(t, "dualstack")) {
        flags |= dualStackVariant;
      } else {
        // One unknown tag drops the whole variant: ["dualstack", "other"] must not be stored as
        // plain dual-stack, because it would then answer requests that never asked for the other
        // property.
        known = false;
      }
    }
    if (!known) continue;
    auto own = ReadEndpoint(v);
    if (!own) return Fail(own.error());
    // The variant inherits protocols, signing data and the like, but not the names of the plain
    // host. With base host "a" over https and a variant that gives only host "b", the result is
    // "b" over https. Without a host of its own it stays empty here, to be filled from defaults on
    // lookup.
    endpoint merged = *base;
    merged.Hostname.clear();
    merged.DNSSuffix.clear();
    merged.mergeIn(*own);
    store(flags, merged);
  }
  return Ok();
}

Result<regionRegex> ReadRegex(const Value& j) {
  if (!j.is_string()) return Fail(fmt::format("unable to strip quotes from regex, invalid syntax: {}", Written(j)));
  // Quiet stops RE2 from logging a bad pattern itself; the error is returned to the caller
  // instead.
  auto re = std::make_shared<re2::RE2>(j.as_string(), re2::RE2::Quiet);
  if (!re->ok()) return Fail(fmt::format("unable to unmarshal region regex, {}", re->error()));
  return regionRegex{std::move(re)};
}

Result<partition> ReadPartition(const Value& j) {
  partition p;
  p.ID = Text(j, "partition");
  p.Name = Text(j, "partitionName");
  p.DNSSuffix = Text(j, "dnsSuffix");
  // A partition may leave the pattern out; MatchString then answers false for each region.
  if (const Value* rx = j.Find("regionRegex"); rx != nullptr) {
    auto re = ReadRegex(*rx);
    if (!re) return Fail(re.error());
    p.RegionRegex = std::move(*re);
  }
  if (const Value* d = j.Find("defaults"); d != nullptr) {
    // The second half of the key is the service variant, stored as 0 to agree with the lookups.
    auto st = ReadWithVariants(*d, [&](endpointVariant v, const endpoint& e) { p.Defaults[{v, 0}] = e; });
    if (!st) return Fail(st.error());
  }
  if (const Value* rs = j.Find("regions"); rs != nullptr && rs->is_object())
    for (const auto& [id, r] : rs->as_object()) p.Regions[id] = region{Text(r, "description")};
  if (const Value* ss = j.Find("services"); ss != nullptr && ss->is_object()) {
    for (const auto& [id, sj] : ss->as_object()) {
      service s;
      s.PartitionEndpoint = Text(sj, "partitionEndpoint");
      // Left unset when missing, which differs from False: only an explicit False sends lookups to
      // the partition endpoint.
      auto reg = BoolMember(sj, "isRegionalized");
      if (!reg) return Fail(reg.error());
      s.IsRegionalized = *reg;
      if (const Value* d = sj.Find("defaults"); d != nullptr) {
        auto st = ReadWithVariants(*d, [&](endpointVariant v, const endpoint& e) { s.Defaults[{v, 0}] = e; });
        if (!st) return Fail(st.error());
      }
      if (const Value* es = sj.Find("endpoints"); es != nullptr && es->is_object()) {
        for (const auto& [rid, ej] : es->as_object()) {
          auto st = ReadWithVariants(ej, [&](endpointVariant v, const endpoint& e) { s.Endpoints[{rid, v}] = e; });
          if (!st) return Fail(st.error());
        }
      }
      p.Services[id] = std::move(s);
    }
  }
  return p;
}

// Replaces the parser's own error with one fixed text, so callers learn that the JSON is malformed
// but not where.
Result<Value> Parse(std::string_view text) {
  auto j = json::Parse(text);
  if (!j) return Fail("endpoint model: malformed JSON");
  return j;
}

struct Table {
  partitions all;
  std::shared_ptr<const re2::RE2> scheme;
  std::shared_ptr<const re2::RE2> region_validation;
  // The transparent comparison lets a service be looked up by string_view without building a
  // string.
  std::map<std::string, std::set<std::string>, std::less<>> legacy_global;
};

// Ends the process, because BuiltIn() returns a reference and has no way to report a failure to
// its callers.
[[noreturn]] void Broken(const std::string& why) {
  std::fprintf(stderr, "built-in endpoint table: %s\n", why.c_str());
  std::abort();
}

// The first call builds the table while other threads wait for it. The code inside the initialiser
// must not call functions that come back here, such as HasScheme or IsValidRegion, since entering
// a static's initialisation again is undefined.
const Table& BuiltIn() {
  static const Table t = [] {
    Table out;
    auto j = Parse(kTableDocument);
    if (!j) Broken(j.error().message());
    // Parses the document a second time: the tree above serves only for "values", while this call
    // builds the partitions.
    auto ps = ReadPartitionsJSON(kTableDocument);
    if (!ps) Broken(ps.error().message());
    out.all = std::move(*ps);
    const Value null;
    const Value* found = j->Find("values");
    // A document without "values" is read through a null value, so the readers below have an
    // object to work on instead of a null pointer.
    const Value& v = found != nullptr ? *found : null;
    out.scheme = std::make_shared<re2::RE2>(Text(v, "schemeRE"));
    out.region_validation = std::make_shared<re2::RE2>(Text(v, "regionValidationRegex"));
    if (!out.scheme->ok() || !out.region_validation->ok()) Broken("a fixed pattern does not compile");
    if (const Value* legacy = v.Find("legacyGlobalRegions"); legacy != nullptr && legacy->is_object())
      for (const auto& [svc, list] : legacy->as_object())
        if (list.is_array())
          for (const Value& r : list.as_array())
            if (r.is_string()) out.legacy_global[svc].insert(r.as_string());
    return out;
  }();
  return t;
}

}  // namespace

// Accepts exactly these spellings, so "tRUE" or "yes" is an error and not false.
Result<boxedBool> ReadBoxedBool(std::string_view t) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (t == yes) return boxedBool::True;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (t == no) return boxedBool::False;
  return Fail(fmt::format("parsing {}: invalid syntax", lib::text::QuoteShown(t)));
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
  const Value* arr = j->Find("partitions");
  // Without a "partitions" array the document itself is taken as one partition, so an empty object
  // gives a list with one blank partition and not an empty list.
  if (arr == nullptr || !arr->is_array()) {
    auto p = ReadPartition(*j);
    if (!p) return Fail(p.error());
    list.push_back(std::make_shared<const partition>(std::move(*p)));
  } else {
    for (const Value& pj : arr->as_array()) {
      auto p = ReadPartition(pj);
      // One bad partition fails the whole read; no partial list is returned.
      if (!p) return Fail(p.error());
      list.push_back(std::make_shared<const partition>(std::move(*p)));
    }
  }
  return partitions(std::move(list));
}

// This is a partial match, so a pattern needs its own ^ and $ to cover the whole id: an unanchored
// "us-1" would also accept "aus-12". A null pattern matches nothing.
bool regionRegex::MatchString(std::string_view s) const { return re && re2::RE2::PartialMatch(s, *re); }

// The reference stays valid until static objects are destroyed at exit.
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
  // One instance is enough, since the resolver has no state of its own and reads the shared table.
  static const std::shared_ptr<Resolver> r = std::make_shared<TableResolver>();
  return r;
}

// Like the other checks on fixed values, this can be the call that first builds the table.
bool HasScheme(std::string_view endpoint) { return re2::RE2::PartialMatch(endpoint, *BuiltIn().scheme); }

bool IsLegacyGlobalRegion(std::string_view service, std::string_view region) {
  const auto& m = BuiltIn().legacy_global;
  auto it = m.find(service);
  // Both names are compared exactly, case included, and a service without a list has no legacy
  // regions.
  return it != m.end() && it->second.count(std::string(region)) != 0;
}

// Also a partial match, so how much of the region is checked depends on the anchors in the table's
// pattern.
bool IsValidRegion(std::string_view region) { return re2::RE2::PartialMatch(region, *BuiltIn().region_validation); }

}  // namespace tessel::objstore::endpoints
