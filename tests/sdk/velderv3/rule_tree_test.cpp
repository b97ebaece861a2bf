// The rule tree as the list operation answers it: nodes to any depth in one decoding, a rule
// keeping its location, the deepest tree the JSON reader takes (decoded without running out of
// stack), and one past the reader's depth bound, which fails as a decoding error.
#include <gtest/gtest.h>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;

// A chain of `nodes` folders, each the only child of the one above; the last is a rule. Each
// node takes two levels of nesting (the object and its "children" list).
std::string Chain(size_t nodes) {
  std::string s;
  for (size_t i = 1; i < nodes; ++i) s += R"({"id":")" + std::to_string(i) + R"(","type":"folder","children":[)";
  s += R"({"id":"leaf","type":"rule","location":"Customized Standardization Rules/USNAME","register":true})";
  for (size_t i = 1; i < nodes; ++i) s += "]}";
  return s;
}

size_t Depth(const QualityFolder& root, const QualityFolder** leaf) {
  size_t n = 1;
  const QualityFolder* at = &root;
  while (at->Children && !at->Children->empty()) {
    at = &at->Children->front();
    ++n;
  }
  *leaf = at;
  return n;
}

TEST(VelderRuleTree, DepthsOfTheList) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  auto made = NewVelderV3({.URL = platform.http_url(), .Authenticator = core::NewNoAuthAuthenticator()});
  ASSERT_TRUE(made) << made.error().message();
  auto& client = **made;
  const struct {
    const char* name;
    size_t nodes;
    bool decodes;
  } cases[] = {
      {"three levels", 3, true},
      {"the deepest the reader takes", 500, true},
      {"past the reader's depth bound", 501, false},
      {"far past it", 100000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.AddRoute("GET", "/v3/tidewell/rules", {Answer::Json(200, Chain(c.nodes))});
    auto [tree, resp, err] = client.ListRules(client.NewListRulesOptions().get());
    ASSERT_TRUE(resp);
    if (!c.decodes) {
      ASSERT_TRUE(err);
      EXPECT_FALSE(tree);
      EXPECT_TRUE(err->message().starts_with("An error occurred while unmarshalling the response body: ")) << err->message();
      EXPECT_NE(err->message().find("depth"), std::string::npos) << err->message();
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(tree);
    const QualityFolder* leaf = nullptr;
    EXPECT_EQ(Depth(*tree, &leaf), c.nodes);
    EXPECT_EQ(tree->ID, std::optional<std::string>(c.nodes == 1 ? "leaf" : "1"));
    EXPECT_EQ(leaf->Type, std::optional<std::string>("rule"));
    EXPECT_EQ(leaf->Location, std::optional<std::string>("Customized Standardization Rules/USNAME"));
    EXPECT_EQ(leaf->Register, std::optional<bool>(true));
  }
}

}  // namespace
}  // namespace tessel
