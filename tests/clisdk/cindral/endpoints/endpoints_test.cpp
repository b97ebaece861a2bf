/*
 * Checks the table of endpoint templates and the Endpoint function that turns a row into an
 * address. The first test holds each row to a common shape, so a new or edited row must follow the
 * same pattern for its private variants. The second picks services from the default host list and
 * compares Endpoint's answers with templates filled in by a separate small helper. It also fixes
 * which error wins when several inputs are bad.
 */
#include "clisdk/cindral/endpoints/endpoints.h"

#include <gtest/gtest.h>

#include <set>

#include "clisdk/common/settings/settings.h"

namespace tessel::clisdk::endpoints {
namespace {

// Two placements of the inserted labels are accepted. For a host a.b the private VPC form is
// either private.a.b or a.private.b, and the private form adds <region> directly after "private."
// in the same place.
TEST(EndpointTable, EightRowsOfHttpsTemplatesWithTheInsertionRule) {
  const auto& table = endpointsMapping();
  ASSERT_EQ(table.size(), 8u);
  int front = 0;
  int behind_first_label = 0;
  for (const auto& [svc, e] : table) {
    SCOPED_TRACE(svc.String());
    for (const auto* t : {&e.PublicEndpoint, &e.PrivateEndpoint, &e.PrivateVPCEndpoint}) {
      EXPECT_TRUE(t->starts_with("https://")) << *t;
      EXPECT_TRUE(t->ends_with(".<cloud_domain>")) << *t;
    }
    // Only the private variant depends on a region, which is why the other two can be resolved
    // without one.
    EXPECT_EQ(e.PublicEndpoint.find("<region>"), std::string::npos);
    EXPECT_EQ(e.PrivateVPCEndpoint.find("<region>"), std::string::npos);
    EXPECT_NE(e.PrivateEndpoint.find("<region>"), std::string::npos);
    // The private variants differ from the public one only by the inserted labels.
    const std::string host = e.PublicEndpoint.substr(8);
    const std::string vpc = e.PrivateVPCEndpoint.substr(8);
    const std::string priv = e.PrivateEndpoint.substr(8);
    if (vpc == "private." + host) {
      ++front;
      EXPECT_EQ(priv, "private.<region>." + host);
    } else {
      ++behind_first_label;
      // The first label keeps its dot: a.b.c splits into "a." and "b.c", so the pieces join again
      // without adding separators.
      const std::string first = host.substr(0, host.find('.') + 1);
      const std::string rest = host.substr(first.size());
      EXPECT_EQ(vpc, first + "private." + rest);
      EXPECT_EQ(priv, first + "private.<region>." + rest);
    }
  }
  // Together the two counts cover the 8 rows; moving a row from one placement to the other fails
  // here.
  EXPECT_EQ(front, 6);
  EXPECT_EQ(behind_first_label, 2);
}

TEST(Endpoint, ChoosesTheVariantAndFillsThePlaceholders) {
  const Service known(settings::HostSettings::DefaultServiceHosts().front().service);
  const Service second_label(settings::HostSettings::DefaultServiceHosts().back().service);
  const auto& row = endpointsMapping().at(known);
  // Works on its own copy of the template and replaces until no placeholder is found. It ends
  // because the values used here do not themselves contain a placeholder.
  auto fill = [](std::string t, std::string_view region) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"<cloud_domain>", "cloud.test"}, {"<region>", region}})
      for (size_t p = t.find(from); p != std::string::npos; p = t.find(from)) t.replace(p, from.size(), to);
    return t;
  };
  struct Case {
    const char* name;
    Service svc;
    std::string domain, region;
    bool priv, vpc;
    // The error column is compared only when this is empty.
    std::string want;  // empty: failure
    std::string error;
  };
  // An unknown service is reported even when the domain is empty too, and an empty domain is
  // reported ahead of a missing region.
  const std::string unknown_msg = "the endpoint of service 'no-such-service' was unknown";
  const Case cases[] = {
      {"public, no region needed", known, "cloud.test", "", false, false, fill(row.PublicEndpoint, ""), ""},
      {"vpc switch ignored when public", known, "cloud.test", "", false, true, fill(row.PublicEndpoint, ""), ""},
      {"private needs a region", known, "cloud.test", "", true, false, "",
       "region is required to get the endpoint of service '" + known.String() + "'"},
      {"private with region", known, "cloud.test", "eu-x", true, false, fill(row.PrivateEndpoint, "eu-x"), ""},
      {"region as given", known, "cloud.test", "Odd Region!", true, false, fill(row.PrivateEndpoint, "Odd Region!"), ""},
      {"private vpc without region", known, "cloud.test", "", true, true, fill(row.PrivateVPCEndpoint, ""), ""},
      {"behind the first label", second_label, "cloud.test", "r1", true, false,
       fill(endpointsMapping().at(second_label).PrivateEndpoint, "r1"), ""},
      {"unknown before the domain", Service("no-such-service"), "", "", false, false, "", unknown_msg},
      {"unknown", Service("no-such-service"), "cloud.test", "r", true, true, "", unknown_msg},
      {"empty domain", known, "", "r1", false, false, "", "the cloud domain is empty"},
      {"empty domain, private", known, "", "", true, false, "", "the cloud domain is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Endpoint(c.svc, c.domain, c.region, c.priv, c.vpc);
    if (c.want.empty()) {
      // The value is printed only if the assertion fails, so an error result is not dereferenced.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace tessel::clisdk::endpoints
