// The content of machine-learning functions and models through the legacy runners, each run
// by a small command filled as its borrowing command fills it: the request on the wire, the
// archive written to the output file whole or not at all, the upload streamed from its file.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin/commands/legacy_spaces/fixture.h"

namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing {
namespace {

using fake::Answer;
using lib::cli::Command;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LegacyContent : public Legacy {
 protected:
  void SetUp() override {
    Legacy::SetUp();
    file_ = home_.File("content.tar.gz");
  }
  // The commands that borrow the runners, as their pre-runs fill them.
  std::function<void(Command&)> ModelDownload() {
    return [this](Command& c) {
      ListModelContentCommandRunner r;
      r.utils = u.get();
      r.ModelID = F(c, "model-id"), r.SpaceID = F(c, "space-id"), r.ProjectID = F(c, "project-id");
      r.Rev = F(c, "rev"), r.Format = F(c, "format");
      r.OutputFilename = file_;
      r.Run(c, {});
    };
  }
  std::function<void(Command&)> FunctionDownload() {
    return [this](Command& c) {
      ListFunctionContentCommandRunner r;
      r.utils = u.get();
      r.FunctionID = F(c, "function-id"), r.SpaceID = F(c, "space-id"), r.ProjectID = F(c, "project-id");
      r.Rev = F(c, "rev");
      r.OutputFilename = file_;
      r.Run(c, {});
    };
  }
  // The upload's pre-run adds upload-content and sets it to the path given in --upload-code.
  std::function<void(Command&)> FunctionUpload() {
    return [this](Command& c) {
      UploadFunctionContentCommandRunner r;
      r.utils = u.get();
      r.FunctionID = F(c, "function-id"), r.SpaceID = F(c, "space-id"), r.ProjectID = F(c, "project-id");
      r.UploadContent = F(c, "upload-code");
      if (!r.UploadContent.empty()) {
        ASSERT_TRUE(c.SetFlag("upload-content", r.UploadContent));
      }
      r.Run(c, {});
    };
  }
  // No file and no temporary file beside it.
  void ExpectNoFile() {
    EXPECT_FALSE(std::filesystem::exists(file_));
    for (const auto& entry : std::filesystem::directory_iterator(home_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("content.tar.gz")) << entry.path();
  }
  std::string file_;
};

const Flags kModelFlags = {{"model-id", "space-id", "project-id", "rev", "format"}};
const Flags kFunctionFlags = {{"function-id", "space-id", "project-id", "rev"}};
const Flags kUploadFlags = {{"function-id", "space-id", "project-id", "upload-code", "upload-content"}};

TEST_F(LegacyContent, DownloadsStreamedToTheFile) {
  const std::string archive = std::string("\x1f\x8b\x08\x00", 4) + std::string(300000, 'z');
  Answer chunked{200, {{"Content-Type", "application/gzip"}}, ""};
  chunked.chunked = {{archive.substr(0, 100000)}, {archive.substr(100000)}};
  platform_.AddRoute("GET", "/v4/models/{id}/content", {chunked});
  platform_.AddRoute("GET", "/v4/functions/{id}/content", {chunked});
  struct Case {
    const char* name;
    Flags flags;
    std::vector<std::string> args;
    std::function<void(Command&)> run;
    std::string sent;
  } cases[] = {
      {"model, every query flag and the version", kModelFlags,
       {"--model-id", "m1", "--space-id", "s1", "--project-id", "p1", "--rev", "2", "--format", "native", "--version",
        "2020-12-01"},
       ModelDownload(), "GET /v4/models/m1/content?format=native&project_id=p1&rev=2&space_id=s1&version=2020-12-01"},
      // Flags left out stay out of the query; a given empty format is sent empty.
      {"model, a given empty format", kModelFlags, {"--model-id", "m1", "--format", ""}, ModelDownload(),
       "GET /v4/models/m1/content?format="},
      {"function", kFunctionFlags, {"--function-id", "f1", "--space-id", "s1", "--rev", "3"}, FunctionDownload(),
       "GET /v4/functions/f1/content?rev=3&space_id=s1"},
      {"function in a project", kFunctionFlags, {"--function-id", "f/1", "--project-id", "p1"}, FunctionDownload(),
       "GET /v4/functions/f%2F1/content?project_id=p1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    ASSERT_EQ(Exec(c.flags, c.args, c.run), 0) << err.str();
    ASSERT_EQ(Sent(), std::vector<std::string>{c.sent});
    const auto r = platform_.Requests().back();
    EXPECT_EQ(r.header("Accept"), std::optional<std::string>("application/gzip"));
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>(""));
    EXPECT_TRUE(r.header("X-Original-User-Agent")->starts_with("tessel/"));
    EXPECT_EQ(out.str(), fmt::format("...\nOK\nOutput written to {}\n", file_));
    EXPECT_TRUE(Read(file_) == archive) << "the file holds " << Read(file_).size() << " bytes";
  }
}

TEST_F(LegacyContent, UploadStreamsTheFile) {
  platform_.AddRoute("PUT", "/v4/functions/f1/content", {Answer{204, {}, ""}});
  const std::string code = std::string("\x1f\x8b\x08\x00", 4) + std::string(200000, 'c');
  const std::string path = home_.File("code.tar.gz");
  std::ofstream(path, std::ios::binary) << code;
  ASSERT_EQ(Exec(kUploadFlags, {"--function-id", "f1", "--space-id", "s1", "--upload-code", path, "--version", "2021-04-30"},
                 FunctionUpload()),
            0)
      << err.str();
  ASSERT_EQ(Sent(), std::vector<std::string>{"PUT /v4/functions/f1/content?space_id=s1&version=2021-04-30"});
  const auto r = platform_.Requests().back();
  EXPECT_TRUE(r.body == code) << "the body holds " << r.body.size() << " bytes";
  EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/gzip"));
  EXPECT_EQ(r.header("Accept"), std::nullopt);
  EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));  // streamed, not read whole first
  EXPECT_EQ(out.str(), "...\nOK\n");

  // A file that cannot be opened ends the command before any request.
  EXPECT_EQ(Exec(kUploadFlags, {"--function-id", "f1", "--upload-code", home_.File("absent.tar.gz")}, FunctionUpload()), 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(err.str().find(fmt::format("Error opening file '{}'", home_.File("absent.tar.gz"))), std::string::npos)
      << err.str();
  // Without an archive the operation refuses the options; nothing is sent.
  EXPECT_EQ(Exec(kUploadFlags, {"--function-id", "f1"}, FunctionUpload()), 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(err.str().find("UploadContent"), std::string::npos) << err.str();
}

TEST_F(LegacyContent, FailedDownloadsLeaveNoFile) {
  platform_.AddRoute("GET", "/v4/models/gone/content",
                     {Answer::Json(404, R"({"errors":[{"code":"not_found","message":"Model 'gone' was not found."}],)"
                                        R"("trace":"t-1"})")});
  Answer cut{200, {{"Content-Type", "application/gzip"}, {"Content-Length", "100000"}}, std::string(50000, 'x')};
  cut.close_mid_body = true;
  platform_.AddRoute("GET", "/v4/functions/cut/content", {cut});

  EXPECT_EQ(Exec(kModelFlags, {"--model-id", "gone", "--space-id", "s1"}, ModelDownload()), 1);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_NE(err.str().find("Model 'gone' was not found."), std::string::npos) << err.str();
  EXPECT_EQ(out.str().find("Output written"), std::string::npos) << out.str();
  ExpectNoFile();

  EXPECT_EQ(Exec(kFunctionFlags, {"--function-id", "cut", "--space-id", "s1"}, FunctionDownload()), 1);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(out.str().find("Output written"), std::string::npos) << out.str();
  ExpectNoFile();
}

}  // namespace
}  // namespace tessel::plugin::commands::haldenmachinelearningorielv4::testing
