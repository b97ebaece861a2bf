// Where a download meets the system, on the real program: the targets it writes (a file, a
// link, a pipe, a device, a socket, a missing folder) whole or cut short, the signals that stop
// it, and a standard output that goes away or was never open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/cli_fixture.h"
#include "fakeplatform/asset_files.h"
#include "fakeplatform/test_env.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBody = [] {
  std::string s(200000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}();

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// How standard output is given to the program.
// kSlow: a pipe made non-blocking, whose reader starts once the pipe is full (the program met a
// write that would wait) and then reads small pieces with pauses.
enum class Stdout { kPipe, kHeadTen, kClosed, kSlow };

struct Spawn {
  Stdout out = Stdout::kPipe;
  int also_at = -1;  // standard output's pipe at this descriptor too (`3>&1`)
  // Called while the program runs until it answers true (a signal sent, say).
  std::function<bool(pid_t)> tick;
  testing::Env env;  // besides the run's own
};

class Boundaries : public Cli {
 public:
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    store_ = new fake::AssetFilesStore();
    store_->Install(Platform());
    Platform().AddHandler("GET", "/v2/projects/{id}", [](const fake::RecordedRequest& r) {
      return Answer::Json(200, R"({"metadata":{"guid":")" + r.path_params.at("id") + R"("},"entity":{"name":"n"}})");
    });
    store_->Put("project_id=P", "ok.bin", kBody);
    store_->Put("project_id=P", "cut.bin", kBody);
    Route("GET", "/v2/asset_files/cut.bin",
          Answer{.status = 200, .headers = {{"Content-Length", std::to_string(kBody.size())}}, .body = kBody,
                 .close_mid_body = true});
    // Bytes now and then, for a signal to come in the middle.
    store_->Put("project_id=P", "slow.bin", kBody);
    std::vector<fake::Chunk> chunks = {{kBody.substr(0, 1000), 0}};
    for (int i = 0; i < 40; ++i) chunks.push_back({kBody.substr(1000 + i * 1000, 1000), 250});
    Route("GET", "/v2/asset_files/slow.bin", Answer{.status = 200, .chunked = std::move(chunks)});
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
    Cli::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    dir_ = Home() + "/t-" + std::to_string(++counter_);
    fs::create_directories(dir_);
  }

  static std::vector<std::string> Download(const std::string& name, const std::string& out) {
    return {"asset", "file", "download", "--path", name, "--project-id", "P", "--output-file", out};
  }

  // The program with standard output as asked; the environment as Run gives it.
  static testing::RunResult RunSpawned(const std::vector<std::string>& args, const Spawn& how) {
    Platform().Clear();
    testing::Env env = {{"HOME", Home()}, {"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = ::getenv(name)) env[name] = v;
    for (const auto& [k, v] : BaseEnv()) env[k] = v;
    for (const auto& [k, v] : how.env) env[k] = v;
    std::vector<std::string> env_text, argv_text = {kTessel};
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    for (auto& a : argv_text) argv.push_back(a.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    testing::RunResult r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    // The flag is the pipe end's, so the program's standard output is non-blocking too.
    if (how.out == Stdout::kSlow && ::fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) return r;
    const long capacity = ::fcntl(out[0], F_GETPIPE_SZ);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // As a shell starts it: the test's server ignores SIGPIPE, which a child would inherit.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(::open("/dev/null", O_RDONLY), 0);
      if (how.out == Stdout::kClosed) {
        ::close(1);
      } else {
        ::dup2(out[1], 1);
        if (how.also_at > 2) ::dup2(out[1], how.also_at);
      }
      ::dup2(err[1], 2);
      if (::chdir(Home().c_str()) != 0) ::_exit(126);
      ::execve(kTessel.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (how.out == Stdout::kClosed) {
      ::close(out[0]);
      fds[0].fd = -1;
    }
    std::string* sinks[2] = {&r.out, &r.err};
    bool ticked = !how.tick;
    bool reading = how.out != Stdout::kSlow;
    char buf[4096];
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (!ticked) ticked = how.tick(pid);
      if (Clock::now() > give_up) ::kill(pid, SIGKILL);  // a hung program fails the case, not the suite
      if (!reading) {
        int queued = 0;
        siginfo_t ended{};
        const bool full = ::ioctl(out[0], FIONREAD, &queued) == 0 && queued >= capacity;
        reading = full || (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           ended.si_pid == pid);
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        if (i == 0 && !reading) continue;
        if (i == 0 && how.out == Stdout::kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // `| head -c 10`: ten bytes read, then the reader is gone.
        const size_t want = i == 0 && how.out == Stdout::kHeadTen ? 10 - r.out.size() : sizeof buf;
        const ssize_t n = ::read(fds[i].fd, buf, std::min(want, sizeof buf));
        if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
        if (n <= 0 || (i == 0 && how.out == Stdout::kHeadTen && r.out.size() >= 10)) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::string dir_;
  inline static int counter_ = 0;
  inline static fake::AssetFilesStore* store_ = nullptr;
};

// Reads what a FIFO or a socket gets, in the background. Stop ends the wait of a reader that
// never saw a writer, also when the pipe or socket was replaced by a file meanwhile.
class Listener {
 public:
  static std::unique_ptr<Listener> Fifo(const std::string& path) {
    auto l = std::make_unique<Listener>();
    l->keep_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);  // the pipe itself, whatever takes its name
    l->thread_ = std::thread([p = l.get(), path] {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
      p->Drain(fd);
    });
    return l;
  }
  static std::unique_ptr<Listener> Socket(const std::string& path) {
    auto l = std::make_unique<Listener>();
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0) return nullptr;
    l->thread_ = std::thread([p = l.get(), s] {
      pollfd pfd{s, POLLIN, 0};
      while (!p->stop_ && ::poll(&pfd, 1, 20) == 0) {
      }
      if (!p->stop_) p->Drain(::accept4(s, nullptr, nullptr, SOCK_CLOEXEC));
      ::close(s);
    });
    return l;
  }
  ~Listener() { Stop(); }
  // What was read, once the writer is done.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      if (!started_ && keep_ >= 0) {
        // Nobody wrote: a writer of our own lets the reader through to the end.
        const int w = ::open(fmt::format("/proc/self/fd/{}", keep_).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
      }
      thread_.join();
    }
    if (keep_ >= 0) ::close(keep_);
    keep_ = -1;
    return got_;
  }

 private:
  void Drain(int fd) {
    started_ = true;
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) got_.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
  }
  int keep_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::string got_;
  std::thread thread_;
};

TEST_F(Boundaries, DownloadTargetsWholeOrCutShort) {
  struct Target {
    std::string name;
    // Makes the target in the folder; the path to give, or empty when it cannot be made here.
    std::function<std::string(const std::string& dir)> make;
  };
  const Target targets[] = {
      {"regular 0640", [](const std::string& d) {
         std::ofstream(d + "/t") << "old";
         ::chmod((d + "/t").c_str(), 0640);
         return d + "/t";
       }},
      {"regular 0600", [](const std::string& d) {
         std::ofstream(d + "/t") << "old";
         ::chmod((d + "/t").c_str(), 0600);
         return d + "/t";
       }},
      {"hard-linked", [](const std::string& d) {
         std::ofstream(d + "/t") << "old";
         ::chmod((d + "/t").c_str(), 0640);
         return ::link((d + "/t").c_str(), (d + "/other").c_str()) == 0 ? d + "/t" : "";
       }},
      {"another user's", [](const std::string& d) {
         // Only the superuser can give a file to another user.
         std::ofstream(d + "/t") << "old";
         ::chmod((d + "/t").c_str(), 0666);
         return ::geteuid() == 0 && ::chown((d + "/t").c_str(), 65534, 65534) == 0 ? d + "/t" : "";
       }},
      {"symlink", [](const std::string& d) {
         std::ofstream(d + "/real") << "old";
         fs::create_symlink("real", d + "/t");
         return d + "/t";
       }},
      {"fifo", [](const std::string& d) { return ::mkfifo((d + "/t").c_str(), 0600) == 0 ? d + "/t" : ""; }},
      {"character device", [](const std::string& d) {
         // A node of the null device of our own where allowed (root), else the system's one.
         if (::mknod((d + "/t").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return d + "/t";
         return ::geteuid() != 0 ? std::string("/dev/null") : std::string();
       }},
      {"socket", [](const std::string& d) { return d + "/t"; }},
      {"missing folder", [](const std::string& d) { return d + "/new/sub/t"; }},
  };
  for (const Target& t : targets) {
    for (const bool cut : {false, true}) {
      SetUp();
      SCOPED_TRACE(t.name + (cut ? ", cut short" : ", whole"));
      const std::string path = t.make(dir_);
      if (path.empty()) continue;
      std::unique_ptr<Listener> listener;
      if (t.name == "fifo") listener = Listener::Fifo(path);
      if (t.name == "socket") listener = Listener::Socket(path);
      const std::set<std::string> before = Entries(dir_);

      Outcome o = Run(Download(cut ? "cut.bin" : "ok.bin", path));
      const std::string got = listener ? listener->Stop() : "";
      if (cut) {
        EXPECT_EQ(o.run.status, 1);
        EXPECT_TRUE(o.run.err.starts_with("FAILED\nError writing response to '" + path + "':\n")) << o.run.err;
      } else {
        EXPECT_EQ(o.run.status, 0) << o.run.err;
        EXPECT_EQ(o.run.out, "...\nOK\nOutput written to " + path + "\n");
      }
      // What is there now: no temporary file, each kind of target as it was.
      if (t.name == "missing folder") {
        EXPECT_EQ(Entries(dir_ + "/new/sub"), cut ? std::set<std::string>{} : std::set<std::string>{"t"});
        if (!cut) { EXPECT_TRUE(ReadAll(path) == kBody); }
        continue;
      }
      EXPECT_EQ(Entries(dir_), before);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      if (t.name.starts_with("regular")) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(ReadAll(path) == (cut ? "old" : kBody)) << ReadAll(path).size() << " bytes";
        EXPECT_EQ(st.st_mode & 0777, t.name == "regular 0600" ? 0600u : 0640u);
      } else if (t.name == "hard-linked" || t.name == "another user's") {
        // Written into, not replaced: the other link sees the bytes, the owner stays.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(ReadAll(path) == (cut ? "old" : kBody)) << ReadAll(path).size() << " bytes";
        if (t.name == "hard-linked") {
          EXPECT_EQ(st.st_nlink, 2u);
          EXPECT_TRUE(ReadAll(dir_ + "/other") == ReadAll(path));
        } else {
          EXPECT_EQ(st.st_uid, 65534u);
          EXPECT_EQ(st.st_mode & 0777, 0666u);
        }
      } else if (t.name == "symlink") {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_TRUE(ReadAll(dir_ + "/real") == (cut ? "old" : kBody)) << ReadAll(dir_ + "/real").size() << " bytes";
      } else if (t.name == "fifo" || t.name == "socket") {
        EXPECT_TRUE(t.name == "fifo" ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode));
        // Written straight into: the reader has the bytes that came.
        if (cut) {
          EXPECT_LT(got.size(), kBody.size());
          EXPECT_TRUE(got == kBody.substr(0, got.size()));
        } else {
          EXPECT_TRUE(got == kBody) << got.size() << " bytes";
        }
      } else {
        EXPECT_TRUE(S_ISCHR(st.st_mode));
      }
    }
  }
}

// A download onto a mount point (a single file a container was handed), which no rename can
// replace, is copied into once whole: what was mounted holds the body, and a download cut short
// leaves it as it was.
TEST_F(Boundaries, AMountedDownloadTargetIsWrittenInto) {
  const std::string target = dir_ + "/target.bin", handed_in = dir_ + "/handed-in";
  std::ofstream(target) << "under the mount";
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "whole");
    std::ofstream(handed_in) << "old";
    testing::RunResult r = testing::RunProgram(kTessel, Download(cut ? "cut.bin" : "ok.bin", target), BaseEnv(), Home(),
                                               {.binds = {{handed_in, target}}});
    if (r.status == fake::kNoNamespace) GTEST_SKIP() << "the machine refuses a mount namespace: " << r.err;
    if (cut) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ReadAll(handed_in), "old");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "...\nOK\nOutput written to " + target + "\n");
      EXPECT_TRUE(ReadAll(handed_in) == kBody) << ReadAll(handed_in).size() << " bytes";
    }
    EXPECT_EQ(ReadAll(target), "under the mount");
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"handed-in", "target.bin"}));
  }
}

TEST_F(Boundaries, NewFilesTakeTheCreationMaskAndStaleTemporaryFilesGo) {
  // A temporary file a killed writer left is removed; one a live writer holds stays.
  const std::string stale = dir_ + "/.t.0123456789abcdef.tmp", held = dir_ + "/.t.fedcba9876543210.tmp";
  std::ofstream(stale) << "900 MB of an earlier try";
  std::ofstream(held) << "being written";
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Outcome o = Run(Download("ok.bin", dir_ + "/t"));
  ::close(fd);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{".t.fedcba9876543210.tmp", "t"}));
  // The program runs with the suite's creation mask; a new file is 0666 less it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir_ + "/t"), 0666u & ~mask);
}

TEST_F(Boundaries, SignalsMidDownloadLeaveNothingAndFail) {
  const std::pair<int, std::string> signals[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};
  for (const auto& [sig, text] : signals) {
    SetUp();
    SCOPED_TRACE(text);
    const std::string path = dir_ + "/t";
    std::optional<Clock::time_point> asked;
    Spawn how{.tick = [&, sig = sig](pid_t pid) {
      if (!asked && !Platform().Requests("GET", "/v2/asset_files/slow.bin").empty()) asked = Clock::now();
      // Some bytes are in by then; the rest trickles for seconds.
      if (!asked || Clock::now() - *asked < std::chrono::milliseconds(400)) return false;
      ::kill(pid, sig);
      return true;
    }};
    testing::RunResult r = RunSpawned(Download("slow.bin", path), how);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("FAILED\nInterrupted:\nsignal: " + text + "\n\n")) << r.err;
    EXPECT_TRUE(Entries(dir_).empty());
  }
}

// A backup marks the space's model before the export; an interrupt during the export takes the
// mark off before the process ends, within the interrupt's wait (5 s): a removal that does not
// end by then is named, and a second interrupt names it and ends the run at once. The removal
// on the way out of a failed export start is bounded by that wait too, and an interrupt or two
// during it end the same way: the mark left is named every time.
TEST_F(Boundaries, AnInterruptedBackupTakesItsMarkOff) {
  struct Model {
    std::mutex mu;
    std::string custom = R"({"team":"a"})";
    int reads = 0;
    int hang_from = 0;  // the read from which on answers after 20 s; 0: none
    std::optional<Clock::time_point> hung;  // when the first read that hangs came
  };
  auto model = std::make_shared<Model>();
  const std::string space = R"({"metadata":{"id":"s-b"},"entity":{"name":"s","description":"","compute":[{"name":"ml","crn":"c"}],)"
                            R"("scope":{},"stage":{},"status":{"state":"active"}}})";
  Route("GET", "/v2/projects", Answer::Json(200, R"({"total_results":0,"resources":[]})"));
  Route("GET", "/v2/spaces", Answer::Json(200, R"({"resources":[)" + space + "]}"));
  Route("GET", "/v2/spaces/s-b/members", Answer::Json(200, R"({"resources":[]})"));
  Route("GET", "/ml/v4/deployments",
        Answer::Json(200, R"({"resources":[{"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"m-b"},)"
                          R"("deployed_asset_type":"model"}}]})"));
  Route("POST", "/v2/asset_types/asset/search", Answer::Json(200, R"({"results":[],"total_rows":1})"));
  // The export's start answers late: the interrupt comes while it is under way.
  Answer slow = Answer::Json(202, R"({"metadata":{"id":"e-1"},"entity":{"status":{"state":"running"}}})");
  slow.delay_ms = 20000;
  Platform().AddHandler("GET", "/ml/v4/models/m-b", [model](const fake::RecordedRequest&) {
    std::lock_guard lock(model->mu);
    Answer a = Answer::Json(200, R"({"metadata":{"id":"m-b"},"entity":{"custom":)" + model->custom + "}}");
    if (model->hang_from != 0 && ++model->reads >= model->hang_from) {
      a.delay_ms = 20000;
      if (!model->hung) model->hung = Clock::now();
    }
    return a;
  });
  Platform().AddHandler("PATCH", "/ml/v4/models/m-b", [model](const fake::RecordedRequest& r) {
    std::lock_guard lock(model->mu);
    // The last operation's value: the map as replaced, in the program's compact form.
    std::string value = r.body.substr(r.body.rfind("\"value\":") + 8);
    while (!value.empty() && (value.back() == '\n' || value.back() == ']')) value.pop_back();
    value.pop_back();  // the operation's "}"
    model->custom = value;
    return Answer::Json(200, R"({"metadata":{"id":"m-b"},"entity":{}})");
  });
  const std::string marked = R"({"team":"a","tessel_backup_original_id":"m-b"})";
  const std::string named = "Failed to remove tessel_backup_original_id from model m-b: ";
  // When the interrupts come: during the export's start, during the removal's read that hangs,
  // or never.
  enum class When { kExport, kRemoval, kNever };
  struct Case {
    std::string name;
    bool start_fails;  // the export's start answers 500 at once: the way out of a failed run
    int hang_from;     // the model's read that hangs (the first is the mark's own)
    When when;
    bool twice;        // a second interrupt 300 ms after the first
    std::string custom;
    std::string named;  // a line of the error stream
    double at_least, at_most;  // seconds from the first interrupt (or the hang) to the end
  } cases[] = {
      {"the mark comes off", false, 0, When::kExport, false, R"({"team":"a"})", "", 0, 4},
      {"a removal without an answer is named at the wait's end", false, 2, When::kExport, false, marked,
       named + "no answer within the wait of an interrupt\n", 4.5, 9},
      {"a second interrupt names it and ends at once", false, 2, When::kExport, true, marked,
       named + "a second interrupt ended the wait of the first\n", 0, 3},
      {"the way out's removal without an answer is bounded", true, 2, When::kNever, false, marked, named, 4.5, 9},
      {"an interrupt in the way out's removal", true, 2, When::kRemoval, false, marked, named, 0, 9},
      {"a second interrupt in the way out's removal", true, 2, When::kRemoval, true, marked,
       named + "a second interrupt ended the wait of the first\n", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(model->mu);
      model->custom = R"({"team":"a"})";
      model->reads = 0;
      model->hang_from = c.hang_from;
      model->hung.reset();
    }
    Route("POST", "/v2/asset_exports",
          c.start_fails ? Answer::Json(500, R"({"errors":[{"code":"x","message":"export refused"}]})") : slow);
    std::optional<Clock::time_point> first;
    auto ready = [&] {
      if (c.when == When::kExport) return !Platform().Requests("POST", "/v2/asset_exports").empty();
      std::lock_guard lock(model->mu);
      return model->hung.has_value();
    };
    Spawn how{.env = {{"TESSEL_ENABLE_BACKUP", "true"}}};
    if (c.when != When::kNever)
      how.tick = [&](pid_t pid) {
        if (!first) {
          if (!ready()) return false;
          first = Clock::now();
          ::kill(pid, SIGINT);
          return !c.twice;
        }
        if (Clock::now() - *first < std::chrono::milliseconds(300)) return false;
        ::kill(pid, SIGINT);
        return true;
      };
    testing::RunResult r = RunSpawned({"backup", "create", "--output-path", dir_ + "/b"}, how);
    const auto end = Clock::now();
    if (c.when == When::kNever) {
      std::lock_guard lock(model->mu);
      first = model->hung;
    }
    ASSERT_TRUE(first.has_value()) << r.err;
    const double took = std::chrono::duration<double>(end - *first).count();
    EXPECT_EQ(r.status, 1) << r.err;
    if (c.when == When::kNever) {
      EXPECT_NE(r.err.find("export refused"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.err.ends_with("FAILED\nInterrupted:\nsignal: interrupt\n\n")) << r.err;
    }
    if (!c.named.empty()) {
      EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
      // One line for the one mark, whichever road named it.
      EXPECT_EQ(r.err.find(named, r.err.find(named) + 1), std::string::npos) << r.err;
    }
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    std::lock_guard lock(model->mu);
    EXPECT_EQ(model->custom, c.custom);
  }
}

TEST_F(Boundaries, StandardOutputGoneOrClosed) {
  std::string projects = R"({"total_results":3000,"resources":[)";
  for (int i = 0; i < 3000; ++i) projects += (i ? "," : "") + answers::kProject1;
  Route("GET", "/v2/projects", Answer::Json(200, projects + "]}"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Stdout out;
    int status;
    std::string err;  // exact, when not empty
  } cases[] = {
      {"download | head -c 10", Download("ok.bin", "-"), Stdout::kHeadTen, 1,
       Failure("Error printing file to standard output", "write standard output: broken pipe")},
      {"project list | head -c 10", {"project", "list", "--output", "json"}, Stdout::kHeadTen, 1, ""},
      // A closed standard output loses what is printed: the run fails, and a file the program
      // opens never takes descriptor 1 (it would get the printed lines).
      {"download >&-", Download("ok.bin", "-"), Stdout::kClosed, 1,
       Failure("Error printing file to standard output", "write standard output: bad file descriptor")},
      {"project list >&-", {"project", "list"}, Stdout::kClosed, 1, "write /dev/stdout: bad file descriptor\n"},
      {"download to a file >&-", Download("ok.bin", "@file"), Stdout::kClosed, 1, ""},
      // A slow reader is a working output: each write waits for room and the whole answer goes out.
      {"project list read slowly", {"project", "list", "--output", "json"}, Stdout::kSlow, 0, ""},
      {"download read slowly", Download("ok.bin", "-"), Stdout::kSlow, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    const std::string file = dir_ + "/got.bin";
    for (auto& a : args)
      if (a == "@file") a = file;
    testing::RunResult r = RunSpawned(args, {.out = c.out});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.err.empty()) { EXPECT_EQ(r.err, c.err); }
    if (c.args.back() == "@file") {
      std::stringstream got;
      got << std::ifstream(file, std::ios::binary).rdbuf();
      EXPECT_EQ(got.str(), kBody);
    }
    if (c.out == Stdout::kHeadTen) { EXPECT_EQ(r.out.size(), 10u); }
    if (c.out == Stdout::kSlow) {
      const testing::RunResult plain = RunSpawned(args, {.out = Stdout::kPipe});
      EXPECT_EQ(plain.status, 0);
      EXPECT_GT(plain.out.size(), 2u * 65536);  // past the pipe's buffer
      EXPECT_EQ(r.out.size(), plain.out.size());
      EXPECT_TRUE(r.out == plain.out);  // not printed: megabytes
    }
    if (c.status == 0) { EXPECT_EQ(r.err, ""); }
  }
}

// The process's own descriptor named as the output file (/dev/stdout, /dev/fd/3 of `3>&1`) is
// written as standard output is: on a pipe the parent left non-blocking and that is read
// slowly, each write waits for room, and the whole listing goes out at status 0.
TEST_F(Boundaries, AnOwnDescriptorAsTheOutputFileIsWrittenAsStandardOutputIs) {
  std::string projects = R"({"total_results":20000,"resources":[)";
  for (int i = 0; i < 20000; ++i) projects += (i ? "," : "") + answers::kProject1;
  Route("GET", "/v2/projects", Answer::Json(200, projects + "]}"));
  const std::vector<std::string> listing = {"project", "list", "--output", "json"};
  const testing::RunResult plain = RunSpawned(listing, {.out = Stdout::kPipe});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(plain.out.size(), 100u * 65536);  // a hundred times the pipe's buffer
  const std::pair<std::string, int> named[] = {{"/dev/stdout", -1}, {"/dev/fd/3", 3}};
  for (const auto& [file, also_at] : named) {
    SCOPED_TRACE(file);
    std::vector<std::string> args = listing;
    args.insert(args.end(), {"--output-file", file});
    const testing::RunResult r = RunSpawned(args, {.out = Stdout::kSlow, .also_at = also_at});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), plain.out.size());
    EXPECT_TRUE(r.out == plain.out);  // not printed: megabytes
  }
}

// A walk stops at its printer's first failed write: with standard output closed, the "..." line
// is lost, and `--all-pages` over a listing without end asks for no page after it.
TEST_F(Boundaries, AWalkStopsAtTheFirstLostWrite) {
  Platform().AddHandler("GET", "/v2/spaces", [](const fake::RecordedRequest& r) {
    const int start = std::stoi(r.QueryParam("start").value_or("0"));
    return Answer::Json(200, fmt::format(R"({{"next":{{"href":"/v2/spaces?start={}"}},"resources":[)", start + 1) +
                                 answers::kSpace1 + "]}");
  });
  // Every form: the JSON and YAML forms print only once every page is read, and the table form
  // under --quiet writes nothing first; each looks at its output before the first page.
  const std::vector<std::vector<std::string>> forms = {
      {}, {"--output", "json"}, {"--output", "yaml"}, {"--quiet"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(form, " ")));
    std::vector<std::string> args = {"space", "list", "--all-pages"};
    args.insert(args.end(), form.begin(), form.end());
    testing::RunResult r = RunSpawned(args, {.out = Stdout::kClosed});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write /dev/stdout: bad file descriptor\n");
    EXPECT_TRUE(Platform().Requests("GET", "/v2/spaces").empty());
  }
}

// A body copied to standard output is flushed piece by piece: a closed output ends the copy at
// its first piece, not when the body ends (here twenty pieces, one a second).
TEST_F(Boundaries, ASlowBodyToAClosedOutputEndsAtOnce) {
  store_->Put("project_id=P", "slow20.bin", kBody);
  std::vector<fake::Chunk> chunks;
  for (int i = 0; i < 20; ++i) chunks.push_back({kBody.substr(static_cast<size_t>(i) * 1000, 1000), i == 0 ? 0 : 1000});
  Route("GET", "/v2/asset_files/slow20.bin", Answer{.status = 200, .chunked = std::move(chunks)});
  const auto start = Clock::now();
  testing::RunResult r = RunSpawned(Download("slow20.bin", "-"), {.out = Stdout::kClosed});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Failure("Error printing file to standard output", "write standard output: bad file descriptor"));
}

TEST_F(Boundaries, UploadAndResultDownloadRefuseBeforeAnyRequest) {
  Outcome o = Run({"asset", "file", "upload", "--path", "in/x", "--file", dir_, "--project-id", "P"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Error opening file for upload", "open " + dir_ + ": is a directory"));
  for (const auto& r : o.api) EXPECT_NE(r.method, "PUT") << r.target;
}

}  // namespace
}  // namespace tessel::e2e
