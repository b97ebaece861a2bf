// Endpoint resolution over a small model read from its JSON form (partition choice, defaults,
// the legacy global region, variants, schemes and signing methods, errors), the model readers,
// and the built-in table.
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "objstore/sorvane/endpoints/endpoints.h"
#include "objstore/sorvane/endpoints/settings.h"

namespace tessel::objstore::endpoints {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the JSON model once, on the first call, and hands every test the same object. The path
// hangs on TESSEL_SOURCE_DIR, or on the working directory when that is unset.
const partitions& Model() {
  static const partitions m = [] {
    const char* src = std::getenv("TESSEL_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/tests/objstore/endpoints/model.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = ReadPartitionsJSON(ss.str());
    EXPECT_TRUE(p) << p.error().message();
    // After a failed read the EXPECT above has already marked the running test as failed; the
    // empty list only keeps this line from dereferencing a result that holds an error.
    return p ? *p : partitions{};
  }();
  return m;
}

// Gathers logged values, one entry for each value and not for each Log call. Entries pile up over
// the life of the object, so a test that logs twice must compare against the running total.
class Capture : public sorvane::Logger {
 public:
  void Log(std::span<const std::string> values) override {
    for (const auto& v : values) lines.push_back(v);
  }
  std::vector<std::string> lines;
};

// Makes the setter that turns on strict matching. With it a region must be listed for the service;
// without it a region pattern or the first partition is enough.
Options::Setter Strict() {
  return [](Options& o) { o.StrictMatching = true; };
}

// Each row is one lookup and has either an endpoint or an error text as its result. The host names
// carry the partition: one.test belongs to p1 and two.test to p2, so a URL shows which partition
// answered.
TEST(EndpointResolver, Resolutions) {
  struct Case {
    const char* name;
    std::string service, region;
    Setters setters;
    // Left as {} in the failing rows, where the loop never looks at it.
    ResolvedEndpoint want;  // when error is empty
    std::string error;      // the error's text
    // The choice shows in the error text. Under strict matching the list reports "all partitions"
    // with no known keys, while partition 0 reports "p1" together with the keys it knows.
    int partition = -1;     // resolve in one partition instead of the list
  };
  // Expected endpoint whose signing name was taken from the service, hence the fixed true. The one
  // success row that does not use it is the credential scope row, where the model names "svcsign"
  // and the flag is false.
  auto derived = [](std::string url, std::string pid, std::string region, std::string name,
                    std::string method = "v4") {
    return ResolvedEndpoint{url, pid, region, name, true, method};
  };
  // For example svc lists only eu-west-1 and us-east-1. A lookup of us-west-7 still succeeds,
  // because the pattern of p1 accepts it and the defaults give svc.us-west-7.one.test; the same
  // lookup under Strict() fails. A signing region can differ from the region asked for: glob in
  // eu-west-1 answers from its global entry and signs for us-east-1.
  const Case cases[] = {
      {"region of the pattern from the defaults", "svc", "us-west-7", {},
       derived("https://svc.us-west-7.one.test", "p1", "us-west-7", "svc")},
      {"strict matching needs a listed region", "svc", "us-west-7", {Strict()}, {},
       "UnknownEndpointError: could not resolve endpoint\n\tpartition: \"all partitions\", service: \"svc\", region: "
       "\"us-west-7\""},
      {"no pattern matches: the first partition", "svc", "xx-foo-1", {},
       derived("https://svc.xx-foo-1.one.test", "p1", "xx-foo-1", "svc")},
      {"an earlier pattern answers before a later listing", "svc", "us-east-9", {},
       derived("https://svc.us-east-9.one.test", "p1", "us-east-9", "svc")},
      {"second partition by its pattern", "svc", "cn-north-1", {},
       derived("https://svc.cn-north-1.two.test", "p2", "cn-north-1", "svc")},
      {"s3 us-east-1 is the legacy global endpoint", "s3", "us-east-1", {},
       derived("https://s3.one.test", "p1", "us-east-1", "s3", "s3")},
      {"s3 us-east-1 regional", "s3", "us-east-1",
       {[](Options& o) { o.S3UsEast1RegionalEndpoint = S3UsEast1RegionalEndpoint::kRegional; }},
       derived("https://s3.us-east-1.one.test", "p1", "us-east-1", "s3", "s3")},
      {"s3 dual-stack keeps the region", "s3", "us-east-1", {[](Options& o) { o.UseDualStack = true; }},
       derived("https://s3.dualstack.us-east-1.dual.test", "p1", "us-east-1", "s3", "s3")},
      {"older dual-stack switch only while the state is unset", "s3", "us-east-1",
       {[](Options& o) {
         // Both switches are set against each other. The newer one says disabled and wins, so the
         // result is the plain legacy host s3.one.test and not the dualstack host of the row
         // before.
         o.UseDualStack = true;
         o.UseDualStackEndpoint = DualStackEndpointState::kDisabled;
       }},
       derived("https://s3.one.test", "p1", "us-east-1", "s3", "s3")},
      {"non-regionalised service: its global entry, from the defaults", "glob", "eu-west-1", {},
       derived("https://glob.one.test", "p1", "us-east-1", "glob")},
      {"non-regionalised service under strict matching", "glob", "eu-west-1", {Strict()}, {},
       "UnknownEndpointError: could not resolve endpoint\n\tpartition: \"p1\", service: \"glob\", region: "
       "\"eu-west-1\", known: [p1-global]",
       0},
      {"non-regionalised service at its own global key", "glob", "p1-global", {Strict()},
       derived("https://glob.one.test", "p1", "us-east-1", "glob"), "", 0},
      {"SSL disabled", "svc", "us-east-1", {[](Options& o) { o.DisableSSL = true; }},
       derived("http://svc.us-east-1.one.test", "p1", "us-east-1", "svc")},
      {"unknown protocols: the first; signer by priority", "protos", "us-east-1", {},
       derived("ftp://protos.us-east-1.one.test", "p1", "us-east-1", "protos")},
      {"region with a trailing point", "svc", "us-east-1.", {}, {}, "invalid region identifier format provided"},
      {"region with a leading hyphen", "svc", "-us", {}, {}, "invalid region identifier format provided"},
      {"single-letter region", "svc", "a", {}, derived("https://svc.a.one.test", "p1", "a", "svc")},
      {"second placeholder stays", "twice", "us-east-1", {},
       derived("https://us-east-1.{region}.one.test", "p1", "us-east-1", "twice")},
      {"unknown service", "nope", "us-east-1", {}, {},
       "UnknownServiceError: could not resolve endpoint for unknown service\n\tpartition: \"p1\", service: \"nope\", "
       "known: [glob iam protos s3 svc twice vt]"},
      {"unknown service resolved anyway", "nope", "us-east-1", {[](Options& o) { o.ResolveUnknownService = true; }},
       derived("https://nope.us-east-1.one.test", "p1", "us-east-1", "nope")},
      {"empty service", "", "us-east-1", {}, {},
       "UnknownServiceError: could not resolve endpoint for unknown service\n\tpartition: \"p1\", service: \"\", "
       "known: [glob iam protos s3 svc twice vt]",
       0},
      {"empty region through the partition endpoint", "iam", "", {}, derived("https://iam.one.test", "p1", "p1-global", "iam"),
       "", 0},
      {"empty region otherwise", "svc", "", {}, {},
       "UnknownEndpointError: could not resolve endpoint\n\tpartition: \"p1\", service: \"svc\", region: \"\", known: "
       "[eu-west-1 us-east-1]",
       0},
      {"resolved region replaces the argument", "svc", "ignored", {[](Options& o) { o.ResolvedRegion = "us-east-1"; }},
       derived("https://svc.us-east-1.one.test", "p1", "us-east-1", "svc")},
      {"credential scope names region and service", "svc", "eu-west-1", {},
       ResolvedEndpoint{"https://svc-eu.one.test", "p1", "eu-sign", "svcsign", false, "v4"}},
  };
  // The trace adds the row's name to a failure. An ASSERT that fails here leaves the whole test,
  // so the rows after it do not run, while a failed EXPECT lets the loop go on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resolution got = c.partition < 0 ? Model().EndpointFor(c.service, c.region, c.setters)
                                     : Model().Partitions()[c.partition].EndpointFor(c.service, c.region, c.setters);
    // An error row ends here. The null check has to be an ASSERT, since the next line dereferences
    // the error.
    if (!c.error.empty()) {
      ASSERT_NE(got.error, nullptr);
      EXPECT_EQ(got.error->ErrorText(), c.error);
      continue;
    }
    // The text after << is evaluated only when the assertion fails, which is when the error is not
    // null, so a successful lookup never dereferences it.
    ASSERT_EQ(got.error, nullptr) << got.error->ErrorText();
    EXPECT_EQ(got.endpoint.URL, c.want.URL);
    EXPECT_EQ(got.endpoint.PartitionID, c.want.PartitionID);
    EXPECT_EQ(got.endpoint.SigningRegion, c.want.SigningRegion);
    EXPECT_EQ(got.endpoint.SigningName, c.want.SigningName);
    // Tells a name taken from the service apart from one given by a credential scope; the URL
    // alone would not show the difference.
    EXPECT_EQ(got.endpoint.SigningNameDerived, c.want.SigningNameDerived);
    EXPECT_EQ(got.endpoint.SigningMethod, c.want.SigningMethod);
  }
}

// Uses svc in eu-west-1, whose entry the model marks as deprecated. A line is logged only when a
// logger is set and LogDeprecated is on.
TEST(EndpointResolver, DeprecationLineAndErrorFields) {
  auto log = std::make_shared<Capture>();
  // The setter captures the local logger by reference, so the list must not be used after this
  // test returns.
  Setters logging = {[&](Options& o) {
    o.Logger = log;
    o.LogDeprecated = true;
  }};
  EXPECT_EQ(Model().EndpointFor("svc", "eu-west-1", logging).error, nullptr);
  EXPECT_THAT(log->lines, ElementsAre("endpoint identifier \"eu-west-1\", url \"https://svc-eu.one.test\" marked as deprecated"));
  // The same lookup with a logger but without LogDeprecated. The count staying at one shows that
  // the switch, not the mere presence of a logger, decides.
  EXPECT_EQ(Model().EndpointFor("svc", "eu-west-1", {[&](Options& o) { o.Logger = log; }}).error, nullptr);
  EXPECT_EQ(log->lines.size(), 1u);  // not asked for

  // This pointer owns the error; the raw pointer taken from it below is good only as long as it
  // lives.
  auto err = Model().EndpointFor("svc", "us-west-7", {Strict()}).error;
  // The cast checks the concrete type and also gives access to Known, which is read below.
  auto* e = dynamic_cast<const UnknownEndpointError*>(err.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), "UnknownEndpointError");
  EXPECT_EQ(e->Message(), "could not resolve endpoint");
  EXPECT_EQ(e->OrigErr(), nullptr);
  // The list-wide error carries no known keys, which is why its text ends at the region.
  EXPECT_TRUE(e->Known.empty());
  // With no partition at all there is no first one to fall back on, so even a common pair such as
  // s3 in us-east-1 ends in the list-wide error.
  EXPECT_EQ(partitions{}.EndpointFor("s3", "us-east-1").error->ErrorText(),
            "UnknownEndpointError: could not resolve endpoint\n\tpartition: \"all partitions\", service: \"s3\", "
            "region: \"us-east-1\"");
}

// Walks from a partition to its regions and services and back, and checks that a lookup begun from
// a view gives the same kind of endpoint as one begun from the list.
TEST(EndpointResolver, Views) {
  auto p1 = Model().Partitions().at(0);
  EXPECT_EQ(p1.ID(), "p1");
  EXPECT_EQ(p1.DNSSuffix(), "one.test");
  auto regions = p1.Regions();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions.at("us-east-1").Description(), "East");
  std::vector<std::string> names;
  for (const auto& [id, _] : regions.at("us-east-1").Services()) names.push_back(id);
  // glob and iam are absent because they answer under p1-global, not under this region.
  // ElementsAre also pins the order, so the views have to iterate by sorted key.
  EXPECT_THAT(names, ElementsAre("protos", "s3", "svc", "twice"));
  auto s3 = p1.Services().at("s3");
  names.clear();
  for (const auto& [id, _] : s3.Regions()) names.push_back(id);
  EXPECT_THAT(names, ElementsAre("us-east-1"));  // the global key is no region of the partition
  names.clear();
  for (const auto& [id, _] : s3.Endpoints()) names.push_back(id);
  // Endpoints() keeps each key of the service, the global one included, while Regions() above
  // drops a key that the partition does not list as a region.
  EXPECT_THAT(names, ElementsAre("sorvane-global", "us-east-1"));
  EXPECT_EQ(s3.Endpoints().at("sorvane-global").ResolveEndpoint().endpoint.URL, "https://s3.one.test");
  EXPECT_EQ(regions.at("eu-west-1").ResolveEndpoint("svc").endpoint.URL, "https://svc-eu.one.test");
  // s3 has no entry for eu-west-1, as the two keys above show, so this host is built from the
  // defaults. The line before it uses an entry with a host of its own.
  EXPECT_EQ(s3.ResolveEndpoint("eu-west-1").endpoint.URL, "https://s3.eu-west-1.one.test");
}

// Looks at the structures the readers fill, below the views, and then at texts the readers must
// refuse.
TEST(EndpointModel, JsonReaders) {
  // Variants: an empty tag list or an unknown tag is skipped; a known one merges over the base
  // without its host name.
  const auto& vt = Model().list()[0]->Services.at("vt").Defaults;
  // Two keys are left: the base under {0, 0} and the dual-stack variant. A skipped variant must
  // not leave a key behind.
  ASSERT_EQ(vt.size(), 2u);
  EXPECT_EQ(vt.at({0, 0}).Hostname, "base");
  EXPECT_EQ(vt.at({dualStackVariant, 0}).Hostname, "");
  EXPECT_THAT(vt.at({dualStackVariant, 0}).Protocols, ElementsAre("http"));
  // These two marks feed the tests above: the first sends glob to its global entry, the second
  // produces the deprecation line.
  EXPECT_EQ(Model().list()[0]->Services.at("glob").IsRegionalized, boxedBool::False);
  EXPECT_EQ(Model().list()[0]->Services.at("svc").Endpoints.at({"eu-west-1", 0}).Deprecated, boxedBool::True);

  struct Bad {
    const char* text;
    const char* error;
  };
  // Booleans are judged by their raw JSON text, quotes included, so the string "true" is refused
  // although a bare true is accepted. A bare 2 is refused as well, where 1 would pass. For the
  // pattern "(" only the beginning of the message is compared, as the rest comes from the pattern
  // compiler.
  const Bad bad[] = {
      {R"({"partition":"x","regionRegex":5})", "unable to strip quotes from regex"},
      {R"({"partition":"x","regionRegex":"("})", "unable to unmarshal region regex, "},
      {R"({"partition":"x","services":{"s":{"isRegionalized":"true"}}})", R"(parsing "\"true\"": invalid syntax)"},
      {R"({"partition":"x","defaults":{"deprecated":2}})", R"(parsing "2": invalid syntax)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto p = ReadPartitionJSON(b.text);
    // Has to stop the test on an unexpected success, since the next line reads the error of the
    // result.
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().message(), HasSubstr(b.error));
  }
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(*ReadBoxedBool(yes), boxedBool::True) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(*ReadBoxedBool(no), boxedBool::False) << no;
  EXPECT_FALSE(ReadBoxedBool("yes"));
}

TEST(EndpointHelpers, SchemesAndSettingTexts) {
  struct Scheme {
    const char* in;
    bool disable_ssl;
    const char* out;
  };
  const Scheme schemes[] = {
      {"host:8080", false, "https://host:8080"},
      {"host:8080", true, "http://host:8080"},
      {"http://host", false, "http://host"},
      {"host:1/a://b", false, "https://host:1/a://b"},
  };
  for (const auto& s : schemes) EXPECT_EQ(AddScheme(s.in, s.disable_ssl), s.out) << s.in;

  EXPECT_EQ(GetS3UsEast1RegionalEndpoint("ReGiOnAl").value, S3UsEast1RegionalEndpoint::kRegional);
  EXPECT_EQ(GetS3UsEast1RegionalEndpoint("LEGACY").value, S3UsEast1RegionalEndpoint::kLegacy);
  // An unknown word yields the unset value together with an error that repeats the word as given.
  auto bad = GetS3UsEast1RegionalEndpoint("global");
  EXPECT_EQ(bad.value, S3UsEast1RegionalEndpoint::kUnset);
  ASSERT_NE(bad.error, nullptr);
  EXPECT_EQ(bad.error->ErrorText(), "unable to resolve the value of S3UsEast1RegionalEndpoint for global");
  EXPECT_EQ(String(S3UsEast1RegionalEndpoint::kUnset), "");
  EXPECT_EQ(String(S3UsEast1RegionalEndpoint::kLegacy), "legacy");
  EXPECT_EQ(String(S3UsEast1RegionalEndpoint::kRegional), "regional");
  EXPECT_EQ(String(static_cast<S3UsEast1RegionalEndpoint>(7)), "unknown");
}

// Checks the compiled-in partitions first, which need no settings, and then lookups through the
// default resolver, which do.
TEST(EndpointTable, BuiltIn) {
  const auto& list = DefaultPartitions().list();
  std::vector<std::string> ids, names;
  for (const auto& p : list) {
    ids.push_back(p->ID);
    names.push_back(p->Name);
  }
  // The order is part of the contract: an earlier pattern answers before a later partition, and
  // the first partition takes regions that no pattern accepts.
  EXPECT_THAT(ids, ElementsAre("sorvane", "sorvane-cn", "sorvane-us-gov", "sorvane-iso", "sorvane-iso-b"));
  EXPECT_THAT(names, ElementsAre("Sorvane Standard", "Sorvane China", "Sorvane GovRegion (US)", "Sorvane ISO (US)",
                                 "Sorvane ISOB (US)"));
  // One flag for each partition, in list order. The rows show that the patterns do not overlap:
  // us-gov-west-1 belongs to the third alone, though it begins with "us-" like us-east-9.
  struct Match {
    const char* region;
    std::vector<bool> by_partition;
  };
  const Match matches[] = {
      {"us-east-9", {true, false, false, false, false}},
      {"cn-east-9", {false, true, false, false, false}},
      {"us-gov-west-1", {false, false, true, false, false}},
      {"us-iso-east-1", {false, false, false, true, false}},
      {"us-isob-east-1", {false, false, false, false, true}},
  };
  // The inner loop runs over the built-in list and indexes the row without a bounds check, so a
  // partition added to the table needs one more flag in each row.
  for (const auto& m : matches)
    for (size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i]->RegionRegex.MatchString(m.region), m.by_partition[i]) << m.region << " in " << list[i]->ID;

  for (const char* ok : {"us-east-1", "a", "9"}) EXPECT_TRUE(IsValidRegion(ok)) << ok;
  // An empty text is no valid region here, yet the resolver takes an empty region past this rule:
  // the iam row above resolves it through the partition endpoint.
  for (const char* bad : {"-us-east-1", "us-east-1-", "us_east_1", ""}) EXPECT_FALSE(IsValidRegion(bad)) << bad;
  EXPECT_TRUE(HasScheme("https://host"));
  EXPECT_FALSE(HasScheme("host:443"));
  EXPECT_TRUE(IsLegacyGlobalRegion("s3", "us-east-1"));
  EXPECT_FALSE(IsLegacyGlobalRegion("s3", "us-east-2"));
  // Service and region must both fit; us-east-1 alone does not make an endpoint global.
  EXPECT_FALSE(IsLegacyGlobalRegion("sqs", "us-east-1"));

  // The provider's domains are settings: without one no host can be named.
  SetSettings({});
  // The table still knows s3 and the region, so the failure comes from the missing domain alone.
  auto none = DefaultResolver()->EndpointFor("s3", "us-west-2");
  ASSERT_NE(none.error, nullptr);
  EXPECT_EQ(none.error, sorvaneerr::ErrMissingEndpoint());
  SetSettings({{{"sorvane", "example.test"}}});
  struct Row {
    const char* region;
    Setters setters;
    ResolvedEndpoint want;
  };
  // Signing name and derived flag stand in each row because the values are positional and the
  // method comes after them. The method differs by region: s3 for us-west-2, s3v4 for eu-west-3.
  const Row rows[] = {
      {"us-west-2", {}, {"https://s3.us-west-2.example.test", "sorvane", "us-west-2", "s3", true, "s3"}},
      {"us-east-1", {}, {"https://s3.example.test", "sorvane", "us-east-1", "s3", true, "s3"}},
      {"eu-west-3", {}, {"https://s3.eu-west-3.example.test", "sorvane", "eu-west-3", "s3", true, "s3v4"}},
      {"us-east-1", {[](Options& o) { o.DisableSSL = true; }},
       {"http://s3.example.test", "sorvane", "us-east-1", "s3", true, "s3"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.region);
    auto got = DefaultResolver()->EndpointFor("s3", r.region, r.setters);
    ASSERT_EQ(got.error, nullptr) << got.error->ErrorText();
    EXPECT_EQ(got.endpoint.URL, r.want.URL);
    EXPECT_EQ(got.endpoint.PartitionID, r.want.PartitionID);
    EXPECT_EQ(got.endpoint.SigningRegion, r.want.SigningRegion);
    EXPECT_EQ(got.endpoint.SigningMethod, r.want.SigningMethod);
  }
  // The settings outlive the test, so they are emptied again and later tests in the same process
  // do not see example.test.
  SetSettings({});
}

}  // namespace
}  // namespace tessel::objstore::endpoints
