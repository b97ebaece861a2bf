// `space list` by exact name page after page, and the waiting of export and import starts and
// of the two wait commands, with scripted state sequences.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "core/walk.h"
#include "fakeplatform/listing_shapes.h"
#include "plugin/commands/legacy_spaces/fixture.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing {
namespace {

using fake::Answer;
using lib::cli::Command;

std::string Space(const std::string& id, const std::string& name) {
  return fmt::format(R"({{"metadata":{{"id":"{}","name":"{}"}},"entity":{{"name":"{}"}}}})", id, name, name);
}

class LegacyList : public Legacy {
 protected:
  // Three pages: p1 (no start) -> p2 -> p3; the spaces named "X" are a1, b1, b2, c1.
  void SetUp() override {
    Legacy::SetUp();
    const std::string base = platform_.http_url();
    platform_.AddHandler("GET", "/v4/spaces", [base](const fake::RecordedRequest& r) {
      auto start = r.QueryParam("start").value_or("");
      if (start == "p2")
        return Answer::Json(200, fmt::format(R"({{"resources":[{},{}],"next":{{"href":"{}/v4/spaces?limit=100&start=p3"}}}})",
                                             Space("b1", "X"), Space("b2", "X"), base));
      if (start == "p3") return Answer::Json(200, fmt::format(R"({{"resources":[{}],"limit":100}})", Space("c1", "X")));
      if (start == "bad") return Answer::Json(200, R"({"resources":[],"next":{"href":"http://[::1/v4?start=x"}})");
      if (start == "nostart") return Answer::Json(200, R"({"resources":[],"next":{"href":"/v4/spaces?limit=100"}})");
      return Answer::Json(200, fmt::format(R"({{"resources":[{},{},{},{}],"next":{{"href":"/v4/spaces?start=p2"}},"total_count":9}})",
                                           Space("a0", "x"), Space("a1", "X"), Space("a2", "X "), R"({"entity":{}})"));
    });
  }
  int List(const std::vector<std::string>& args) {
    return Exec({{"start", "include", "tag-value", "name"}, {"limit"}}, args, [&](Command& c) {
      SpacesListCustomCommandRunner r;
      r.utils = u.get();
      r.Start = F(c, "start");
      r.Name = F(c, "name");
      if (const auto* f = c.Lookup("limit")) r.Limit = f->GetFloat();
      r.Run(c, {});
    });
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    auto printed = json::Parse(out.str());
    EXPECT_TRUE(printed) << out.str();
    if (!printed || !printed->is_object()) return ids;
    EXPECT_EQ(printed->as_object().size(), printed->as_object().Find("resources") ? 1u : 0u) << out.str();
    if (const json::Value* res = printed->as_object().Find("resources"))
      for (const auto& s : res->as_array()) ids.push_back(s.as_object().Find("metadata")->as_object().Find("id")->as_string());
    return ids;
  }
};

TEST_F(LegacyList, ByExactNameInPagesOfAHundred) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> ids;
    std::vector<std::string> sent;
  } cases[] = {
      {"no limit: every match, every page",
       {"--name", "X"},
       {"a1", "b1", "b2", "c1"},
       {"GET /v4/spaces?limit=100", "GET /v4/spaces?limit=100&start=p2", "GET /v4/spaces?limit=100&start=p3"}},
      {"limit 2 stops inside the second page",
       {"--name", "X", "--limit", "2"},
       {"a1", "b1"},
       {"GET /v4/spaces?limit=100", "GET /v4/spaces?limit=100&start=p2"}},
      {"limit 2.7 counts as 2", {"--name", "X", "--limit", "2.7"}, {"a1", "b1"},
       {"GET /v4/spaces?limit=100", "GET /v4/spaces?limit=100&start=p2"}},
      {"limit 0 gives the first match", {"--name", "X", "--limit", "0"}, {"a1"}, {"GET /v4/spaces?limit=100"}},
      {"the first page from --start", {"--name", "X", "--start", "p2"}, {"b1", "b2", "c1"},
       {"GET /v4/spaces?limit=100&start=p2", "GET /v4/spaces?limit=100&start=p3"}},
      {"no match anywhere", {"--name", "nobody"}, {},
       {"GET /v4/spaces?limit=100", "GET /v4/spaces?limit=100&start=p2", "GET /v4/spaces?limit=100&start=p3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.insert(args.end(), {"--output", "json"});
    ASSERT_EQ(List(args), 0) << err.str();
    EXPECT_EQ(Ids(), c.ids);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(LegacyList, WithoutANameOnePageAsReturned) {
  ASSERT_EQ(List({"--limit", "3", "--output", "json"}), 0) << err.str();
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v4/spaces?limit=3"});
  auto printed = json::Parse(out.str());
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->as_object().Find("total_count")->as_int(), 9);
  EXPECT_EQ(printed->as_object().Find("resources")->as_array().size(), 4u);
}

TEST_F(LegacyList, MalformedBookmarks) {
  for (const char* start : {"bad", "nostart"}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(List({"--name", "X", "--start", start}), 1);
    EXPECT_NE(err.str().find("Malformed bookmark in 'spaces list' result: "), std::string::npos) << err.str();
    EXPECT_EQ(Sent().size(), 1u);
  }
}

TEST_F(LegacyList, AFailedPagePrintsNothingCollected) {
  platform_.AddRoute("GET", "/v4/spaces", {Answer::Json(500, R"({"errors":[{"code":"x","message":"page broke"}]})")});
  EXPECT_EQ(List({"--name", "X"}), 1);
  EXPECT_NE(err.str().find("page broke"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "...\n");
}

// The listing shapes every walk meets, every space named so: each page's spaces are printed,
// whatever empty page lies between; a repeated start and a listing without end fail it.
TEST_F(LegacyList, ByNameOverTheListingShapes) {
  struct RestoreWalk {
    ~RestoreWalk() { core::SetWalkSettings({}); }
  } restore;
  core::SetWalkSettings({.max_pages = 5});
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    platform_.AddHandler("GET", "/v4/spaces", [shape = shape.shape](const fake::RecordedRequest& r) {
      const fake::ShapedPage page = fake::PageOf(shape, r.QueryParam("start"));
      std::string items;
      for (const auto& id : page.ids) items += (items.empty() ? "" : ",") + Space(id, "X");
      const std::string next = page.next ? fmt::format(R"(,"next":{{"href":"/v4/spaces?limit=100&start={}"}})", *page.next) : "";
      return Answer::Json(200, fmt::format(R"({{"resources":[{}]{}}})", items, next));
    });
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    EXPECT_EQ(List({"--name", "X", "--output", "json"}), want.error.empty() ? 0 : 1) << err.str();
    EXPECT_EQ(Sent().size(), want.requests);
    if (!want.error.empty()) {
      EXPECT_NE(err.str().find(want.error), std::string::npos) << err.str();
      continue;
    }
    EXPECT_EQ(Ids(), want.ids);
  }
}

// ---- waiting ----

std::string Status(const std::string& id, const std::string& state) {
  return fmt::format(R"({{"metadata":{{"id":"{}","space_id":"s1"}},"entity":{{"status":{{"state":"{}"}}}}}})", id, state);
}

class LegacyWait : public Legacy {
 protected:
  void Script(const std::string& kind, std::vector<Answer> states) {
    platform_.AddRoute("POST", "/v4/spaces/s1/" + kind, {Answer::Json(202, Status("x1", "pending"))});
    platform_.AddRoute("GET", "/v4/spaces/s1/" + kind + "/x1", std::move(states));
    platform_.AddRoute("GET", "/v4/spaces/s1/exports/x1/content", {Answer{200, {{"Content-Type", "application/zip"}}, "PK-zip"}});
  }
  int StartExport(std::vector<std::string> args) {
    args.insert(args.begin(), {"--space-id", "s1"});
    return Exec({{"space-id"}}, args, [&](Command& c) {
      SpacesStartExportCommandRunner r;
      r.utils = u.get();
      r.SpaceID = "s1";
      r.Run(c, {});
    });
  }
  size_t Polls(const std::string& kind) { return platform_.Requests("GET", "/v4/spaces/s1/" + kind + "/x1").size(); }
};

TEST_F(LegacyWait, ExportStates) {
  const Answer broken = Answer::Json(503, R"({"errors":[{"code":"x","message":"status unavailable"}]})");
  const auto state = [](const char* s) { return Answer::Json(200, Status("x1", s)); };
  const std::string file = home_.File("export.zip");
  struct Case {
    const char* name;
    std::vector<Answer> states;
    int code;
    size_t polls;
    bool downloaded;
    std::string err;  // expected in standard error
  } cases[] = {
      {"pending, running, completed", {state("pending"), state("running"), state("completed")}, 0, 3, true, ""},
      {"five failed polls are forgiven", {broken, broken, broken, broken, broken, state("completed")}, 0, 6, true, ""},
      {"six failed polls end the wait", {broken, broken, broken, broken, broken, broken, state("completed")}, 1, 6, false,
       "Unable to get export x1:\nstatus unavailable"},
      {"an unknown state is polled again", {state("deleting"), state("completed")}, 0, 2, true, ""},
      {"failed: status 1, nothing downloaded", {state("failed")}, 1, 1, false, "FAILED"},
      {"canceled: status 1, nothing downloaded", {state("canceled")}, 1, 1, false, "The export x1 was canceled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script("exports", c.states);
    std::filesystem::remove(file);
    *u->ExposeOutputFilenameVar() = file;
    int code = Exec({{"space-id"}}, {"--space-id", "s1"}, [&](Command& cmd) {
      *u->ExposeOutputFilenameVar() = file;
      SpacesStartExportCommandRunner r;
      r.utils = u.get();
      r.SpaceID = "s1";
      r.Run(cmd, {});
    });
    EXPECT_EQ(code, c.code) << err.str();
    EXPECT_EQ(Polls("exports"), c.polls);
    EXPECT_EQ(std::filesystem::exists(file), c.downloaded);
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    if (c.code == 0) {
      EXPECT_NE(out.str().find(fmt::format("Output written to {}\n", file)), std::string::npos) << out.str();
    }
  }
  Script("exports", {state("deleting"), state("completed")});
  ASSERT_EQ(StartExport({}), 0);
  EXPECT_NE(out.str().find("Unexpected state \"deleting\" of export \"x1\""), std::string::npos) << out.str();
}

TEST_F(LegacyWait, ExportWithJsonOutputWritesNoLine) {
  Script("exports", {Answer::Json(200, Status("x1", "completed"))});
  const std::string file = home_.File("export.zip");
  ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1", "--output", "json"},
                 [&](Command& cmd) {
                   *u->ExposeOutputFilenameVar() = file;
                   SpacesStartExportCommandRunner r;
                   r.utils = u.get();
                   r.SpaceID = "s1";
                   r.Run(cmd, {});
                 }),
            0)
      << err.str();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(out.str().find("Output written"), std::string::npos) << out.str();
  auto printed = json::Parse(out.str());
  ASSERT_TRUE(printed) << out.str();
  EXPECT_EQ(json::ToCompact(*printed), R"({"entity":{"status":{"state":"completed"}},"metadata":{"created_at":null,"id":"x1","space_id":"s1"}})");
}

TEST_F(LegacyWait, AsyncDoesNotPoll) {
  Script("exports", {Answer::Json(200, Status("x1", "completed"))});
  ASSERT_EQ(StartExport({"--async"}), 0) << err.str();
  EXPECT_EQ(Polls("exports"), 0u);
  EXPECT_EQ(Sent(), std::vector<std::string>{"POST /v4/spaces/s1/exports"});
}

TEST_F(LegacyWait, ImportStartWaits) {
  const std::string archive = home_.File("in.zip");
  std::ofstream(archive) << "PK";
  struct Case {
    const char* final_state;
    int code;
  } cases[] = {{"completed", 0}, {"failed", 1}, {"canceled", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_state);
    Script("imports", {Answer::Json(200, Status("x1", "running")), Answer::Json(200, Status("x1", c.final_state))});
    int code = Exec({{"space-id", "import-file"}}, {"--space-id", "s1", "--import-file", archive}, [&](Command& cmd) {
      SpacesStartImportCommandRunner r;
      r.utils = u.get();
      r.SpaceID = "s1";
      r.ImportFile = archive;
      r.Run(cmd, {});
    });
    EXPECT_EQ(code, c.code) << err.str();
    EXPECT_EQ(Polls("imports"), 2u);
  }
}

TEST_F(LegacyWait, WaitCommands) {
  platform_.AddRoute("GET", "/v4/spaces/s1/exports/x1",
                     {Answer::Json(200, Status("x1", "running")), Answer::Json(200, Status("x1", "completed"))});
  platform_.AddRoute("GET", "/v4/spaces/s1/imports/x1", {Answer::Json(200, Status("x1", "canceled"))});
  ASSERT_EQ(Exec({{"space-id", "export-id", "project-id"}}, {"--space-id", "s1", "--export-id", "x1", "--output", "json"},
                 [&](Command& c) {
                   AssetExportsWaitCommandRunner r;
                   r.utils = u.get();
                   r.SpaceID = F(c, "space-id");
                   r.ExportID = F(c, "export-id");
                   r.Run(c, {});
                 }),
            0)
      << err.str();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /v4/spaces/s1/exports/x1", "GET /v4/spaces/s1/exports/x1"}));
  EXPECT_NE(out.str().find("\"completed\""), std::string::npos) << out.str();
  EXPECT_EQ(Exec({{"space-id", "import-id"}}, {"--space-id", "s1", "--import-id", "x1"},
                 [&](Command& c) {
                   AssetImportsWaitCommandRunner r;
                   r.utils = u.get();
                   r.SpaceID = F(c, "space-id");
                   r.ImportID = F(c, "import-id");
                   r.Run(c, {});
                 }),
            1);
  EXPECT_NE(err.str().find("The import x1 was canceled."), std::string::npos) << err.str();
}

// The legacy records print through their declared fields, as the current release's do: no
// cell of nested objects, and a failed wait reports the service's failure entries.
TEST_F(LegacyWait, RecordsPrintThroughTheirFields) {
  const std::string failed =
      R"({"metadata":{"id":"x1","space_id":"s1"},"entity":{"status":{"state":"failed","failure":)"
      R"({"errors":[{"code":"E1","message":"archive too large"},{"code":"E2","message":"try later"}]}}}})";
  struct Case {
    const char* name;
    std::vector<Answer> states;
    int code;
    std::vector<std::string> err_has;
  } cases[] = {
      {"failed with entries", {Answer::Json(200, failed)}, 1, {"FAILED\n", "[E1] archive too large\n[E2] try later", "E1"}},
      {"failed without entries", {Answer::Json(200, Status("x1", "failed"))}, 1, {"the export failed without details"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script("exports", c.states);
    EXPECT_EQ(StartExport({}), c.code);
    for (const auto& t : c.err_has) EXPECT_NE(err.str().find(t), std::string::npos) << t << "\n" << err.str();
    EXPECT_EQ(err.str().find("<Nested Object>"), std::string::npos) << err.str();
  }
  platform_.AddRoute("GET", "/v4/spaces/s1", {Answer::Json(200, Space("s1", "N"))});
  platform_.AddRoute("GET", "/v4/spaces/s1/exports", {Answer::Json(200, R"({"total_count":1,"resources":[)" + failed + "]}")});
  const auto get = [&](Command& c) {
    SpacesGetCommandRunner r;
    r.utils = u.get();
    r.SpaceID = F(c, "space-id");
    r.Run(c, {});
  };
  const auto list = [&](Command& c) {
    SpacesListExportsCommandRunner r;
    r.utils = u.get();
    r.SpaceID = F(c, "space-id");
    r.Run(c, {});
  };
  struct Print {
    const char* name;
    std::function<void(Command&)> run;
    std::vector<std::string> out_has;
  } prints[] = {
      {"space get", get, {"ID:", "s1", "Name:", "N"}},
      {"export list", list, {"ID", "State", "x1", "failed", "E1"}},
  };
  for (const auto& p : prints) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(Exec({{"space-id"}}, {"--space-id", "s1"}, p.run), 0) << err.str();
    for (const auto& t : p.out_has) EXPECT_NE(out.str().find(t), std::string::npos) << t << "\n" << out.str();
    EXPECT_EQ(out.str().find("<Nested Object>"), std::string::npos) << out.str();
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing
