// The `veljob` group on the real program: the switch, the tree as help lists it, the argument
// checks (each refused before any request), activation and the pending rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cli_fixture.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/service.h"

namespace tessel::e2e {
namespace {

// Fixture for the `veljob` tests. The switch is handed to each run as an environment, not set for
// the whole process, so one test can run the program with it on and off.
class VelJob : public Cli {
 protected:
  static Env On() { return {{"TESSEL_ENABLE_VELJOB", "1"}}; }
  // Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
  // string, the same as a file nothing was written to yet.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The names under "COMMANDS:" of a help text, in order.
std::vector<std::string> ListedCommands(const std::string& help) {
  // Skips lines up to one that is exactly "COMMANDS:", then takes the first word of each line. A
  // text without that heading gives an empty list, not an error, so a caller that checks for
  // absence must first check that the list has entries.
  std::istringstream in(help);
  std::vector<std::string> names;
  bool in_list = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "COMMANDS:") {
      in_list = true;
    } else if (in_list) {
      // The blank line ends the list. Without this stop, the first words of later help sections
      // would be taken for commands.
      if (line.empty()) break;
      std::istringstream words(line);
      std::string name;
      // Extraction skips the indentation and stops at the next space, so "  list-jobs   Some text"
      // gives "list-jobs".
      words >> name;
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(VelJob, GroupExistsOnlyWhenSwitchedOn) {
  // An unset variable and one set to the empty string must both leave the group off.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Env env;
    if (value) env["TESSEL_ENABLE_VELJOB"] = *value;
    Outcome o = Run({"veljob", "list-jobs"}, env);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("unknown command \"veljob\""), std::string::npos) << o.run.err;
    const auto root = ListedCommands(Run({"--help"}, env).run.out);
    // An empty list would make the absence check below pass without proving anything.
    EXPECT_FALSE(root.empty());
    EXPECT_EQ(std::find(root.begin(), root.end(), "veljob"), root.end());
  }
  // Between velder (a help topic while it has no commands) and the groups after it.
  const auto root = ListedCommands(Run({"--help"}, On()).run.out);
  auto at = std::find(root.begin(), root.end(), "veljob");
  ASSERT_NE(at, root.end());
  // A missing "ml" makes find return end(), which is not before `at`, so this line also proves
  // that "ml" is listed.
  EXPECT_LT(std::find(root.begin(), root.end(), "ml"), at);
  EXPECT_GT(std::find(root.begin(), root.end(), "version"), at);
}

TEST_F(VelJob, HelpListsTheTableInItsOrder) {
  Outcome o = Run({"veljob", "--help"}, On());
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_TRUE(o.run.out.starts_with(
      "NAME:\n  veljob - Provides command line interface to manage your Velder\u00ae resources in Velorin Oriel.\n"))
      << o.run.out;
  std::vector<std::string> rows;
  // The expected rows come from the program's own table, so a new command needs no edit here.
  for (const auto& leaf : plugin::commands::veljob::Leaves()) rows.emplace_back(leaf.name);
  ASSERT_FALSE(rows.empty());
  // Comparing help with the table alone would accept any table. The first name, the last name and
  // one known entry pin the table itself.
  EXPECT_EQ(rows.front(), "list-active-runs");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "cleanup-jobs"), rows.end());
  EXPECT_EQ(rows.back(), "version");
  EXPECT_EQ(ListedCommands(o.run.out), rows);
  EXPECT_TRUE(o.api.empty());

  Outcome run = Run({"veljob", "run", "--help"}, On());
  ASSERT_EQ(run.run.status, 0) << run.run.err;
  // The leading line break and indentation tie the match to the start of a flag's row, and the
  // trailing space ends the type word.
  EXPECT_NE(run.run.out.find("\n  -r, --param stringArray "), std::string::npos) << run.run.out;
  EXPECT_NE(run.run.out.find("\n  -P, --project-id string "), std::string::npos);
}

// One row of the argument table. The loop picks the expectation by which texts are filled: `ran`
// wins if set, then an empty `error`, and otherwise `error` is the exact refusal expected.
struct CheckCase {
  std::string name;
  std::vector<std::string> args;
  std::string error;  // empty: the check passes, and the pending row fails when it runs
  // Whether a refusal also prints the usage text. It is compared only for rows that expect a
  // refusal; `compile` is the row that expects none.
  bool usage = true;
  // A built row: the check passes and the command runs, failing at its project under this
  // context (no such project on the platform).
  std::string ran;
};

TEST_F(VelJob, ArgumentChecks) {
  // The order of these names is part of the message, so the text must follow the order in which
  // the program lists the flags.
  const std::string scope = "project,project-id,space,space-id";
  const std::string json_file_table = "Valid value for output is 'json' or 'file' or 'table', but '{}' is specified";
  // Arguments leave out the leading "veljob", which the loop adds. The rows are aggregates, so one
  // that fills `ran` must also spell out the empty error and `true` before it.
  const CheckCase cases[] = {
      {"no scope", {"list-jobs"}, "At least one of " + scope + " must be specified"},
      {"two scopes", {"list-jobs", "--project", "a", "--space-id", "b"}, "Only one of " + scope + " must be specified"},
      {"short forms", {"list-jobs", "-p", "a", "-P", "b"}, "Only one of " + scope + " must be specified"},
      {"an empty value counts", {"list-jobs", "--project=", "--project-id", "b"}, "Only one of " + scope + " must be specified"},
      {"sets in order", {"get-job", "--project", "a", "--name", "n", "--id", "i"}, "Only one of name,id must be specified"},
      {"second set required", {"get-job", "--project", "a"}, "At least one of name,id must be specified"},
      {"shared field", {"run", "--project", "a", "--job", "j", "--name", "n"}, "Only one of job,job-id,name,id must be specified"},
      {"named flag absent", {"waitforjob", "--project", "a"}, "At least one of job,job-id,name,id must be specified"},
      {"jobrunstat has no file", {"jobrunstat", "--project", "a", "--name", "n", "--output", "file"},
       "Must specify file-name when --output set to 'file'"},
      {"waitforjob names no --job", {"waitforjob", "--project", "a", "--job", "j"}, "unknown flag: --job"},
      {"volumes sort and size", {"list-volumes", "--sort", "--sort-by-size"}, "Only one of sort,sort-by-size must be specified"},
      {"volumes time and size", {"list-volumes", "--sort-by-time", "--sort-by-size"}, "Only one of sort-by-time,sort-by-size must be specified"},
      {"volumes bare", {"list-volumes"}, "", true, "Error marshaling response"},
      {"status sort unnamed", {"list-job-status", "--project", "a", "--sort", "--sort-by-status"}, "", true,
       "Error running veljob: Finding Project"},
      {"status sorts", {"list-job-status", "--project", "a", "--sort", "--sort-by-time"}, "Only one of sort,sort-by-time,sort-by-state must be specified"},
      {"output json", {"get-env", "--project", "a", "--name", "n", "--output", "json"}, "", true, "Error running veljob: Finding Project"},
      {"output file", {"get-env", "--project", "a", "--name", "n", "--output", "file"}, "Must specify file-name when --output set to 'file'"},
      {"output file named", {"get-env", "--project", "a", "--name", "n", "--output", "file", "-f", "x.json"}, "", true,
       "Error running veljob: Finding Project"},
      {"output yaml", {"get-env", "--project", "a", "--name", "n", "--output", "yaml"}, fmt::format(fmt::runtime(json_file_table), "yaml")},
      {"output JSON", {"get-env", "--project", "a", "--name", "n", "--output", "JSON"}, fmt::format(fmt::runtime(json_file_table), "JSON")},
      {"extra arguments", {"list-remote-engines", "a", "b"}, "", true, "Failed to call to list remote engines"},
      {"optional sets", {"jobrunclean", "--project", "a"}, "", true, "Error running veljob: Finding Project"},
      {"a project is not every space", {"jobrunclean", "--project", "a", "--all-spaces"},
       "Only one of project,all-spaces must be specified"},
      {"a project id is not every space", {"jobrunclean", "--project-id", "a", "--all-spaces"},
       "Only one of project-id,all-spaces must be specified"},
      {"no usage for compile", {"compile"}, "At least one of " + scope + " must be specified", false},
      {"active runs two sorts", {"list-active-runs", "--sort-by-time", "--sort-by-state=false"}, "Only one of sort flags must be specified"},
      {"active runs table", {"list-active-runs", "--output", "table"}, "Valid value for output is 'json' or 'file', but 'table' is specified"},
      {"active runs file", {"list-active-runs", "--output", "file"}, "Must specify file-name when --output set to 'file'"},
      {"active runs json", {"list-active-runs", "--output", "json"}, "", true, "Failed to read projects"},
      {"cleanup scopes combine", {"cleanup-jobs", "--project", "a", "--space", "b"}, "", true,
       "Error running veljob: Finding Project"},
      // Built: extra words pass (no argument check), the required name does not.
      {"no check", {"create-project", "x", "y"}, "required flag(s) \"name\" not set"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"veljob"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args, On());
    // Each row ends with status 1, whether the arguments are refused or the command runs and
    // fails, so the status can't tell these apart and the error text has to.
    EXPECT_EQ(o.run.status, 1);
    // This must be tested before `error`: the rows with `ran` also have an empty `error` and would
    // otherwise be judged as pending commands.
    if (!c.ran.empty()) {
      // Only the heading of the failure is matched, from "FAILED" to the colon after `ran`. The
      // detail that follows it is left open.
      EXPECT_NE(o.run.err.find("FAILED\n" + c.ran + ":\n"), std::string::npos) << o.run.err;
      continue;
    }
    if (c.error.empty()) {
      const std::string word = c.args.front();
      EXPECT_TRUE(o.run.err.ends_with(Failure(
          "Error running veljob", "The \"" + word + "\" command is not available in this version of tessel.")))
          << o.run.err;
      continue;
    }
    // Matches the end of the text, since usage may be printed ahead of the failure.
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error executing command", c.error))) << o.run.err;
    // Both streams are joined so that the check doesn't depend on which one carries the usage
    // text.
    const bool usage = (o.run.out + o.run.err).find("\nUSAGE:\n") != std::string::npos;
    EXPECT_EQ(usage, c.usage) << o.run.out << o.run.err;
    // A refused command must not have sent a request, which shows that the check runs ahead of any
    // work on the platform.
    EXPECT_TRUE(o.api.empty());
  }
}

// `version`: the eleven component probes in order, then the pipelines health endpoint; a
// component that fails or answers with no JSON object is left out.
TEST_F(VelJob, VersionProbesEveryComponentInOrder) {
  // Each body tries one way to answer. "not json" and the array drop their lines, while "{}" is an
  // object and keeps its line with an empty version. With no service_name the label is the path
  // segment before "/version": "/data-intg/flows/version" shows as "flows" and
  // "/data_quality/v3/version" as "v3".
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"/data_intg/v3/assets/version", R"({"service_name":"VelAssets","version":"1.0.1","status":"ok"})"},
      {"/data-intg/flows/version", R"({"version":"2.1"})"},
      {"/data_intg/v3/vel_cas_lite/version", R"({"service_name":"a-name-longer-than-22-characters","version":"3"})"},
      {"/data_intg/v3/vel_codegen/version", "not json"},
      {"/data_intg/v3/dataservice/version", R"(["1.0"])"},
      {"/data_intg/v3/flows_runtime/version", R"({"service_name":"runtime\u001b[2J","version":"4\r"})"},
      {"/data_intg/v3/data_intg_flows/version", "{}"},
      {"/data_intg/v3/migration/version", R"({"service_name":"migration","version":"5"})"},
      {"/data_intg/v3/schema_libraries/version", R"({"service_name":"SchemaLibraries","version":"6"})"},
      {"/data_quality/v3/version", R"({"version":"7"})"},
  };
  for (const auto& [path, body] : answers) Route("GET", path, Answer::Json(200, body));
  // The body is a JSON object, so it is the status 500 that leaves this component out.
  Route("GET", "/data_intg/v3/rules/version", Answer::Json(500, R"({"errors":[{"message":"down"}]})"));
  Route("GET", "/apis/v1beta1/healthz", Answer::Json(200, R"({"version":"2.0.0","build":"b"})"));
  // Extra words after `version` are ignored: both forms must give the same output and the same
  // requests.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"veljob", "version"}, std::vector<std::string>{"veljob", "version", "extra", "words"}}) {
    Outcome o = Run(args, On());
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // Labels are padded to 22 characters, and a longer one is printed whole. Padding counts the
    // escaped text: "runtime\x1b[2J" shows as 14 characters and gets 8 spaces.
    EXPECT_EQ(o.run.out,
              "VelJob Plugin Version: 4.7.0\n\n"
              "Velder Components:\n"
              "\tvel-assets            : 1.0.1\n"
              "\tflows                 : 2.1\n"
              "\ta-name-longer-than-22-characters: 3\n"
              "\truntime\\x1b[2J        : 4\\r\n"
              "\tdata_intg_flows       : \n"
              "\tmigration             : 5\n"
              "\tschema_libraries      : 6\n"
              "\tv3                    : 7\n"
              "\tpipeline              : 2.0.0\n"
              "\nStatus code = 0\n");
    EXPECT_EQ(o.run.err, "");
    // Eleven probes and one health request. This is an ASSERT because the lines below index up to
    // o.api[11].
    ASSERT_EQ(o.api.size(), 12u);
    for (size_t i = 0; i < 11; ++i) {
      SCOPED_TRACE(i);
      // Compared by index, so this checks the order of the probes as well as their paths.
      EXPECT_EQ(o.api[i].target, plugin::commands::veljob::VelServices[i]);
      EXPECT_EQ(o.api[i].header("Accept"), std::optional<std::string>("application/json;charset=utf-8"));
      EXPECT_EQ(o.api[i].header("Content-Type"), std::optional<std::string>("application/json"));
      EXPECT_EQ(o.api[i].header("Upgrade-Insecure-Requests"), std::optional<std::string>("1"));
      EXPECT_EQ(o.api[i].header("Authorization"), std::optional<std::string>("Bearer " + token_));
    }
    EXPECT_EQ(o.api[11].target, "/apis/v1beta1/healthz");
    EXPECT_EQ(o.api[11].header("Accept"), std::nullopt);
  }
}

// A profile whose platform is gone: every probe fails with no answer (status 0).
TEST_F(VelJob, VersionWithNothingReachable) {
  testing::TempDir home;
  // A platform of the test's own. It must be up while the profile is set and is stopped only
  // before the `version` run, so that the stored address then refuses connections.
  fake::Platform gone;
  ASSERT_TRUE(gone.Start());
  gone.AddRoute("GET", "/diag", {Answer::Text(200, "4.6.1.0 local")});
  gone.AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"2.0"})")});
  const std::string token_file = home.path() + "/token";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the program reads it.
  std::ofstream(token_file) << token_;
  Env env = On();
  env["TESSEL_ENCRYPTION_KEY_PATH"] = home.path() + "/key";
  std::ofstream(home.path() + "/key") << "another passphrase";
  // The user is set before the profile, because the profile refers to "u" by name.
  for (const auto& args : {std::vector<std::string>{"config", "user", "set", "u", "--token-file", token_file},
                           std::vector<std::string>{"config", "profile", "set", "p", "--url", gone.http_url(), "--user", "u"}})
    ASSERT_EQ(testing::RunProgram(kTessel, args, env, home.path()).status, 0);
  const std::string url = gone.http_url();
  gone.Stop();
  testing::RunResult r = testing::RunProgram(kTessel, {"veljob", "version"}, env, home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VelJob Plugin Version: 4.7.0\n\nVelder Components:\nError calling get pipeline version  Get \"" + url +
                       "/apis/v1beta1/healthz\": dial tcp " + url.substr(7) +
                       ": connect: connection refused Error from http request\n\nStatus code = 0\n");
  EXPECT_EQ(r.err, "");
}

// A service's text in the pipelines error line is shown escaped.
TEST_F(VelJob, VersionErrorLineShowsControlCharacters) {
  // A 404 for each component leaves its line out, so the error line follows the heading directly.
  for (std::string_view path : plugin::commands::veljob::VelServices) Route("GET", std::string(path), Answer::Json(404, "{}"));
  Route("GET", "/apis/v1beta1/healthz", Answer::Text(500, "down\x1b[2J\r"));
  Outcome o = Run({"veljob", "version"}, On());
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out,
            "VelJob Plugin Version: 4.7.0\n\nVelder Components:\n"
            "Error calling get pipeline version  500: Error from http request down\\x1b[2J\\r\n\nStatus code = 0\n");
}

// The program started as a shell starts it, its standard output a pipe or a file (`out_fd`;
// kClosedOut: none open); `tick` sees the output read so far (empty for a file) until it answers true.
constexpr int kClosedOut = -2;
// What a finished run left behind. `status` is the exit code, 128 plus the signal number if a
// signal ended it (SIGKILL, 9, gives 137), or -1 if the pipes could not be made.
struct Spawned {
  std::string out, err;
  int status = -1;
};
// Forks and executes the program, then polls both pipes until each has ended, and reaps the child
// before returning. `tick` runs on the calling thread before each poll, so it sees the output of
// earlier rounds. A descriptor given as `out_fd` stays open here and is the caller's to close.
Spawned SpawnVelJob(const std::vector<std::string>& args, const Env& env, const std::string& dir, int out_fd,
                    const std::function<bool(pid_t, const std::string&)>& tick) {
  Spawned r;
  std::vector<std::string> env_text, argv_text = {kTessel};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // The child gets only `env` and these four variables, not the test's whole environment. The
  // sanitizer options pass through so that an instrumented program keeps its settings.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = ::getenv(name)) env_text.push_back(std::string(name) + "=" + v);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These arrays hold pointers into the strings above, so the strings must be complete first: a
  // later push_back could move them and leave the pointers dangling. Building both before the fork
  // also spares the child any allocation, which is not safe there when the parent has other
  // threads.
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  for (auto& a : argv_text) argv.push_back(a.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec drops the child's own copies of the pipe ends. The copies that dup2 makes at 1
  // and 2 don't carry the flag and stay open for the program.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
  const pid_t pid = ::fork();
  // An ignored signal and a blocked signal mask both survive execve, so the child resets them.
  // Otherwise the program would inherit the test process's handling of SIGPIPE and SIGTERM.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (out_fd == kClosedOut)
      ::close(1);
    else
      ::dup2(out_fd >= 0 ? out_fd : out[1], 1);
    ::dup2(err[1], 2);
    // _exit ends the child without running the test process's exit handlers or flushing its copied
    // buffers. 126 means the directory could not be entered, 127 that the program could not be
    // started.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(kTessel.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has just closed its write ends; had it kept one, the matching read end would never
  // report its end. When output goes to a file the first pipe ends early, and standard error keeps
  // the loop going until the program is done.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  bool ticked = false;
  // A run longer than 60 seconds is killed. The loop then ends by itself, as the child's pipe ends
  // close with it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!ticked) ticked = tick(pid, r.out);
    if (std::chrono::steady_clock::now() > give_up) ::kill(pid, SIGKILL);
    // The 10 ms limit lets `tick` run again even when no output arrives, which it needs when it
    // watches a file.
    if (::poll(fds, 2, 10) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A writer that has gone may raise POLLHUP alone. Reading then returns 0, which retires the
      // pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the loop ends once both are negative.
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Each line reaches a pipe or a file when it is made, not when the program ends: the reader
// sees the component line while the next probe is still held, and a SIGTERM then keeps every
// line written so far (`veljob version > f` used to leave f empty).
TEST_F(VelJob, LinesReachAPipeAsTheyAreMadeAndSurviveSIGTERM) {
  const std::string first = "VelJob Plugin Version: 4.7.0\n\nVelder Components:\n";
  const std::string both = first + "\tvel-assets            : 1.0.1\n";
  for (const bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "a file" : "a pipe");
    // Shared with the platform's handlers, which may run on after the case.
    struct Held {
      // Atomic because the platform's handlers and the test touch them from different threads.
      // `release` lets the first probe answer; `done` frees both handlers.
      std::atomic<bool> assets_asked{false}, flows_asked{false}, release{false}, done{false};
    };
    auto h = std::make_shared<Held>();
    Platform().Clear();
    Platform().AddHandler("GET", "/data_intg/v3/assets/version", [h](const fake::RecordedRequest&) {
      h->assets_asked = true;
      // The limit keeps a failing case from hanging: the handler answers after 20 seconds even if
      // nothing releases it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!h->release && !h->done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Answer::Json(200, R"({"service_name":"VelAssets","version":"1.0.1"})");
    });
    // Waits for `done` alone, which is set after the program has ended, so this probe is still
    // unanswered when the SIGTERM is sent.
    Platform().AddHandler("GET", "/data-intg/flows/version", [h](const fake::RecordedRequest&) {
      h->flows_asked = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!h->done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Answer::Json(200, "{}");
    });
    testing::TempDir dir;
    const std::string file = dir.path() + "/f";
    const int fd = to_file ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    Env env = BaseEnv();
    env["HOME"] = Home();
    env["TESSEL_ENABLE_VELJOB"] = "1";
    bool first_seen_while_held = false, second_seen_while_held = false;
    // Works in two steps. With the first probe held, the output must be exactly the heading, and
    // then that probe is released. With the second held, the output must be exactly the heading
    // and one component line, and then the signal is sent. Equality, not a prefix match, shows
    // that nothing more was written.
    Spawned r = SpawnVelJob({"veljob", "version"}, env, Home(), fd, [&](pid_t pid, const std::string& out) {
      const std::string seen = to_file ? ReadFile(file) : out;
      if (!h->release && h->assets_asked && seen == first) {
        first_seen_while_held = true;
        h->release = true;
      }
      if (h->release && h->flows_asked && seen == both) {
        second_seen_while_held = true;
        ::kill(pid, SIGTERM);
        return true;
      }
      return false;
    });
    // The child has been reaped by now; this frees a handler that is still waiting.
    h->done = true;
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(first_seen_while_held);
    EXPECT_TRUE(second_seen_while_held);
    // Status 1, not 143 (128 + 15): the program handles the signal itself and reports the
    // interruption.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(to_file ? ReadFile(file) : r.out, both);
    EXPECT_TRUE(r.err.ends_with("FAILED\nInterrupted:\nsignal: terminated\n\n")) << r.err;
  }
}

// Standard output a closed pipe (a reader that left, as `| head` leaves it): each long printer
// stops at its first lost line, the run ends with status 1 naming the lost output, and the
// work of the entries not yet printed is never asked for.
TEST_F(VelJob, LongPrintersStopWhenStandardOutputCloses) {
  constexpr int kMany = 200;
  // Left without its closing "]}", which is added where the text is served. Doubled braces are
  // literal ones in a format string.
  std::string projects = fmt::format(R"({{"total_results":{},"resources":[)", kMany);
  for (int i = 0; i < kMany; ++i)
    projects += fmt::format(R"({}{{"metadata":{{"guid":"p-{}"}},"entity":{{"name":"P {}"}}}})", i ? "," : "", i, i);
  std::string runs = fmt::format(R"({{"total_rows":{},"results":[)", kMany);
  for (int i = 0; i < kMany; ++i)
    runs += fmt::format(R"({}{{"metadata":{{"asset_id":"r-{}"}},"entity":{{"job_run":{{"job_ref":"j-1","state":"Completed"}}}}}})",
                        i ? "," : "", i);
  std::string tree = R"({"responseObject":{"directoryContents":[)";
  for (int i = 0; i < 20000; ++i) tree += fmt::format(R"({}{{"path":"file-{}","type":"file"}})", i ? "," : "", i);
  tree += "]}}";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, prefix, suffix;  // the requests of the entries, counted
    // The most matching requests allowed once the output is lost. For the pool over 200 projects
    // it is 50, which leaves room for work already under way; 0 means that none may be sent.
    size_t at_most;
    bool endless_jobs = false;  // the job listing hands out a next page for ever
  } cases[] = {
      {"active runs over a pool of scopes", {"list-active-runs"}, "POST", "/v2/asset_types/job_run/search", "", kMany / 4},
      {"a job's runs, each read", {"jobinfo", "--project-id", "p-1", "--id", "j-1"}, "GET", "/v2/assets/", "", 1},
      {"a pool pruning every job", {"prune", "--project-id", "p-1", "--keep-runs", "0"}, "GET", "/v2/jobs/", "/runs", 0},
      {"a volume's tree", {"list-volume-files", "--name", "v"}, "", "", "", 0},
      // The walk itself stops: no page is asked for after the first lost line (the scope's).
      {"a listing of endless pages", {"list-jobs", "-P", "p-1"}, "GET", "/v2/jobs", "", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform().Clear();
    // The first page holds all the projects, and any other `skip` gets an empty page, so the
    // project listing ends.
    Platform().AddHandler("GET", "/v2/projects", [&](const fake::RecordedRequest& q) {
      return Answer::Json(200, q.QueryParam("skip").value_or("0") == "0" ? projects + "]}"
                                                                          : R"({"total_results":200,"resources":[]})");
    });
    Route("GET", "/v2/projects/{id}", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"P 1"}})"));
    Route("POST", "/v2/asset_types/job_run/search", Answer::Json(400, R"({"errors":[{"message":"refused"}]})"));
    if (c.endless_jobs) {
      Platform().AddHandler("GET", "/v2/jobs", [](const fake::RecordedRequest& q) {
        const std::string next = q.QueryParam("next").value_or("");
        // Takes the number from the first digit on: both `3` and `{"start":"3"}` give page 3. No
        // `next` at all means page 0.
        const int page = next.empty() ? 0 : std::stoi(next.substr(next.find_first_of("0123456789")));
        std::string jobs = R"({"total_rows":100000,"results":[)";
        for (int i = 0; i < 200; ++i)
          jobs += fmt::format(R"({}{{"metadata":{{"asset_id":"j-{}-{}","name":"job {} {}"}},"entity":{{"job":{{}}}}}})",
                              i ? "," : "", page, i, page, i);
        // Page 0 points to 1, page 1 to 2 and so on without end, so only the program's own stop
        // can finish this walk.
        return Answer::Json(200, jobs + fmt::format(R"(],"next":{{"start":"{}"}}}})", page + 1));
      });
    } else {
      Route("GET", "/v2/jobs", Answer::Json(200, runs + "]}"));
    }
    Route("GET", "/v2/jobs/{job}", Answer::Json(200, R"({"metadata":{"asset_id":"j-1","name":"J"},"entity":{"job":{}}})"));
    Route("GET", "/v2/jobs/{job}/runs", Answer::Json(200, runs + "]}"));
    Route("GET", "/v2/assets/{id}", Answer::Json(200, R"({"metadata":{"asset_id":"r-1"}})"));
    Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}", Answer::Json(200, tree));
    int out[2];
    // The read end is closed before the program starts, so its first write already fails and the
    // outcome doesn't depend on timing.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    Env env = BaseEnv();
    env["HOME"] = Home();
    env["TESSEL_ENABLE_VELJOB"] = "1";
    std::vector<std::string> args = {"veljob"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The child starts with SIGPIPE at its default, which would kill it at the first write. Ending
    // with status 1 and a message shows that the program deals with the signal itself.
    Spawned r = SpawnVelJob(args, env, Home(), out[1], [](pid_t, const std::string&) { return true; });
    ::close(out[1]);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("write /dev/stdout: broken pipe\n")) << r.err;
    EXPECT_EQ(r.err.find("USAGE"), std::string::npos) << r.err;
    // Counts the recorded requests that match the method, prefix and suffix. An empty prefix
    // counts nothing, as for the volume's tree.
    size_t asked = 0;
    for (const auto& q : Platform().Requests())
      asked += !c.prefix.empty() && q.method == c.method && q.path.starts_with(c.prefix) && q.path.ends_with(c.suffix);
    EXPECT_LE(asked, c.at_most);
    // The pool did start: the first line was lost, not the command refused.
    if (c.at_most > 1) { EXPECT_GT(asked, 0u); }
  }
}

// A lost standard output fails the run and is told once on standard error, whether the command
// ended well or failed (the failure's own lines went to the lost output too); a working output
// is as before.
TEST_F(VelJob, ALostOutputIsToldOnceHoweverTheRunEnded) {
  Env env = BaseEnv();
  env["HOME"] = Home();
  env["TESSEL_ENABLE_VELJOB"] = "1";
  struct Output {
    std::string name;
    int fd;            // -1: a pipe read to its end
    std::string told;  // standard error's whole text
  };
  // Each write to /dev/full fails with "no space left on device". One descriptor serves both runs
  // and is closed after the loops.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Output outputs[] = {
      {"a pipe", -1, ""},
      {"closed", kClosedOut, "write /dev/stdout: bad file descriptor\n"},
      {"/dev/full", full, "write /dev/stdout: no space left on device\n"},
  };
  // Inside this test the name Run means this struct and hides the fixture's Run().
  struct Run {
    std::string name;
    bool listed;        // the listing holds Target
    std::string lines;  // on a working output
    int status;         // on a working output
  } runs[] = {
      {"deleted", true, "Deleted Flow:  Target", 0},
      {"not found", false, "Failed to find Flow:  Target", 1},
  };
  for (const Run& run : runs)
    for (const Output& o : outputs) {
      SCOPED_TRACE(run.name + ", " + o.name);
      Platform().Clear();
      Route("GET", "/data_intg/v3/data_intg_flows",
            Answer::Json(200, run.listed ? R"({"data_flows":[{"metadata":{"asset_id":"f-1","name":"Target"}}]})"
                                         : R"({"data_flows":[]})"));
      Route("DELETE", "/data_intg/v3/data_intg_flows", Answer::Text(204, ""));
      Route("GET", "/v2/projects/{id}", Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"P 1"}})"));
      Spawned r = SpawnVelJob({"veljob", "delete-flow", "--project-id", "p-1", "--name", "Target"}, env, Home(), o.fd,
                              [](pid_t, const std::string&) { return true; });
      // On a working pipe the run keeps its own status. A lost output turns the successful delete
      // from 0 to 1, while the failed one stays at 1.
      EXPECT_EQ(r.status, o.fd == -1 ? run.status : 1) << r.err;
      // Compared whole, so a message told twice would fail. On the pipe it must be empty even for
      // "not found", whose failure text goes to standard output.
      EXPECT_EQ(r.err, o.told);
      if (o.fd == -1) { EXPECT_NE(r.out.find(run.lines), std::string::npos) << r.out; }
    }
  ::close(full);
}

TEST_F(VelJob, EmptyConfigurationIsNotConfigured) {
  // A fresh home holds no configuration. `list-volumes` needs no scope flag, so no argument check
  // stops it before the service is activated.
  testing::TempDir home;
  testing::RunResult r = testing::RunProgram(kTessel, {"veljob", "list-volumes"}, On(), home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Failure("Error activating halden_studio service",
                           "Not configured. Use commands \"config user set\" and \"config profile set\" to define "
                           "configuration."));
}

}  // namespace
}  // namespace tessel::e2e
