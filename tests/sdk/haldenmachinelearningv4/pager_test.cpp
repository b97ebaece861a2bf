// The machine-learning list pagers at the edges of a walk: links without a token, an empty page
// that ends it, a link that does not parse, a failing second page, an empty Start, a revision
// pager built without its id, and a pager that is done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/authenticators.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"

namespace tessel {
namespace {

using namespace sdk::haldenmachinelearningv4;
using fake::Answer;

// Builds a list answer by hand. Each part of the comma-separated ids becomes a resource holding
// only its id, so Page("a,b", nullptr) gives
// {"resources":[{"metadata":{"id":"a"}},{"metadata":{"id":"b"}}]}. A null next_href leaves the
// "next" key out. Nothing is escaped, so the arguments must be free of quotes and backslashes.
std::string Page(const char* ids, const char* next_href) {
  std::string out = "{";
  if (next_href != nullptr) out += std::string(R"("next":{"href":")") + next_href + R"("},)";
  out += R"("resources":[)";
  std::string_view rest = ids;
  bool first = true;
  // Empty ids never enter the loop, which leaves "resources":[] for the empty page case.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string id(rest.substr(0, comma));
    // The npos test is what ends the loop: npos + 1 wraps to 0, so substr would return the same
    // text again and again.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    out += (first ? "" : ",") + std::string(R"({"metadata":{"id":")") + id + R"("}})";
    first = false;
  }
  return out + "]}";
}

// Joins the ids with commas so that a whole list compares as one string; no items give "".
// Metadata is dereferenced, so each item must carry it.
std::string Ids(const std::vector<ExperimentResource>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i.Metadata->ID.value_or("?");
  return out;
}

TEST(MachineLearningPagerEdges, Walks) {
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  HaldenMachineLearningV4Options o;
  o.URL = platform.http_url();
  o.Authenticator = core::NewNoAuthAuthenticator();
  o.Version = *lib::datetime::ParseDate("2021-12-01");
  auto made = NewHaldenMachineLearningV4(o);
  ASSERT_TRUE(made) << made.error().message();
  // The first star opens the result, the second the pointer it holds; client is a reference, so
  // made must outlive it.
  auto& client = **made;

  // Targets are compared as whole strings, so the order of the query parameters counts: later
  // pages put start before version.
  const std::string first = "/v4/experiments?version=2021-12-01";
  const struct {
    const char* name;
    std::vector<Answer> answers;
    bool empty_start;     // the caller's Start present and empty
    // The page whose link does not parse contributes nothing: its "a" is missing from the expected
    // items, which are "".
    const char* items;    // what GetAll gathers (also before a failure)
    // Only the start is compared, so the reason that follows the parse error's prefix is left
    // open.
    const char* error;    // start of GetAll's error; null: none
    // The requests of the first GetAll alone; the repeated fetch after a failure is counted
    // separately below.
    std::vector<std::string> targets;
  } cases[] = {
      {"no next link: one request", {Answer::Json(200, Page("a,b", nullptr))}, false, "a,b", nullptr, {first}},
      {"a link without start ends the walk", {Answer::Json(200, Page("a", "/v4/experiments?limit=1"))}, false, "a", nullptr,
       {first}},
      {"a link with an empty start ends the walk", {Answer::Json(200, Page("a", "/v4/experiments?start="))}, false, "a",
       nullptr, {first}},
      {"an empty page that carries a token continues the walk",
       {Answer::Json(200, Page("a", "/v4/experiments?start=p2")), Answer::Json(200, Page("", "/v4/experiments?start=p3")),
        Answer::Json(200, Page("b", nullptr))},
       false, "a,b", nullptr,
       {first, "/v4/experiments?start=p2&version=2021-12-01", "/v4/experiments?start=p3&version=2021-12-01"}},
      {"an empty Start is built and not sent", {Answer::Json(200, Page("a", nullptr))}, true, "a", nullptr, {first}},
      {"a link that does not parse",
       {Answer::Json(200, Page("a", "/v4/experiments?start=%zz")), Answer::Json(200, Page("b", nullptr))}, false, "",
       "error retrieving 'start' query parameter from URL '/v4/experiments?start=%zz': ", {first}},
      {"the second page fails",
       {Answer::Json(200, Page("a", "/v4/experiments?start=p2")), Answer::Json(500, R"({"message":"broken"})")}, false,
       "a", "broken", {first, "/v4/experiments?start=p2&version=2021-12-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One platform serves all cases, so its request log has to be emptied before the targets of
    // the next case can be compared.
    platform.Clear();
    platform.AddRoute("GET", "/v4/experiments", c.answers);
    auto options = client.NewExperimentsListOptions();
    if (c.empty_start) options->SetStart("");
    auto pager = client.NewExperimentsListPager(options.get());
    ASSERT_TRUE(pager) << pager.error().message();
    std::vector<ExperimentResource> partial;
    auto all = (*pager)->GetAll(&partial);
    std::vector<std::string> targets;
    for (const auto& r : platform.Requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
    if (c.error == nullptr) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(Ids(*all), c.items);
      EXPECT_FALSE((*pager)->HasNext());
      auto more = (*pager)->GetNext();
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error().message(), "no more results available");
      // Once done, the two calls differ: GetNext reports an error, while GetAll succeeds with an
      // empty list.
      auto again = (*pager)->GetAll();
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->empty());
      EXPECT_EQ(platform.Requests().size(), c.targets.size()) << "a done pager sends nothing";
      continue;
    }
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().message().starts_with(c.error)) << all.error().message();
    EXPECT_EQ(Ids(partial), c.items);
    // A failed fetch changes nothing: the pager asks for the same page again.
    EXPECT_TRUE((*pager)->HasNext());
    (void)(*pager)->GetNext();
    // With the second page failing, GetAll made two requests and this GetNext a third, again for
    // start=p2. After the link that does not parse, the counts are one and two, and the first page
    // is asked for again.
    auto reqs = platform.Requests();
    ASSERT_EQ(reqs.size(), c.targets.size() + 1);
    EXPECT_EQ(reqs.back().target, c.targets.back());
  }

  // A revision pager without its experiment is built; its first fetch fails as the list does.
  platform.Clear();
  auto revisions = client.NewExperimentsListRevisionsPager(client.NewExperimentsListRevisionsOptions("").get());
  ASSERT_TRUE(revisions) << revisions.error().message();
  auto page = (*revisions)->GetNext();
  ASSERT_FALSE(page);
  // The id was given but empty, so the failed tag is 'ne' and not 'required'.
  EXPECT_EQ(page.error().message(),
            "experimentsListRevisionsOptions failed validation:\nKey: 'ExperimentsListRevisionsOptions.ExperimentID' "
            "Error:Field validation for 'ExperimentID' failed on the 'ne' tag");
  EXPECT_TRUE((*revisions)->HasNext());
  // Validation comes before sending, so the failed fetch leaves no request behind.
  EXPECT_TRUE(platform.Requests().empty());
}

}  // namespace
}  // namespace tessel
