// store-logs in process against the local test platform: the catalog search for the project's
// pipelines over the listing shapes every walk meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/orchestration/orchestration.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::orchestration {
namespace {

using fake::Answer;

const std::string kFlowSearch = "/v2/asset_types/orchestration_flow/search";

// The pipelines of every page have their jobs listed; a repeated bookmark and a search without
// end fail the command, what came before still stored. An empty page is sent both ways the
// service writes it: with an empty list and with no "results" at all.
TEST(StoreLogs, ListingShapes) {
  clisdk::terminal::SetColorsEnabled(false);
  fake::TempHome home;
  fake::Platform platform;
  ASSERT_TRUE(platform.Start());
  std::istringstream in;
  std::ostringstream out, err;
  utils::ExtendedUtils u(clisdk::terminal::NewUI(in, out, err));
  u.StartClientFactory(std::make_shared<sdk::config::Configuration>(test_support::OneProfile(platform.http_url())));
  const int saved = GetSettings().max_pages;
  GetSettings().max_pages = 5;
  // The facade asks whether the project lives in git before it hands out the catalog client.
  platform.AddRoute("GET", "/v2/projects/p-1", {Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"P"}})")});
  platform.AddRoute("GET", "/v2/jobs", {Answer::Json(200, R"({"results":[]})")});
  for (const bool bare : {false, true})
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(std::string(shape.name) + (bare ? ", empty pages without results" : ""));
    platform.AddHandler("POST", kFlowSearch, [shape = shape.shape, bare](const fake::RecordedRequest& r) {
      std::optional<std::string> bookmark;
      if (auto body = json::Parse(r.body); body && body->is_object())
        if (const json::Value* b = body->as_object().Find("bookmark"); b && b->is_string()) bookmark = b->as_string();
      const fake::ShapedPage page = fake::PageOf(shape, bookmark);
      std::string results;
      for (const auto& id : page.ids)
        results += (results.empty() ? "" : ",") + std::string(R"({"metadata":{"asset_id":")") + id +
                   R"(","asset_type":"orchestration_flow","asset_category":"USER"}})";
      const std::string next = page.next ? R"("next":{"bookmark":")" + *page.next + R"("},)" : "";
      if (bare && page.ids.empty()) return Answer::Json(200, "{" + next + R"("total_rows":3})");
      return Answer::Json(200, "{" + next + R"("total_rows":3,"results":[)" + results + "]}");
    });
    platform.Clear();
    out.str("");
    err.str("");
    auto command = GetGatherLogsCommand(u);
    command->SetSilenceErrors(true);
    command->SetSilenceUsage(true);
    int status = 0;
    try {
      auto result = command->Execute({"--project-id", "p-1", "--archive-path", home.File("logs.zip")});
      if (!result.status) status = 2;
    } catch (const utils::ProcessExit& e) {
      status = e.code;
    }
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    EXPECT_EQ(status, want.error.empty() ? 0 : 1) << err.str();
    EXPECT_EQ(platform.Requests("POST", kFlowSearch).size(), want.requests);
    if (!want.error.empty()) { EXPECT_NE(err.str().find(want.error), std::string::npos) << err.str(); }
    const auto jobs = platform.Requests("GET", "/v2/jobs");
    for (const auto& id : want.ids)
      EXPECT_TRUE(std::ranges::any_of(jobs, [&](const auto& q) { return q.QueryParam("asset_ref") == id; })) << id;
  }
  GetSettings().max_pages = saved;
  lib::props::Clear();
}

}  // namespace
}  // namespace tessel::plugin::commands::orchestration
