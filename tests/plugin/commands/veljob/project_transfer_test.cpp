// Project import and export and zip imports in process against the local platform, every wait
// on the manual clock: scripted states to each printed outcome and exit status, what the
// requests carry, the listing's pages, the archive written whole or not at all, and the zip
// import's polls merged into the record the final report reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clisdk/cindral/terminal/ui.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/lookup_store.h"
#include "fakeplatform/projects.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/transfer/project-transfer.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "utils/extended_utils.h"

#include "transfer_fixture.h"

namespace tessel::plugin::commands::veljob {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using namespace test_support_transfer;

// Builds an import or export record as the platform answers it. The text in more goes in right
// after the state's closing quote, still inside the status object, so it has to begin with a
// comma: state "running" with more `,"progress":10` gives
// "status":{"state":"running","progress":10}. Nothing is escaped, so the arguments must already be
// valid inside JSON strings.
std::string Resource(const std::string& id, const std::string& state, const std::string& more = "") {
  return R"({"metadata":{"id":")" + id + R"(","name":"E","created_at":"2023-08-10T12:34:56.789Z"},"entity":{"status":{"state":")" +
         state + "\"" + more + "}}}";
}

// ---- import ----

TEST_F(ProjectTransfer, ImportWaitsToEachCode) {
  // Here polls are the scripted answers to the status reads, in order. The last one is repeated
  // once the list runs out, which is how a single "running" can feed a wait of any length.
  struct Case {
    const char* name;
    std::vector<Answer> polls;
    std::string wait;
    std::string out;  // after the id line
    int status;
  };
  // The printed status code and the exit status differ on purpose: the printed code tells the
  // outcomes apart (1 failed, 2 a status read that failed, 3 time limit, 4 cancelled), while the
  // exit status is 1 for each of them. In the last case the failed read does not stop the wait,
  // yet it is remembered: "completed" is still read and printed, but the code stays 2.
  const Case cases[] = {
      {"pending, running, completed", {Answer::Json(200, Resource("i-1", "running")), Answer::Json(200, Resource("i-1", "completed"))},
       "-1", "running\ncompleted\n\nStatus code =  0\n", 0},
      {"failed", {Answer::Json(200, Resource("i-1", "failed"))}, "-1", "failed\n\nStatus code =  1\n", 1},
      {"cancelled", {Answer::Json(200, Resource("i-1", "cancelled"))}, "-1", "cancelled\n\nStatus code =  4\n", 1},
      {"canceled", {Answer::Json(200, Resource("i-1", "canceled"))}, "-1", "canceled\n\nStatus code =  4\n", 1},
      // Polls at 1 s, 21 s, the tick at 30 s, and the one at the limit of 50 s.
      {"the time limit", {Answer::Json(200, Resource("i-1", "running"))}, "50",
       "running\nrunning\nrunning\nrunning\nTimeout occurred, please wait and check the project for completion.\n\nStatus code =  3\n",
       1},
      {"a status request that fails once", {Answer::Json(500, R"({"errors":[{"message":"busy"}]})"),
                                             Answer::Json(200, Resource("i-1", "completed"))},
       "-1", "completed\n\nStatus code =  2\n", 1},
  };
  // The length is given explicitly because the content holds a zero byte, at which a plain C
  // string would end. 4 + 7 + 1 + 5 bytes make 17, and the 18th is the literal's own terminator,
  // so the upload is compared across two zero bytes.
  const std::string archive = Write("in.zip", std::string("PK\3\4archive\0bytes", 18));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case drops the earlier requests, so the count of exactly one start
    // below belongs to this case. It also takes the project routes away, hence the Install that
    // has to follow it.
    platform_->Clear();
    projects_.Install(*platform_);
    platform_->AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, Resource("i-1", "pending"))});
    platform_->AddRoute("GET", "/v2/asset_imports/i-1", c.polls);
    Outcome o = Exec("import", {"-P", "p-1", "--import-file", archive, "--wait", c.wait});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, "\nID: i-1\n" + c.out);
    auto started = Sent("POST", "/v2/asset_imports");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].QueryParam("project_id"), "p-1");
    // The archive travels as a single multipart part named "file", byte for byte; the zip import
    // further down sends its archive as the raw body instead.
    ASSERT_EQ(started[0].parts.size(), 1u);
    EXPECT_EQ(started[0].parts[0].name, "file");
    EXPECT_EQ(started[0].parts[0].data, ReadFile(archive));
  }
}

// A wait needs the id of the import it follows: a start answer without one fails at once, no
// status read sent.
TEST_F(ProjectTransfer, ImportWaitNeedsTheStartedId) {
  // Three ways of having no usable id: no metadata at all, metadata without an id, and an empty
  // id. The empty one matters because it would otherwise build a status path that ends in a bare
  // slash.
  const char* const starts[] = {R"({"entity":{"status":{"state":"pending"}}})",
                                R"({"metadata":{"name":"E"},"entity":{"status":{"state":"pending"}}})",
                                R"({"metadata":{"id":""},"entity":{"status":{"state":"pending"}}})"};
  for (const char* start : starts)
    for (const char* wait : {"-1", "30"}) {
      SCOPED_TRACE(std::string(start) + " --wait " + wait);
      platform_->Clear();
      projects_.Install(*platform_);
      platform_->AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, start)});
      Outcome o = Exec("import", {"-P", "p-1", "-f", Write("in.zip", "PK"), "--wait", wait});
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find("Error starting import."), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("the answer has no metadata.id to wait on"), std::string::npos) << o.err;
      // The prefix ends in a slash, so the start request itself, sent to /v2/asset_imports, does
      // not match; a status read for whatever id would.
      for (const auto& r : platform_->Requests()) EXPECT_FALSE(r.path.starts_with("/v2/asset_imports/")) << r.path;
    }
}

// Without --wait a successful start is the whole job: the id is printed with code 0 although the
// import is still pending, and its state is not shown.
TEST_F(ProjectTransfer, ImportWithoutWaitAndWithoutFile) {
  platform_->AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, Resource("i-1", "pending"))});
  Outcome o = Exec("import", {"-P", "p-1", "-f", Write("in.zip", "PK")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\nID: i-1\n\nStatus code =  0\n");
  EXPECT_TRUE(Sent("GET", "/v2/asset_imports/i-1").empty());

  // The start route is still in place here, so the failure comes from reading the local archive
  // and not from the platform's answer.
  o = Exec("import", {"-P", "p-1", "-f", Path("absent.zip")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error reading import file."), std::string::npos) << o.err;
}

// ---- export ----

TEST_F(ProjectTransfer, ExportSelection) {
  // The two flows are listed so that names given with --asset can be turned into the ids the
  // export request needs.
  listing_.AddAsset({.scope = "project_id=p-1", .id = "f-1", .name = "flow1", .type = "data_intg_flow"});
  listing_.AddAsset({.scope = "project_id=p-1", .id = "f-2", .name = "flow2", .type = "data_intg_flow"});
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    nlohmann::json assets;
    std::string out;
  };
  // What each selection turns into. Without flags all_assets is true; types or named assets set it
  // to false and add their own list. For "data_intg_flow=flow1, flow2" the blank after the comma
  // is dropped, the names become f-1 and f-2, and the ids are also printed ahead of the status
  // line. With --all=false alone, false is sent with no list beside it.
  const Case cases[] = {
      {"all assets", {}, {{"all_assets", true}}, "\nStatus code =  0\n"},
      {"two types in order",
       {"--asset-type", "connection", "-t", "data_intg_flow"},
       {{"all_assets", false}, {"asset_types", {"connection", "data_intg_flow"}}},
       "\nStatus code =  0\n"},
      {"named flows",
       {"--asset", "data_intg_flow=flow1, flow2"},
       {{"all_assets", false}, {"asset_ids", {"f-1", "f-2"}}},
       "f-1\nf-2\n\nStatus code =  0\n"},
      {"--all given false", {"--all=false"}, {{"all_assets", false}}, "\nStatus code =  0\n"},
  };
  // The route is added once, outside the loop, so the recorded starts pile up over the cases. That
  // is why the checks below look at the last one sent and don't count them.
  platform_->AddRoute("POST", "/v2/asset_exports", {Answer::Json(202, Resource("x-1", "pending"))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-P", "p-1", "--name", "E"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("export", args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    auto sent = Sent("POST", "/v2/asset_exports");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().QueryParam("project_id"), "p-1");
    nlohmann::json body = nlohmann::json::parse(sent.back().decoded_body);
    // The whole body is compared, so an extra member fails too. The description goes out as an
    // empty string when none was given.
    EXPECT_EQ(body, (nlohmann::json{{"assets", c.assets}, {"description", ""}, {"name", "E"}})) << body.dump();
  }
  EXPECT_TRUE(Sent("GET", "/v2/asset_exports/x-1").empty()) << "nothing polled without a wait";

  // An asset without its type, "flow1" where "type=name" is expected, is refused locally.
  // Comparing the number of starts before and after shows that the bad selection never reached the
  // platform.
  const size_t started = Sent("POST", "/v2/asset_exports").size();
  Outcome o = Exec("export", {"-P", "p-1", "--name", "E", "--asset", "flow1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error validating Asset"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Invalid input format, expecting 'k=v' but found: flow1"), std::string::npos) << o.err;
  EXPECT_EQ(Sent("POST", "/v2/asset_exports").size(), started);
}

TEST_F(ProjectTransfer, ExportWaitsAndSaves) {
  // 3 << 20 is 3,145,728 bytes, a body much larger than the few bytes the other downloads use, so
  // that a file written only in part would show up in the comparison.
  const std::string archive(3 << 20, 'z');
  const std::string failed = Resource("x-1", "failed", R"(,"failure":{"trace":"t"})");
  // The polled count is part of each case because a start answer that is already final must not be
  // followed by a status read, and saved decides both whether the file exists and whether the
  // content was requested at all.
  struct Case {
    const char* name;
    std::string start;
    std::vector<Answer> polls;
    std::string out;  // empty: the record's JSON, checked by its ends
    int status;
    bool saved;
    size_t polled;
  };
  // A progress of 10 is drawn as five blocks, followed by "| 10" on its own line; the completed
  // answer carries no progress and draws no bar. A start answer's own state is not echoed: when it
  // is already completed, only the status line is printed, and when it has failed, the record
  // follows without a "failed" line before it.
  const Case cases[] = {
      {"pending, then completed with progress",
       Resource("x-1", "pending"),
       {Answer::Json(200, Resource("x-1", "running", R"(,"progress":10)")), Answer::Json(200, Resource("x-1", "completed"))},
       "running\n\u2588\u2588\u2588\u2588\u2588\n| 10\ncompleted\n\nStatus code =  0\n",
       0, true, 2},
      {"completed in the start answer", Resource("x-1", "completed"), {}, "\nStatus code =  0\n", 0, true, 0},
      {"failed", Resource("x-1", "running"), {Answer::Json(200, failed)}, "", 1, false, 1},
      {"failed in the start answer", failed, {}, "", 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    projects_.Install(*platform_);
    platform_->AddRoute("POST", "/v2/asset_exports", {Answer::Json(202, c.start)});
    if (!c.polls.empty()) platform_->AddRoute("GET", "/v2/asset_exports/x-1", c.polls);
    // The content route exists in the failed cases as well, so a missing file there means that the
    // command did not ask for the archive, not that the platform had none to give.
    platform_->AddRoute("GET", "/v2/asset_exports/x-1/content", {{.status = 200, .body = archive}});
    // c refers to an element of the array, so the pointer difference is the case's index: the
    // third case writes out-2.zip. A separate name for each case keeps a file saved earlier from
    // passing for this one's.
    const std::string file = Path(std::string("out-") + std::to_string(&c - cases) + ".zip");
    // No --wait is given: --export-file is enough to make the command follow the export to its
    // end, as the archive can't be fetched before that.
    std::vector<std::string> args = {"-P", "p-1", "--name", "E", "--export-file", file};
    Outcome o = Exec("export", args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (!c.out.empty()) { EXPECT_EQ(o.out, c.out); }
    // For a failed export the record is printed as indented JSON, so that the failure's trace
    // reaches the user. Only its beginning, the trace and its end are compared. A "failed" line
    // comes first when the state was learned from a poll, hence the choice on c.polled.
    if (c.out.empty()) {
      EXPECT_TRUE(o.out.starts_with(c.polled ? "failed\n{\n    \"entity\": {" : "{\n    \"entity\": {")) << o.out;
      EXPECT_NE(o.out.find("\"trace\": \"t\""), std::string::npos) << o.out;
      EXPECT_TRUE(o.out.ends_with("\n}\n\nStatus code =  2\n")) << o.out;
    }
    EXPECT_EQ(std::filesystem::exists(file), c.saved);
    if (c.saved) { EXPECT_EQ(ReadFile(file), archive); }
    // Sent matches the full path, so the content request is not counted as a status read: the case
    // completed at the start has 0 reads and 1 download.
    EXPECT_EQ(Sent("GET", "/v2/asset_exports/x-1").size(), c.polled);
    EXPECT_EQ(Sent("GET", "/v2/asset_exports/x-1/content").size(), c.saved ? 1u : 0u);
  }
}

TEST_F(ProjectTransfer, ExportTimeLimitRefusalAndCutDownload) {
  platform_->AddRoute("POST", "/v2/asset_exports", {Answer::Json(202, Resource("x-1", "pending"))});
  platform_->AddRoute("GET", "/v2/asset_exports/x-1", {Answer::Json(200, Resource("x-1", "running"))});
  const std::string file = Path("late.zip");
  // Unlike an import, a timed-out export prints a message with the job's last state and then the
  // record as last read, before code 3.
  Outcome o = Exec("export", {"-P", "p-1", "--name", "E", "--export-file", file, "--wait", "60"});
  EXPECT_EQ(o.status, 1);
  const std::string tail = "running\nTimeout occured before Export completed\nJob Status:  running\n{";
  EXPECT_NE(o.out.find(tail), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("}\n\nStatus code =  3\n")) << o.out;
  // One poll a second until more than 60 s have passed.
  EXPECT_EQ(Sent("GET", "/v2/asset_exports/x-1").size(), 61u);
  EXPECT_FALSE(std::filesystem::exists(file));

  platform_->Clear();
  projects_.Install(*platform_);
  // No start route is installed after the Clear, and none is needed: --wait without a file to save
  // to is a usage error, found before any export is created on the platform.
  o = Exec("export", {"-P", "p-1", "--name", "E", "--wait", "60"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("--wait needs --export-file"), std::string::npos) << o.err;
  EXPECT_TRUE(Sent("POST", "/v2/asset_exports").empty()) << "refused before anything is started";

  // The export is completed at once, so the command goes straight to the download, whose
  // connection closes part way through the 100000 bytes. The failure thus lies in the transfer and
  // not in the export.
  platform_->AddRoute("POST", "/v2/asset_exports", {Answer::Json(202, Resource("x-1", "completed"))});
  platform_->AddRoute("GET", "/v2/asset_exports/x-1/content",
                      {{.status = 200, .body = std::string(100000, 'z'), .close_mid_body = true}});
  o = Exec("export", {"-P", "p-1", "--name", "E", "--export-file", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(std::filesystem::exists(file)) << "a download cut short leaves no file";
  // Nothing earlier in this test leaves a file behind, so the directory has to be empty. Looking
  // at every entry also catches a partial archive left under some temporary name, which the check
  // on the target's own name would miss.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) ADD_FAILURE() << entry.path();
}

// ---- list-exports ----

TEST_F(ProjectTransfer, ListExports) {
  // Answers by the "start" parameter: the request without one gets the first page, whose link
  // leads to t2, and any other gets the last page, which ends the walk by having no link.
  platform_->AddHandler("GET", "/v2/asset_exports", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("start").value_or("").empty())
      return Answer::Json(200, R"({"resources":[{"metadata":{"id":"x-1","name":"nightly","created_at":"2023-08-10T12:34:56.789Z",)"
                               R"("updated_at":"2023-08-11T08:00:00Z"},"entity":{"status":{"state":"completed"}}}],)"
                               R"("next":{"href":"https://127.0.0.1/v2/asset_exports?limit=100&start=t2"}})");
    return Answer::Json(200, R"({"resources":[{"metadata":{"id":"x-22","name":"b"},"entity":{"status":{"state":"running","progress":42.5}}}]})");
  });
  Outcome o = Exec("list-exports", {"-P", "p-1"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The column widths come from the first page, where "completed" widens State from 8 to 9; the
  // row of the second page is printed without padding. The progress 42.5 is cut to 42, an update
  // time without milliseconds gains ".000", and dates that are absent leave their columns empty.
  EXPECT_EQ(o.out,
            "Name      |Export ID |State    |Created At              |Updated At\n"
            "----------|----------|-------- |-----------             |-----------\n"
            "nightly   |x-1       |completed|2023-08-10T12:34:56.789Z|2023-08-11T08:00:00.000Z\n"
            "b|x-22|running (42)||\n"
            "\nStatus code = 0\n");
  auto pages = Sent("GET", "/v2/asset_exports");
  ASSERT_EQ(pages.size(), 2u);
  // The page link holds no project_id, yet the second request has one: the continuation value is
  // taken from the link and the command adds the scope again itself. Without it the second page
  // would be asked for outside the project.
  EXPECT_EQ(pages[1].QueryParam("start"), "t2");
  EXPECT_EQ(pages[1].QueryParam("project_id"), "p-1");

  // This replaces the paging handler. An empty listing is no error: the heading is printed at its
  // smallest widths, without rows, and the status is still 0.
  platform_->AddRoute("GET", "/v2/asset_exports", {Answer::Json(200, R"({"resources":[]})")});
  o = Exec("list-exports", {"-P", "p-1"});
  EXPECT_EQ(o.out,
            "Name      |Export ID |State   |Created At |Updated At\n"
            "----------|----------|--------|-----------|-----------\n"
            "\nStatus code = 0\n");
}

// Where the listing stops: a page that leads back ends it as shown so far; a page that fails,
// or reaching the walk's bound, ends the command. Every page names one export and links to the
// next.
TEST_F(ProjectTransfer, ListExportsEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> starts;  // the next link's start on the page asked with start ""/1/2/…
    int failing_page;                 // -1: none
    int64_t walk_pages;
    size_t requests;
    int status;
    std::string error;  // of a failed command
  };
  // Traced from the unnamed first page: "1", "2", "1" reads pages 0, 1 and 2, then meets page 1
  // again and stops after 3 requests with success. "1", "1" stops after 2, as page 1 links to
  // itself. With a bound of 4, pages 0 to 3 are read and the link to page 4 turns the walk into an
  // error, since a listing cut short must not look complete. A failing page 1 ends it after 2
  // requests.
  const Case cases[] = {
      {"a link to a page met before", {"1", "2", "1"}, -1, 100, 3, 0, ""},
      {"a link to the page just read", {"1", "1"}, -1, 100, 2, 0, ""},
      {"the walk's bound", {"1", "2", "3", "4", "5", "6"}, -1, 4, 4, 1, "the listing did not end within 4 pages"},
      {"the second page fails", {"1", "2"}, 1, 100, 2, 1, "listing broke"},
  };
  // The bound is a setting shared by the whole process, so it is put back after the loop, or later
  // tests would run with this one's. The loop has no ASSERT, which would return from the test
  // before the restore.
  const int64_t saved = GetSettings().walk_pages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    projects_.Install(*platform_);
    GetSettings().walk_pages = c.walk_pages;
    // The handler keeps a reference to the current case. The array outlives the loop, and the
    // Clear at the next case's start removes the handler before another one is installed.
    platform_->AddHandler("GET", "/v2/asset_exports", [&c](const fake::RecordedRequest& r) {
      const std::string start = r.QueryParam("start").value_or("");
      const size_t page = start.empty() ? 0 : std::stoul(start);
      // Page numbers start at 0, so a failing_page of -1 matches none of them.
      if (static_cast<int>(page) == c.failing_page)
        return Answer::Json(500, R"({"errors":[{"message":"listing broke"}]})");
      std::string body = R"({"resources":[{"metadata":{"id":"x-)" + std::to_string(page) + R"(","name":"e"}}])";
      // A page past the end of starts has no link and would end the listing normally; the cases
      // are laid out so that the walk stops before it gets there.
      if (page < c.starts.size())
        body += R"(,"next":{"href":"https://127.0.0.1/v2/asset_exports?limit=100&start=)" + c.starts[page] + R"("})";
      return Answer::Json(200, body + "}");
    });
    Outcome o = Exec("list-exports", {"-P", "p-1"});
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(Sent("GET", "/v2/asset_exports").size(), c.requests);
    if (c.status == 0) {
      // The last row belongs to the last page requested, so 3 requests end with "e|x-2|||": no
      // state and no dates, and unpadded because it is not on the first page.
      EXPECT_TRUE(o.out.ends_with("e|x-" + std::to_string(c.requests - 1) + "|||\n\nStatus code = 0\n")) << o.out;
    } else {
      EXPECT_NE(o.err.find("Error fetching Exports"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
      // A failed listing prints no status line on standard output, so rows already printed can't
      // be mistaken for a finished list.
      EXPECT_EQ(o.out.find("Status code"), std::string::npos) << o.out;
    }
  }
  GetSettings().walk_pages = saved;
}

// ---- save-export, delete-export ----

TEST_F(ProjectTransfer, SaveAndDeleteByNameAndID) {
  // Registers the export in the listing so that its name can be looked up; the content and delete
  // routes below know it only by id. A lookup that gave another id would miss both.
  listing_.AddExport({.scope = "project_id=p-1", .id = "x-1", .name = "nightly"});
  platform_->AddRoute("GET", "/v2/asset_exports/x-1/content", {{.status = 200, .body = "PK-archive"}});
  platform_->AddRoute("DELETE", "/v2/asset_exports/x-1", {{.status = 204}});
  struct Case {
    const char* leaf;
    std::vector<std::string> by;
  };
  // Each command is run once by name and once by id, with long and short flags mixed. Lower-case
  // -n is the name and upper-case -N the id, so a mix-up of the two would look for the wrong
  // thing.
  const Case cases[] = {{"save-export", {"--name", "nightly"}},
                        {"save-export", {"--id", "x-1"}},
                        {"delete-export", {"-n", "nightly"}},
                        {"delete-export", {"-N", "x-1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " " + c.by[0]);
    const std::string file = Path("saved.zip");
    // Both save cases write to the same path, so the earlier file is removed first; otherwise the
    // second could pass on what the first had saved.
    std::filesystem::remove(file);
    std::vector<std::string> args = {"-P", "p-1"};
    args.insert(args.end(), c.by.begin(), c.by.end());
    const bool save = std::string_view(c.leaf) == "save-export";
    if (save) args.insert(args.end(), {"--export-file", file});
    Outcome o = Exec(c.leaf, args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "\nStatus code = 0\n");
    if (save) { EXPECT_EQ(ReadFile(file), "PK-archive"); }
  }
  // One delete by name and one by id, both arriving at the same path. The hard_delete parameter is
  // sent without any flag asking for it.
  auto deleted = Sent("DELETE", "/v2/asset_exports/x-1");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].QueryParam("hard_delete"), "true");
  EXPECT_EQ(deleted[0].QueryParam("project_id"), "p-1");

  // A name that is not in the listing fails during the lookup, with the name in the message,
  // before there is an id to save or delete by.
  for (const char* leaf : {"save-export", "delete-export"}) {
    std::vector<std::string> args = {"-P", "p-1", "--name", "weekly"};
    if (std::string_view(leaf) == "save-export") args.insert(args.end(), {"--export-file", Path("w.zip")});
    Outcome o = Exec(leaf, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Error finding Export"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Failed to find the Export weekly"), std::string::npos) << o.err;
  }
}

// ---- import-zip, get-import-zip ----

constexpr std::string_view kZipPath = "/data_intg/v3/migration/zip_imports";

// Builds a zip import's record. The argument is the member list inside entity, without its braces,
// so a caller can leave out or add members. Here the status is a plain string, not the object with
// a state that Resource builds.
std::string ZipStart(const std::string& entity = R"("status":"running","import_data_flows":[])") {
  return R"({"metadata":{"id":"zi-1","url":"u","created_at":"2023-08-10T12:34:56.789Z"},"entity":{)" + entity + "}}";
}

TEST_F(ProjectTransfer, ImportZipQuery) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> extra;  // beyond the scope, attachment type and file name
    bool notice;
  };
  // Which flags reach the query depends on the conflict resolution. The skip list is sent as
  // skip_dependencies only under "replace"; otherwise it is dropped with a notice. The hard
  // replace mode is sent under "replace" and "skip" but left out, without a notice, under
  // "rename". With no flags, "continue" and "skip" are sent explicitly.
  const Case cases[] = {
      {"defaults", {}, {{"on_failure", "continue"}, {"conflict_resolution", "skip"}}, false},
      {"skip-on-replace without replace",
       {"--skip-on-replace", "parameter_set"},
       {{"on_failure", "continue"}, {"conflict_resolution", "skip"}},
       true},
      {"replace with skip list and hard replace",
       {"--conflict-resolution", "replace", "--skip-on-replace", "a,b", "-R", "--on-failure", "stop"},
       {{"on_failure", "stop"}, {"conflict_resolution", "replace"}, {"skip_dependencies", "a,b"}, {"replace_mode", "hard"}},
       false},
      {"hard replace under skip", {"--hard-replace"}, {{"on_failure", "continue"}, {"conflict_resolution", "skip"}, {"replace_mode", "hard"}}, false},
      {"hard replace under rename",
       {"--hard-replace", "--conflict-resolution", "rename"},
       {{"on_failure", "continue"}, {"conflict_resolution", "rename"}},
       false},
  };
  // The length of 12 is 4 + 3 + 1 + 4 and keeps the bytes after the embedded zero, this time
  // without the literal's terminator.
  const std::string zip = Write("flows.zip", std::string("PK\3\4zip\0data", 12));
  platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, ZipStart())});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-P", "p-1", "--file-name", zip};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = Exec("import-zip", args);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string notice = "Ignoring 'skip-on-replace' flag because 'conflict-resolution' not set to 'replace'\n";
    EXPECT_EQ(o.out, (c.notice ? notice : "") + "\nID:       zi-1\nCreated   2023-08-10T12:34:56.789Z\nStatus code =  0\n");
    auto sent = Sent("POST", kZipPath);
    ASSERT_FALSE(sent.empty());
    std::map<std::string, std::string> want = c.extra;
    want.insert({{"project_id", "p-1"}, {"attachment_type", "zip"}, {"file_name", zip}});
    // Comparing complete maps means that a parameter sent when it should have been dropped fails
    // the case, as does a missing one. The file_name sent is the full path as typed, not just the
    // last part.
    std::map<std::string, std::string> got;
    for (const auto& [k, v] : sent.back().QueryParams()) got[k] = v;
    EXPECT_EQ(got, want);
    EXPECT_EQ(sent.back().body, ReadFile(zip));
    EXPECT_EQ(sent.back().header("Content-Type"), "application/octet-stream");
  }
}

TEST_F(ProjectTransfer, ImportZipPollsMergeIntoTheRecord) {
  // Of these four entries only f1 is to appear in the report: it failed, is no job, and has an
  // error to show. j1 is left out as a px_job, c1 because it completed in spite of its error, and
  // a0 because its error list is empty. The %s marks where a case can add a further entry.
  const std::string flows =
      R"("import_data_flows":[)"
      R"({"name":"f1","type":"data_intg_flow","status":"failed","errors":[{"name":"e","type":"t","description":"boom"}]},)"
      R"({"name":"j1","type":"px_job","status":"failed","errors":[{"name":"e","type":"t","description":"job"}]},)"
      R"({"name":"c1","type":"connection","status":"completed","errors":[{"name":"e","type":"t","description":"done"}]},)"
      R"({"name":"a0","type":"data_intg_flow","status":"failed","errors":[]}%s])";
  // Fills the marker by plain text replacement, not by formatting, so other percent signs would do
  // no harm. The added text brings its own leading comma; an empty one leaves the list as it is.
  auto flowsWith = [&](const std::string& more) {
    std::string f = flows;
    f.replace(f.find("%s"), 2, more);
    return f;
  };
  const std::string warned =
      R"(,{"name":"p1","type":"parameter_set","status":"skipped","warnings":[{"name":"w","type":"t","description":"note"}]})";
  struct Case {
    const char* name;
    std::string final_flows;
    std::string report;
    int status;
  };
  // Errors alone end with code 2, errors together with messages with code 1. The skipped parameter
  // set's warning is what makes the difference, and it is listed under Information.
  const Case cases[] = {
      {"errors only: code 2", flowsWith(""), "Errors:\n\tVelder Flow: f1,\t  boom\n\n\nStatus code =  2\n", 1},
      {"errors and messages: code 1", flowsWith(warned),
       "Errors:\n\tVelder Flow: f1,\t  boom\n\nInformation:\n\tParameter Set: p1,\t  note\n\n\nStatus code =  1\n", 1},
  };
  const std::string zip = Write("flows.zip", "PK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    projects_.Install(*platform_);
    // The expected output holds wall times, so the clock goes back to 22:13:20 before each case;
    // without this the second case would print later times.
    ResetWall();
    // The import error is given only here. That "E1" is still printed at every poll shows that the
    // answers are merged into the held record and do not replace it.
    platform_->AddRoute("POST", std::string(kZipPath),
                        {Answer::Json(200, ZipStart(R"("status":"running","import_error":"E1","import_data_flows":[])"))});
    // The polls carry neither metadata nor the import error; the tally comes and stays.
    platform_->AddRoute("GET", std::string(kZipPath) + "/zi-1",
                        {Answer::Json(200, R"({"entity":{"status":"running","tally":{"total":4,"pending":2,"failed":1,"skipped":0}}})"),
                         Answer::Text(200, "not json"),
                         Answer::Json(200, R"({"entity":{"status":"completed","tally":{"total":4,"pending":0,"failed":1,"skipped":1},)" +
                                               c.final_flows + "}}")});
    Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--wait", "-1"});
    EXPECT_EQ(o.status, c.status) << o.err;
    // Completed is total minus pending, so it includes failed and skipped entries: 4 - 2 = 2 at
    // the first poll, 4 - 0 = 4 at the last. The bare "E1" in the middle is the poll that was not
    // JSON: it adds no progress line and doesn't end the wait. The first and last polls come 1 s
    // and 30 s after the start.
    EXPECT_EQ(o.out,
              "E1\n2023-11-14 22:13:20: Waiting until import finishes, import id: zi-1\n"
              "E1\n2023-11-14 22:13:21: Project import status: running,  total: 4, completed: 2, failed: 1, skipped: 0.\n"
              "E1\n"
              "E1\n2023-11-14 22:13:50: Project import status: completed,  total: 4, completed: 4, failed: 1, skipped: 1.\n" +
                  c.report)
        << o.out;
  }
}

// A status answer whose merge would not decode (a member of the wrong type) is dropped alone:
// the record keeps what it held and the later "completed" is read.
TEST_F(ProjectTransfer, ImportZipDropsAnAnswerThatDoesNotDecode) {
  const std::string zip = Write("flows.zip", "PK");
  // Each answer is valid JSON with one member of the wrong type. In the third the pending count is
  // fine, but it must not be taken over without its total. In the last, an array in place of
  // metadata would replace the held object and with it the id.
  const char* const wrong[] = {
      R"({"entity":{"status":7}})",
      R"({"entity":{"tally":"many"}})",
      R"({"entity":{"tally":{"total":"four","pending":1}}})",
      R"({"entity":{"import_data_flows":{"name":"f"}}})",
      R"({"metadata":[],"entity":{"status":"running"}})",
  };
  for (const char* answer : wrong) {
    SCOPED_TRACE(answer);
    platform_->Clear();
    projects_.Install(*platform_);
    ResetWall();
    platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, ZipStart())});
    // The bad answer stands between two good ones, so the wait has a sound record to fall back on
    // and something to read afterwards.
    platform_->AddRoute(
        "GET", std::string(kZipPath) + "/zi-1",
        {Answer::Json(200, R"({"entity":{"status":"running","tally":{"total":2,"pending":1,"failed":0,"skipped":0}}})"),
         Answer::Json(200, answer),
         Answer::Json(200, R"({"entity":{"status":"completed","tally":{"total":2,"pending":0,"failed":0,"skipped":0}}})")});
    Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--wait", "-1"});
    EXPECT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_NE(o.out.find("Project import status: completed,  total: 2, completed: 2"), std::string::npos) << o.out;
    EXPECT_TRUE(o.out.ends_with("Status code =  0\n")) << o.out;
    // Three reads mean that the dropped answer used up its own turn only: the wait neither stopped
    // at it nor went past "completed".
    EXPECT_EQ(Sent("GET", std::string(kZipPath) + "/zi-1").size(), 3u);
  }
}

TEST_F(ProjectTransfer, ImportZipEnds) {
  const std::string zip = Write("flows.zip", "PK");
  struct Case {
    const char* name;
    std::vector<Answer> polls;
    std::string wait;
    std::string tail;
    int status;
  };
  const std::string tally = R"("tally":{"total":2,"pending":1,"failed":0,"skipped":0})";
  // A wait of -1 has no time limit, but it isn't endless: when the tally stays at 1 of 2 pending,
  // the command gives up with code 4. The same answers under a limit of 30 end with code 3 first.
  // A value below -1 counts as no wait at all, so it has no polls scripted and prints just the
  // start.
  const Case cases[] = {
      {"failed", {Answer::Json(200, R"({"entity":{"status":"failed",)" + tally + "}}")}, "-1", "\nStatus code =  1\n", 1},
      {"no progress gives up", {Answer::Json(200, R"({"entity":{"status":"running",)" + tally + "}}")}, "-1",
       "\nStatus code =  4\n", 1},
      {"the time limit", {Answer::Json(200, R"({"entity":{"status":"running",)" + tally + "}}")}, "30",
       "Timeout occurred, please use get-import-zip manually to check the project.\n\nStatus code =  3\n", 1},
      {"a wait below -1 is none", {}, "-5", "\nID:       zi-1\nCreated   2023-08-10T12:34:56.789Z\nStatus code =  0\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_->Clear();
    projects_.Install(*platform_);
    platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, ZipStart())});
    if (!c.polls.empty()) platform_->AddRoute("GET", std::string(kZipPath) + "/zi-1", c.polls);
    Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--wait", c.wait});
    EXPECT_EQ(o.status, c.status) << o.err;
    // Only the end of the output is compared, as the progress lines before it carry wall times and
    // the clock isn't reset here.
    EXPECT_TRUE(o.out.ends_with(c.tail)) << o.out;
  }

  // A start answer without its metadata is refused.
  platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, R"({"entity":{"status":"running"}})")});
  Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Unable to parse Importzip response"), std::string::npos) << o.err;
}

// As for import: a wait needs the id of the import it follows, so a start answer without one
// fails at once, no status read sent; without a wait there is nothing to follow.
TEST_F(ProjectTransfer, ImportZipWaitNeedsTheStartedId) {
  const std::string zip = Write("flows.zip", "PK");
  // Both answers do have metadata, since one without it is refused even when there is no wait.
  // What is missing here is just the id.
  const char* const starts[] = {R"({"metadata":{"url":"u"},"entity":{"status":"running"}})",
                                R"({"metadata":{"id":""},"entity":{"status":"running"}})"};
  for (const char* start : starts)
    for (const char* wait : {"-1", "30", "0"}) {
      SCOPED_TRACE(std::string(start) + " --wait " + wait);
      platform_->Clear();
      projects_.Install(*platform_);
      platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, start)});
      Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--wait", wait});
      // Checked before the branch on the wait, so it holds for "0" as well: no request goes below
      // the start path in any of these runs.
      for (const auto& r : platform_->Requests()) EXPECT_FALSE(r.path.starts_with(std::string(kZipPath) + "/")) << r.path;
      if (std::string_view(wait) == "0") {
        EXPECT_EQ(o.status, 0) << o.err;
        continue;
      }
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find("Unable to parse Importzip response"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("the answer has no metadata.id to wait on"), std::string::npos) << o.err;
    }
}

TEST_F(ProjectTransfer, ImportZipOutputFileLeavesTheZip) {
  const std::string zip = Write("flows.zip", "PK-zip");
  platform_->AddRoute("POST", std::string(kZipPath), {Answer::Json(200, ZipStart())});
  // The status file is named after the archive with ".status.json" added, so the --file-name given
  // for reading is not overwritten. The --retry flag is accepted, but only produces a notice on
  // the error output.
  Outcome o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--output", "file", "--retry"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Import status written to " + zip + ".status.json\n\nStatus code =  0\n");
  EXPECT_EQ(ReadFile(zip), "PK-zip");
  auto status = nlohmann::json::parse(ReadFile(zip + ".status.json"));
  EXPECT_EQ(status["metadata"]["id"], "zi-1");
  EXPECT_NE(o.err.find("--retry has no effect"), std::string::npos) << o.err;

  // With json output the record itself is printed, indented and with its keys in alphabetical
  // order, which is why entity comes before metadata.
  o = Exec("import-zip", {"-P", "p-1", "--file-name", zip, "--output", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("{\n    \"entity\": {\n        \"import_data_flows\": [],\n        \"status\": \"running\"")) << o.out;
}

TEST_F(ProjectTransfer, GetImportZip) {
  const std::string csv = "name,status\nf1,completed\n";
  // Routes of earlier cases stay: this one replaces the exact path's.
  platform_->AddHandler("GET", std::string(kZipPath) + "/zi-1", [&](const fake::RecordedRequest& r) {
    if (r.QueryParam("format") == "csv") return Answer::Text(200, csv);
    return Answer::Json(200, ZipStart(R"("status":"completed","import_data_flows":[],"extra":1)"));
  });
  const std::string file = Path("status.json");
  // With a file and no format, the record is decoded and encoded anew: indented, keys sorted,
  // "extra" gone. Standard output stays empty, without even a status line.
  Outcome o = Exec("get-import-zip", {"-P", "p-1", "--import-id", "zi-1", "--file-name", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(ReadFile(file),
            "{\n    \"entity\": {\n        \"import_data_flows\": [],\n        \"status\": \"completed\"\n    },\n"
            "    \"metadata\": {\n        \"created_at\": \"2023-08-10T12:34:56.789Z\",\n        \"id\": \"zi-1\",\n"
            "        \"url\": \"u\"\n    }\n}");

  // With an explicit format the body is printed just as it came, "extra" included, followed by the
  // status line. The format's case does not matter: "JSON" is accepted.
  o = Exec("get-import-zip", {"-P", "p-1", "--import-id", "zi-1", "--format", "csv"});
  EXPECT_EQ(o.out, csv + "\n\nStatus code = 0\n");
  o = Exec("get-import-zip", {"-P", "p-1", "--import-id", "zi-1", "--format", "JSON"});
  EXPECT_EQ(o.out, ZipStart(R"("status":"completed","import_data_flows":[],"extra":1)") + "\n\nStatus code = 0\n");

  // The handler for zi-1 covers that one path; this pattern takes any other id, as long as it is a
  // single path segment.
  platform_->AddRoute("GET", std::string(kZipPath) + "/{id}", {Answer::Json(200, ZipStart())});
  o = Exec("get-import-zip", {"-P", "p-1", "--import-id", "../x"});
  EXPECT_EQ(o.status, 0) << o.err;
  auto all = platform_->Requests();
  ASSERT_FALSE(all.empty());
  // The slash in the id is sent as %2F, so "../x" stays one segment below the zip imports.
  // Unescaped, it would lead up to a different path of the service. The format defaults to json
  // and is sent explicitly.
  EXPECT_EQ(all.back().path, std::string(kZipPath) + "/..%2Fx");
  EXPECT_EQ(all.back().QueryParam("format"), "json");
  EXPECT_EQ(all.back().QueryParam("project_id"), "p-1");
}

// Objects are merged member by member, so b and e, absent from the later answer, keep their
// values. The array [1,2] becomes [3], replaced and not appended to, and null is stored as a
// value; it does not remove a member as it would in a JSON merge patch.
TEST(MergeAnswer, ObjectsMergedAtEveryDepthOtherValuesReplaced) {
  auto held = json::Parse(R"({"a":{"b":1,"c":{"d":[1,2]}},"e":"x"})");
  auto later = json::Parse(R"({"a":{"c":{"d":[3],"f":true}},"g":null})");
  // Both parses must have succeeded before the values are dereferenced, hence an ASSERT that
  // leaves the test here.
  ASSERT_TRUE(held && later);
  MergeAnswer(*held, *later);
  EXPECT_EQ(*held, *json::Parse(R"({"a":{"b":1,"c":{"d":[3],"f":true}},"e":"x","g":null})"));
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
