// What every command group inherits from the runners, on the real program: a generated group
// (project, space) and the legacy runners that the space commands borrow on release 3.0.1.
// Three profiles on one local platform: "p1" (a later release), "old" (release 3.0.1, below
// the path /old) and "nourl" (its studio services configured without a URL).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/cli_fixture.h"
#include "e2e/command_cases.h"

namespace tessel::e2e {
namespace {

// A named pipe written once: a second reader would wait for a writer for ever.
class OncePipe {
 public:
  OncePipe(std::string path, std::string text) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!ok_) return;
    writer_ = std::thread([this, text = std::move(text)] {
      int fd = ::open(path_.c_str(), O_WRONLY);  // waits for the first reader
      if (fd < 0) return;
      for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~OncePipe() {
    if (writer_.joinable()) {
      // A writer still waiting for its reader (the program never read): give it one.
      int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      writer_.join();
      if (fd >= 0) ::close(fd);
    }
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // Lets a reader that waits for a second writer go on (it reads nothing).
  void Release() const {
    int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string path_;
  bool ok_ = false;
  std::thread writer_;
};

class Mends : public Cli {
 public:
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    Route("GET", "/old/diag", Answer::Text(200, "3.0.1.0 local"));
    Route("GET", "/old/v2/spaces/heartbeat", Answer::Json(200, R"({"version":"2.0"})"));
    Route("POST", "/old/oriel-api/v1/authorize", Answer::Json(200, R"({"token":")" + token_ + "\"}"));
    for (const auto& args :
         {std::vector<std::string>{"config", "profile", "set", "old", "--url", Url() + "/old", "--user", "u1"},
          std::vector<std::string>{"config", "profile", "set", "nourl", "--url", Url(), "--user", "u1",
                                   "--halden-studio-url", "/"}}) {
      testing::RunResult r = testing::RunProgram(kTessel, args, BaseEnv(), Home());
      ASSERT_EQ(r.status, 0) << What(args) << "\n" << r.err;
    }
  }

 protected:
  // The service requests of the last run: no login and no release probes.
  static std::vector<fake::RecordedRequest> ServiceRequests() {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : Platform().Requests()) {
      if (r.path.ends_with("/authorize") || r.path.ends_with("/diag") || r.path.ends_with("/heartbeat")) continue;
      out.push_back(std::move(r));
    }
    return out;
  }
};

struct MendCase {
  std::string name;
  std::string profile;
  std::vector<std::string> args;  // "@PIPE" stands for the named pipe holding `pipe`
  int status;
  std::optional<std::string> out;  // absent: not compared
  std::string err;
  std::vector<std::string> sent;  // "METHOD target" of the service requests
  std::string pipe = {};
};

TEST_F(Mends, EveryGroupInheritsThem) {
  // Two pages each: the generated space list and the legacy member list.
  Platform().AddHandler("GET", "/v2/spaces", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("start").value_or("").empty())
      return Answer::Json(200, R"({"next":{"href":"/v2/spaces?start=t2"},"resources":[)" + answers::kSpace1 + "]}");
    return Answer::Json(200, R"({"resources":[)" + answers::Space2("active") + "]}");
  });
  Platform().AddHandler("GET", "/old/v4/spaces/s-1/members", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("start").value_or("").empty())
      return Answer::Json(200, R"({"next":{"href":"/old/v4/spaces/s-1/members?start=m2"},"resources":[)"
                               R"({"entity":{"identity":"a","identity_type":"user","role":"admin"}}]})");
    return Answer::Json(200, R"({"resources":[{"entity":{"identity":"b","identity_type":"user","role":"viewer"}}]})");
  });
  Route("PATCH", "/v2/projects/p-1/members", Answer::Json(200, answers::kProjectMembers));
  Route("PATCH", "/old/v4/spaces/s-1",
        Answer::Json(200, R"({"metadata":{"id":"s-1","created_at":"2020-12-01T10:00:00.000Z"},"entity":{"name":"N"}})"));

  const std::string no_url = "Service API endpoint must be set.\nSet it using the PROJECT_URL environment variable.\n";
  const std::vector<std::string> spaces_one = {"GET /v2/spaces?start="};
  const std::vector<std::string> spaces_all = {"GET /v2/spaces", "GET /v2/spaces?start=t2"};
  const std::vector<std::string> members_one = {"GET /old/v4/spaces/s-1/members?start="};
  const std::vector<std::string> members_all = {"GET /old/v4/spaces/s-1/members",
                                                "GET /old/v4/spaces/s-1/members?start=m2"};
  const std::vector<std::string> space_list = {"space", "list", "--output", "json"};
  const std::vector<std::string> member_list = {"space", "member", "list", "--space-id", "s-1", "--output", "json"};
  auto with = [](std::vector<std::string> a, std::string extra) {
    a.push_back(std::move(extra));
    return a;
  };
  const MendCase cases[] = {
      {"no URL: a failure report", "nourl", {"project", "get", "-i", "p-1"}, 1, "", "FAILED\n" + no_url + "\n", {}},
      {"no URL: shown under --quiet too", "nourl", {"project", "get", "-i", "p-1", "--quiet"}, 1, "", no_url, {}},

      {"generated: one page without --all-pages", "p1", space_list, 0, std::nullopt, "", spaces_one},
      {"generated: --all-pages", "p1", with(space_list, "--all-pages"), 0, std::nullopt, "", spaces_all},
      {"generated: --all-pages=true", "p1", with(space_list, "--all-pages=true"), 0, std::nullopt, "", spaces_all},
      {"generated: --all-pages=false fetches one page", "p1", with(space_list, "--all-pages=false"), 0, std::nullopt, "",
       spaces_one},
      {"legacy: one page without --all-pages", "old", member_list, 0, std::nullopt, "", members_one},
      {"legacy: --all-pages", "old", with(member_list, "--all-pages"), 0, std::nullopt, "", members_all},
      {"legacy: --all-pages=true", "old", with(member_list, "--all-pages=true"), 0, std::nullopt, "", members_all},
      {"legacy: --all-pages=false fetches one page", "old", with(member_list, "--all-pages=false"), 0, std::nullopt, "",
       members_one},

      // The pipe is read once; the key check looks at what was decoded, so its paths hold list indexes.
      {"generated: a JSON flag from a pipe, read once", "p1",
       {"project", "member", "update", "-i", "p-1", "--members", "@PIPE", "--output", "json"}, 0,
       expected::kProjectMembersJson, "There is at least one unsupported field in JSON flag 'members': '0.nick'\n",
       {"PATCH /v2/projects/p-1/members"}, R"([{"user_name":"bob","role":"editor","nick":"b"}])"},
      {"legacy: a JSON flag from a pipe, read once", "old",
       {"space", "update", "--space-id", "s-1", "--json-patch", "@PIPE", "--output", "json", "-j", "metadata.id"}, 0,
       "\"s-1\"\n", "There is at least one unsupported field in JSON flag 'json-patch': '0.x'\n",
       {"PATCH /old/v4/spaces/s-1"}, R"([{"op":"add","path":"/name","value":"N","x":1}])"},
  };
  for (const MendCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + What(c.args));
    std::vector<std::string> args = c.args;
    std::optional<OncePipe> pipe;
    if (!c.pipe.empty()) {
      const std::string path = Home() + "/value.pipe";
      pipe.emplace(path, c.pipe);
      ASSERT_TRUE(pipe->ok());
      for (auto& a : args)
        if (a == "@PIPE") a = "@" + path;
    }
    auto run = std::async(std::launch::async, [&] { return Run(args, {{"ORIEL_PROFILE", c.profile}}); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the run waits: a second read of the pipe";
      if (pipe) pipe->Release();
    }
    Outcome o = run.get();
    EXPECT_EQ(o.run.status, c.status);
    if (c.out) {
      EXPECT_EQ(o.run.out, *c.out);
    }
    EXPECT_EQ(o.run.err, c.err);
    std::vector<std::string> sent;
    for (const auto& r : ServiceRequests()) sent.push_back(r.method + " " + r.target);
    EXPECT_EQ(sent, c.sent);
  }
}

}  // namespace
}  // namespace tessel::e2e
