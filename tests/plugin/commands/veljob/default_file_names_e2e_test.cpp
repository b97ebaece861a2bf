// Default file names made from service text (a job's or an asset's id, nothing at all) on the
// real program against the local platform: one plain name in the working folder, or the command
// fails before it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakeplatform/generic_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

class VelJobDefaultFileNames : public VelJobAssetWorkspace {};

TEST_F(VelJobDefaultFileNames, AreOnePlainName) {
  const std::string parent = fs::path(Home()).parent_path().string();
  Route("GET", "/v2/jobs",
        Answer::Json(200, R"({"total_rows":1,"results":[{"metadata":{"asset_id":"../evil-runs","name":"Load",)"
                          R"("asset_type":"job"},"entity":{"job":{}}}]})"));
  Platform().AddHandler("GET", "/v2/jobs/{job_id}/runs",
                        [](const fake::RecordedRequest&) { return Answer::Json(200, R"({"total_rows":0,"results":[]})"); });
  Route("GET", "/data_intg/v3/assets/velder_settings",
        Answer::Json(200, R"({"metadata":{"asset_id":"set-1"},"entity":{"project":{}}})"));
  Add({.id = Home() + "/abs-export", .name = "abs", .type = "data_intg_data_set", .export_bytes = "PK"});
  Add({.id = "../evil-ds", .name = "up", .type = "data_intg_data_set", .export_bytes = "PK"});
  Add({.id = "bell\a\x1b[2J", .name = "bell", .type = "data_intg_data_set", .export_bytes = "PK"});
  struct Case {
    std::vector<std::string> args;
    std::string unwanted;  // the file the service's text would have named
  };
  const Case cases[] = {
      {{"list-jobruns", "-P", "p-1", "-n", "Load", "--output", "file", "--file-name", ""}, parent + "/evil-runs.json"},
      {{"export-asset", "-P", "p-1", "-n", "abs", "-t", "data_intg_data_set", "-f", ""}, Home() + "/abs-export.zip"},
      {{"download-dataset", "-P", "p-1", "-n", "up", "-f", ""}, parent + "/evil-ds.zip"},
      {{"download-dataset", "-P", "p-1", "-n", "bell", "-f", ""}, Home() + "/bell\a\x1b[2J.zip"},
      {{"get-vel-settings", "-P", "p-1", "--output", "file", "--file-name", ""}, Home() + "/.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(What(c.args));
    Outcome o = VelJob(c.args);
    EXPECT_EQ(o.run.status, 1) << o.run.out;
    EXPECT_NE(o.run.err.find("names no file to write"), std::string::npos) << o.run.err;
    EXPECT_FALSE(fs::exists(c.unwanted));
    fs::remove(c.unwanted);
  }
}

}  // namespace
}  // namespace tessel::e2e
