// End-to-end runs of the config and version commands on the real program, each test with a
// fresh HOME and the local test platform answering the release probes of private profiles.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "plugin/run_program.h"

namespace tessel::testing {
namespace {

const std::string kTesselBin = TESSEL_BIN;
// The same program with settings given through the environment (tests/e2e/cloud_main.cpp).
const std::string kSettingsBin = TESSEL_SETTINGS_BIN;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.Start());
    platform_.AddRoute("GET", "/diag", {fake::Answer::Text(200, "4.6.1.0 build")});
    platform_.AddRoute("GET", "/v2/spaces/heartbeat", {fake::Answer::Json(200, R"({"version":"2.0"})")});
  }

  RunResult Run(const std::vector<std::string>& args, Env env = {}, const std::string& program = kTesselBin,
                const Launch& launch = {}) {
    // The passphrase file keeps the stored secrets under a key of this test.
    env.emplace("TESSEL_ENCRYPTION_KEY_PATH", home_.path() + "/key");
    return RunProgram(program, args, env, home_.path(), launch);
  }
  // Runs and expects success with empty standard error.
  std::string Ok(const std::vector<std::string>& args, Env env = {}) {
    RunResult r = Run(args, std::move(env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string ConfigPath() const { return home_.path() + "/.tessel/config"; }
  std::string Url() const { return platform_.http_url(); }

  void SetUpUserAndProfile() {
    {
      std::ofstream key(home_.path() + "/key");
      key << "a passphrase of this test";
    }
    Ok({"config", "user", "set", "u1", "--username", "alice", "--apikey", "K-secret-1"});
    Ok({"config", "profile", "set", "p1", "--url", Url(), "--user", "u1"});
  }

  TempDir home_;
  fake::Platform platform_;
};

TEST_F(ConfigCommands, EmptyConfiguration) {
  EXPECT_EQ(Ok({"config", "profile", "list"}), "Nothing to show.\n");
  EXPECT_EQ(Ok({"config", "profile", "list", "--output", "json"}), "[]\n");
  EXPECT_EQ(Ok({"config", "user", "list"}), "Nothing to show.\n");
  RunResult r = Run({"config", "profile", "current"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Failure("Error finding current profile", "no current profile"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(ConfigCommands, UsersAndProfilesRoundTrip) {
  SetUpUserAndProfile();
  // The file: mode 0600, secrets encrypted.
  const std::string file = ReadFile(ConfigPath());
  EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
  EXPECT_EQ(file.find("K-secret-1"), std::string::npos) << file;
  EXPECT_NE(file.find("apikey: {aes256: "), std::string::npos) << file;
  EXPECT_NE(file.find("default-profile: p1"), std::string::npos) << file;
  EXPECT_NE(file.find("version: 4.0.0.0"), std::string::npos) << file;  // refreshed after set

  EXPECT_EQ(Ok({"config", "user", "list"}), "Name   Username\nu1     alice\n");
  // A single record: the (empty) header line, then one row per column.
  EXPECT_EQ(Ok({"config", "user", "get", "u1"}), "            \nName:       u1\nUsername:   alice\n");
  const std::string user_json = Ok({"config", "user", "get", "u1", "--output", "json"});
  EXPECT_EQ(user_json.find("K-secret-1"), std::string::npos);
  EXPECT_NE(user_json.find("\"Apikey\": {\n      \"EncryptedValue\": \"********\""), std::string::npos) << user_json;
  EXPECT_NE(user_json.find("\"Username\": \"alice\""), std::string::npos);

  const std::string list = Ok({"config", "profile", "list"});
  EXPECT_EQ(list,
            "Name   Type      User   URL" + std::string(Url().size() - 3 + 3, ' ') +
                "Velorin Cloud CLI config   Region   Current\n"
                "p1     private   u1     " + Url() + "                                       *\n");
  EXPECT_EQ(Ok({"config", "profile", "list", "-j", "[].Name", "--output", "json"}), "[\n  \"p1\"\n]\n");
  EXPECT_EQ(Ok({"config", "profile", "current"}), "        \nName:   p1\n");
  const std::string current = Ok({"config", "profile", "current", "--output", "json"});
  EXPECT_NE(current.find("\"IsCurrent\": true"), std::string::npos) << current;
  EXPECT_EQ(current.find("K-secret-1"), std::string::npos);
  // --profile of the root chooses what current and the mark show for this run only.
  Ok({"config", "profile", "set", "p2", "--url", Url(), "--user", "u1"});
  EXPECT_EQ(Ok({"config", "profile", "current", "--profile", "p2"}), "        \nName:   p2\n");
  EXPECT_EQ(Ok({"config", "profile", "current"}), "        \nName:   p1\n");

  EXPECT_EQ(Ok({"config", "profile", "use", "p2"}), "Switched to profile \"p2\".\n");
  EXPECT_NE(ReadFile(ConfigPath()).find("default-profile: p2"), std::string::npos);
  Ok({"config", "profile", "unset", "p2"});
  EXPECT_EQ(ReadFile(ConfigPath()).find("name: p2"), std::string::npos);
}

// Unset of a name no entry has, a blank one included, removes nothing and is no error: the
// run prints nothing but the deprecation notes of contexts and services, ends with status 0
// and leaves the file as it was.
TEST_F(ConfigCommands, UnsetOfANameNotHeldSucceedsAndChangesNothing) {
  SetUpUserAndProfile();
  const std::string before = ReadFile(ConfigPath());
  const std::string note = "Command \"unset\" is deprecated, Functionality of ";
  const std::string more = " More information: https://docs.oriel.cindral.cloud/tessel/configuration\n";
  const std::string contexts = note + "contexts is replaced by profiles." + more;
  const std::string services = note + "services is replaced by profile properties." + more;
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"config", "user", "unset", "nobody"}, ""},
      {{"config", "profile", "unset", "*"}, ""},
      {{"config", "profile", "unset", ""}, ""},
      {{"config", "context", "unset", " "}, contexts},
      {{"config", "service", "unset", "u1"}, services},  // a user's name, not a service's
  };
  for (const auto& [args, err] : runs) {
    SCOPED_TRACE(args[1] + " [" + args[3] + "]");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(ReadFile(ConfigPath()), before);
  }
}

TEST_F(ConfigCommands, FailuresLeaveTheFileAlone) {
  SetUpUserAndProfile();
  const std::string before = ReadFile(ConfigPath());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err_tail;  // the end of standard error
  };
  const Case cases[] = {
      {"user with inline credentials",
       {"config", "profile", "set", "p9", "--user", "u1", "--apikey", "x"},
       Failure("Error executing command", "The option '--user' cannot be used together with '--username', "
                                          "'--password', '--apikey', or '--token-file'.")},
      {"host link with a region",
       {"config", "profile", "set", "p9", "--dovarodozezi", "--region", "eu"},
       Failure("Error executing command",
               "The option '--dovarodozezi' cannot be used together with '--user', '--username', '--password', "
               "'--apikey', '--token-file', '--url', or '--region'.")},
      {"new profile without URL", {"config", "profile", "set", "p9"},
       Failure("Error executing command",
               "Provided profile configuration is incomplete. Set additional parameters and retry.")},
      {"unreachable platform", {"config", "profile", "set", "p9", "--url", "http://127.0.0.1:1"},
       "FAILED\nConfiguration error:\n"},
      {"use of a missing profile", {"config", "profile", "use", "nope"},
       Failure("Error setting current configuration", "no profile exists with the name: \"nope\"")},
      {"get of a missing profile", {"config", "profile", "get", "nope"},
       Failure("Error getting configuration", "profile nope not found")},
      {"get of a missing user", {"config", "user", "get", "nope"},
       Failure("Error getting configuration", "user nope not found")},
      {"no name", {"config", "user", "set"},
       Failure("Error executing command", "requires at least 1 arg(s), only received 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.name == "unreachable platform") {
      EXPECT_TRUE(r.err.starts_with(c.err_tail)) << r.err;
    } else {
      EXPECT_TRUE(r.err.ends_with(c.err_tail)) << r.err;
    }
    EXPECT_EQ(ReadFile(ConfigPath()), before);
  }
}

// A URL's password the user typed is never echoed by a failure: its user information goes.
TEST_F(ConfigCommands, AFailureNeverShowsTheURLsPassword) {
  const std::string port = Url().substr(Url().rfind(':') + 1);
  for (const std::string& url : std::vector<std::string>{"http://pu:S3KR1T@127.0.0.1:1", "http://pu:S3KR1T@127.0.0.1:DEAD",
                                                          "http://pu:S3KR1T@127.0.0.1:" + port + "/nowhere"}) {
    SCOPED_TRACE(url);
    RunResult r = Run({"config", "profile", "set", "newp", "--url", url, "--username", "alice", "--apikey", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("FAILED\n")) << r.err;
    EXPECT_EQ(r.err.find("S3KR1T"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pu:"), std::string::npos) << r.err;
  }
}

// Eight processes setting users at the same time, twenty each: every one of them is in the
// file afterwards, and every process reported success. A writer may wait behind all the others'
// updates, as long as the machine makes those take: the lock wait is the suite's own time limit,
// so only a lock never given back fails it.
TEST_F(ConfigCommands, ConcurrentWritersLoseNoUpdate) {
  SetUpUserAndProfile();
  constexpr int kWriters = 8;
  constexpr int kUpdates = 20;
  const Env wait{{"TESSEL_TEST_LOCK_WAIT_MS", "600000"}};
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; k < kUpdates; ++k) {
        RunResult r = Run({"config", "user", "set", "w" + std::to_string(w) + "-u" + std::to_string(k), "--apikey",
                           "key"},
                          wait, kSettingsBin);
        if (r.status != 0 || !r.err.empty()) failures[w] += r.err + "\n";
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  const std::string file = ReadFile(ConfigPath());
  int missing = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kUpdates; ++k)
      if (file.find("name: w" + std::to_string(w) + "-u" + std::to_string(k) + "\n") == std::string::npos) ++missing;
  EXPECT_EQ(missing, 0);
  EXPECT_NE(file.find("name: u1\n"), std::string::npos) << "the user from before is kept";
  EXPECT_NE(file.find("default-profile: p1"), std::string::npos);
}

// The owner, group and mode of a file.
struct Owned {
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;
  bool operator==(const Owned&) const = default;
};

Owned OwnedOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes every profile of the file a day old and more, so the next command refreshes it.
void MakeProfilesStale(const std::string& path) {
  const std::string text = std::regex_replace(ReadFile(path), std::regex("auto_updated_at: [0-9]+"), "auto_updated_at: 1");
  std::ofstream(path, std::ios::binary) << text;  // written into: owner and mode stay
}

// A run as the superuser over a user's configuration (a container run as root with the user's
// home mounted, `sudo -E`) leaves the file and its lock the user's: a change and the daily
// refresh keep owner, group and mode, a lock file an earlier run left the superuser's is given
// back, and the user goes on reading and writing the file.
TEST_F(ConfigCommands, TheSuperuserLeavesTheUsersConfigurationTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser writes another user's configuration";
  const Launch as_user{.user = fake::kOrdinaryUser};
  const Owned theirs{fake::kOrdinaryUser, fake::kOrdinaryUser, 0600};
  ASSERT_EQ(::chown(home_.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  {
    std::ofstream key(home_.path() + "/key");
    key << "a passphrase of this test";
  }
  ASSERT_EQ(::chown((home_.path() + "/key").c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  const auto ok = [&](const std::vector<std::string>& args, const Launch& launch) {
    RunResult r = Run(args, {}, kTesselBin, launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  ok({"config", "user", "set", "u1", "--username", "alice", "--apikey", "K-1"}, as_user);
  ok({"config", "profile", "set", "p1", "--url", Url(), "--user", "u1"}, as_user);
  ASSERT_EQ(OwnedOf(ConfigPath()), theirs);

  ok({"config", "user", "set", "other", "--apikey", "K-2"}, {});
  EXPECT_EQ(OwnedOf(ConfigPath()), theirs);
  EXPECT_EQ(OwnedOf(ConfigPath() + ".lock"), theirs);

  // The daily refresh, under a lock file a run before this one left the superuser's.
  ASSERT_EQ(::chown((ConfigPath() + ".lock").c_str(), 0, 0), 0);
  MakeProfilesStale(ConfigPath());
  ok({"config", "user", "list"}, {});
  EXPECT_EQ(ReadFile(ConfigPath()).find("auto_updated_at: 1\n"), std::string::npos) << "the refresh was written";
  EXPECT_EQ(OwnedOf(ConfigPath()), theirs);
  EXPECT_EQ(OwnedOf(ConfigPath() + ".lock"), theirs);

  ok({"config", "user", "set", "third", "--apikey", "K-3"}, as_user);
  EXPECT_EQ(ok({"config", "user", "list"}, as_user), "Name    Username\nu1      alice\nother   \nthird   \n");
  EXPECT_EQ(Names(home_.path() + "/.tessel"), (std::vector<std::string>{"config", "config.lock"}));
}

// Runs the commands of each writer, all writers at once; every failure's standard error, by writer.
std::vector<std::string> AllAtOnce(size_t writers, const std::function<RunResult(size_t writer, int k)>& run, int each) {
  std::vector<std::string> failures(writers);
  std::vector<std::thread> threads;
  for (size_t w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int k = 0; k < each; ++k) {
        RunResult r = run(w, k);
        if (r.status != 0 || !r.err.empty()) failures[w] += r.err + "\n";
      }
    });
  for (auto& t : threads) t.join();
  return failures;
}

// The users of the file not named in it.
int MissingUsers(const std::string& file, const std::vector<std::string>& names) {
  int missing = 0;
  for (const std::string& n : names) missing += file.find("name: " + n + "\n") == std::string::npos ? 1 : 0;
  return missing;
}

// One configuration under two names (a dotfile folder's hard link): writers by either name
// take the one lock, so none loses another's update.
TEST_F(ConfigCommands, TwoNamesOfOneConfigurationTakeOneLock) {
  SetUpUserAndProfile();
  const std::string other = home_.path() + "/dot/tc";
  ASSERT_TRUE(std::filesystem::create_directory(home_.path() + "/dot"));
  ASSERT_EQ(::link(ConfigPath().c_str(), other.c_str()), 0);
  const Env wait{{"TESSEL_TEST_LOCK_WAIT_MS", "600000"}};
  constexpr int kWriters = 20;
  std::vector<std::string> names;
  for (int w = 0; w < kWriters; ++w) names.push_back("n" + std::to_string(w));
  const auto failures = AllAtOnce(
      kWriters,
      [&](size_t w, int) {
        std::vector<std::string> args = {"config", "user", "set", names[w], "--apikey", "key"};
        if (w % 2 == 1) args.insert(args.end(), {"--oriel-config", other});
        return Run(args, wait, kSettingsBin);
      },
      1);
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(MissingUsers(ReadFile(ConfigPath()), names), 0);
  EXPECT_EQ(InodeOf(ConfigPath()), InodeOf(other)) << "still one file";
  EXPECT_FALSE(std::filesystem::exists(other + ".lock"));

  // In a folder others may write, the file itself is the lock (renamed over by each writer):
  // writers of a file not there yet take its folder until one has made it.
  const std::string shared = home_.path() + "/shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string team = shared + "/team.yaml";
  const auto in_shared = AllAtOnce(
      10,
      [&](size_t w, int) {
        return Run({"config", "user", "set", "s" + names[w], "--apikey", "key", "--oriel-config", team}, wait, kSettingsBin);
      },
      1);
  for (const auto& f : in_shared) EXPECT_EQ(f, "");
  std::vector<std::string> shared_names;
  for (int w = 0; w < 10; ++w) shared_names.push_back("s" + names[static_cast<size_t>(w)]);
  EXPECT_EQ(MissingUsers(ReadFile(team), shared_names), 0);
  EXPECT_EQ(Names(shared), std::vector<std::string>{"team.yaml"});
}

// A configuration shared with a group (folder 2770, file 0660): its owner, two members and the
// superuser acting for the owner each write it, one after the other and all at once, and it
// stays shared; a mode that gives others a part (0664, 0666) is made the owner's alone by the
// owner or the superuser, and a member may not write it.
TEST_F(ConfigCommands, AGroupSharedConfigurationTakesEveryWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser runs programs as other users";
  constexpr uid_t kOwner = 4242, kFirst = 4243, kSecond = 4244;
  constexpr gid_t kTeam = 4300;
  // The owner's home holds the share; each member runs from a home of their own, the superuser
  // from the owner's.
  const std::string folder = home_.path() + "/team", config = folder + "/config";
  ASSERT_EQ(::chown(home_.path().c_str(), kOwner, kTeam), 0);
  ASSERT_EQ(::chmod(home_.path().c_str(), 0750), 0);
  {
    std::ofstream key(home_.path() + "/key");
    key << "a passphrase of this test";
  }
  ASSERT_EQ(::chown((home_.path() + "/key").c_str(), kOwner, kTeam), 0);
  ASSERT_EQ(::chmod((home_.path() + "/key").c_str(), 0640), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(::chown(folder.c_str(), kOwner, kTeam), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  for (const uid_t member : {kFirst, kSecond}) {
    const std::string home = home_.path() + "/home-" + std::to_string(member);
    ASSERT_TRUE(std::filesystem::create_directory(home));
    ASSERT_EQ(::chown(home.c_str(), member, member), 0);
  }
  const Launch owner{.user = kOwner, .groups = {kTeam}}, first{.user = kFirst, .groups = {kTeam}},
      second{.user = kSecond, .groups = {kTeam}}, root{};
  const Env env{{"TESSEL_TEST_LOCK_WAIT_MS", "600000"}, {"TESSEL_ENCRYPTION_KEY_PATH", home_.path() + "/key"}};
  const auto set = [&](const std::string& name, const Launch& as) {
    const std::string home = as.user && *as.user != kOwner ? home_.path() + "/home-" + std::to_string(*as.user) : home_.path();
    return RunProgram(kSettingsBin, {"config", "user", "set", name, "--apikey", "key", "--oriel-config", config}, env, home,
                      as);
  };
  RunResult made = set("made", owner);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(::chmod(config.c_str(), 0660), 0);
  // The first lock made by a member: the owner and the superuser take it too.
  ASSERT_TRUE(std::filesystem::remove(config + ".lock"));
  const Owned shared{kOwner, kTeam, 0660};
  struct Writer {
    const char* who;
    const Launch& as;
  } writers[] = {{"first", first}, {"owner", owner}, {"second", second}, {"root", root}};
  std::vector<std::string> names = {"made"};
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.who);
    RunResult r = set(w.who, w.as);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(OwnedOf(config), shared);
    names.push_back(w.who);
  }
  const auto failures = AllAtOnce(
      std::size(writers), [&](size_t w, int k) { return set(writers[w].who + std::to_string(k), writers[w].as); }, 5);
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (const Writer& w : writers)
    for (int k = 0; k < 5; ++k) names.push_back(w.who + std::to_string(k));
  EXPECT_EQ(MissingUsers(ReadFile(config), names), 0);
  EXPECT_EQ(OwnedOf(config), shared);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"config", "config.lock"}));
  EXPECT_EQ(OwnedOf(config + ".lock"), (Owned{kFirst, kTeam, 0660}));

  // Others given a part: a member's write is refused, the owner's or the superuser's narrows it.
  for (const auto& [mode, narrower] : {std::pair{0664u, &owner}, std::pair{0666u, &root}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(config.c_str(), mode), 0);
    const std::string before = ReadFile(config);
    RunResult refused = set("refused", first);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("open " + config + ": operation not permitted (the file holds secrets, others may "
                               "read it, and only its owner may narrow its mode)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(config), before);
    RunResult narrowed = set("narrowed", *narrower);
    EXPECT_EQ(narrowed.status, 0) << narrowed.err;
    EXPECT_EQ(OwnedOf(config), (Owned{kOwner, kTeam, 0600}));
  }
}

// A link another user planted in a root folder others or a group may write (a 1777 temporary
// folder, a 2775 share) is not followed by the superuser's --oriel-config: the root file it
// names keeps its bytes, owner and mode, no lock is left beside it, and the refusal names the
// link and its owner. Root's own link there is followed.
TEST_F(ConfigCommands, TheSuperuserFollowsNoPlantedLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser is refused another user's link";
  constexpr uid_t kPlanter = 4242;  // no user database entry: a bare uid
  std::ofstream(home_.path() + "/key") << "a passphrase of this test";
  const std::string victim = home_.path() + "/root.yaml", mine = home_.path() + "/mine.yaml";
  std::ofstream(victim) << "a: root's\n";
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  for (const unsigned mode : {01777u, 02775u}) {
    SCOPED_TRACE(mode);
    const std::string shared = home_.path() + "/shared-" + std::to_string(mode);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kPlanter), 0);
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (shared + "/team.yaml").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/team.yaml").c_str(), kPlanter, kPlanter), 0);
    ASSERT_EQ(::symlink(mine.c_str(), (shared + "/mine.yaml").c_str()), 0);
    RunResult r = Run({"--oriel-config", shared + "/team.yaml", "config", "user", "set", "me", "--username", "o", "--apikey", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("open " + shared + "/team.yaml: permission denied (a link owned by uid 4242, in a folder others may write)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(victim), "a: root's\n");
    EXPECT_EQ(OwnedOf(victim), (Owned{0, 0, 0644}));
    EXPECT_FALSE(std::filesystem::exists(victim + ".lock"));
    r = Run({"--oriel-config", shared + "/mine.yaml", "config", "user", "set", "me" + std::to_string(mode), "--apikey", "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(mine).find("name: me" + std::to_string(mode) + "\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(shared + "/mine.yaml"));
  }
}

// A file a user's configuration names as a secret (`apikey: {file: ...}`) is read as that user
// when the superuser runs with their home: one only root may read is refused, for root as for
// the user, and nothing of it is sent.
TEST_F(ConfigCommands, ASecretFileAUsersConfigurationNamesIsReadAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser reads a file the user may not";
  SetUpUserAndProfile();
  TempDir root_only;
  const std::string secret = root_only.path() + "/api.key";
  std::ofstream(secret) << "K-root-only";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string text = std::regex_replace(ReadFile(ConfigPath()), std::regex("apikey: \\{aes256: [^}]*\\}"),
                                              "apikey: {file: " + secret + "}");
  ASSERT_NE(text.find(secret), std::string::npos) << text;
  std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(::chown(home_.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path()))
    ASSERT_EQ(::lchown(e.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "as the user" : "as the superuser");
    platform_.Clear();
    Launch launch;
    if (as_user) launch.user = fake::kOrdinaryUser;
    RunResult r = Run({"project", "list"}, {}, kTesselBin, launch);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("open " + secret + ": permission denied"), std::string::npos) << r.err;
    for (const auto& req : platform_.Requests()) EXPECT_EQ(req.body.find("K-root-only"), std::string::npos) << req.path;
  }
}

// A configuration its owner made read-only is not written: a command that changes it fails
// naming the file and leaves it as it was, the superuser's included; the daily refresh, which
// cannot record what it found, lets the command go on.
TEST_F(ConfigCommands, AReadOnlyConfigurationIsLeftAsItWas) {
  SetUpUserAndProfile();
  MakeProfilesStale(ConfigPath());
  ASSERT_EQ(::chmod(ConfigPath().c_str(), 0400), 0);
  const std::string before = ReadFile(ConfigPath());
  RunResult r = Run({"config", "user", "set", "u2", "--apikey", "K-2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(Failure("Error executing command", "open " + ConfigPath() + ": permission denied")))
      << r.err;
  platform_.Clear();
  EXPECT_EQ(Ok({"config", "user", "list"}), "Name   Username\nu1     alice\n");
  EXPECT_FALSE(platform_.Requests("GET", "/diag").empty()) << "the refresh ran";
  EXPECT_EQ(ReadFile(ConfigPath()), before);
  EXPECT_EQ(ModeOf(ConfigPath()), 0400u);
}

// A configuration handed in as a single mounted file (a container's "-v ./config:..."), which
// no rename can replace, takes every command that writes it; what was mounted holds the
// changes, and nothing is left beside it.
TEST_F(ConfigCommands, AMountedConfigurationTakesEveryWrite) {
  SetUpUserAndProfile();
  const std::string handed_in = home_.path() + "/handed-in";
  ASSERT_TRUE(std::filesystem::copy_file(ConfigPath(), handed_in));
  const std::string under = ReadFile(ConfigPath());
  const Launch mounted{.binds = {{handed_in, ConfigPath()}}};
  const std::vector<std::vector<std::string>> writes = {
      {"config", "user", "set", "second", "--apikey", "K-2"},
      {"config", "profile", "set", "w", "--url", Url(), "--user", "second"},
      {"config", "profile", "use", "w"},
  };
  for (const auto& args : writes) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    RunResult r = Run(args, {}, kTesselBin, mounted);
    if (r.status == fake::kNoNamespace) GTEST_SKIP() << "the machine refuses a mount namespace: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::string now = ReadFile(handed_in);
  EXPECT_NE(now.find("name: second\n"), std::string::npos) << now;
  EXPECT_NE(now.find("name: w\n"), std::string::npos) << now;
  EXPECT_NE(now.find("default-profile: w\n"), std::string::npos) << now;
  EXPECT_EQ(ReadFile(ConfigPath()), under);
  EXPECT_EQ(Names(home_.path() + "/.tessel"), (std::vector<std::string>{"config", "config.lock"}));
}

// A writable configuration in a folder that takes no new file is written into, the lock taken
// on the file itself.
TEST_F(ConfigCommands, AWritableConfigurationInAReadOnlyFolderIsWritten) {
  SetUpUserAndProfile();
  const std::string folder = home_.path() + "/.tessel";
  ASSERT_TRUE(std::filesystem::remove(ConfigPath() + ".lock"));
  Launch launch;
  if (::geteuid() == 0) {
    // The superuser's rights pass over the folder's mode: the user's own run.
    launch.user = fake::kOrdinaryUser;
    ASSERT_EQ(::chown(home_.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  }
  const ino_t inode = InodeOf(ConfigPath());
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  RunResult r = Run({"config", "user", "set", "u2", "--apikey", "K-2"}, {}, kTesselBin, launch);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(ReadFile(ConfigPath()).find("name: u2\n"), std::string::npos);
  EXPECT_EQ(InodeOf(ConfigPath()), inode);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"config"});
}

// A configuration file past the size bound is refused before it is parsed.
TEST_F(ConfigCommands, OversizedConfigurationIsRefused) {
  std::filesystem::create_directories(home_.path() + "/.tessel");
  {
    std::ofstream big(ConfigPath(), std::ios::binary);
    big << "users: []\n#" << std::string((16u << 20) + 10, 'x') << "\n";
  }
  RunResult r = Run({"config", "profile", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Failure("Error initializing configuration",
                           "file " + ConfigPath() + " ignored due to read " + ConfigPath() +
                               ": file too large (more than 16777216 bytes; at most 16777216 bytes are read)"));
}

TEST_F(ConfigCommands, ProfileSetHelpHidesTheNoValueMarker) {
  const std::string help = Ok({"config", "profile", "set", "--help"});
  EXPECT_EQ(help.find("NoOptDefVal"), std::string::npos) << help;
  EXPECT_EQ(help.find("--basic"), std::string::npos);
  EXPECT_EQ(help.find("--common-services-url"), std::string::npos);
  EXPECT_EQ(help.find("--iam-integration-enabled"), std::string::npos);
  // The description of --dovarodozezi stands in the same column as the others.
  const auto column = [&](const std::string& option) {
    size_t line = help.find("      " + option + " ");
    size_t text = help.find_first_not_of(' ', help.find(' ', line + 6 + option.size() + 1));
    return text - line;
  };
  EXPECT_EQ(column("--dovarodozezi"), column("--url"));
}

TEST_F(ConfigCommands, HostLinkTakesTheDirectoryFromTheNextWord) {
  // A host home logged in to the local platform; both spellings link the same directory.
  const std::string dir = home_.path() + "/host";
  ::mkdir(dir.c_str(), 0700);
  ::mkdir((dir + "/.cindral").c_str(), 0700);
  std::ofstream(dir + "/.cindral/config.json")
      << R"({"SDKVersion":"1.0.0","APIEndpoint":")" + Url() + R"(","Region":"eu-x","IAMToken":"Bearer )" +
             fake::MintJwt(fake::JwtClaims{{"id", std::string("id-1")}, {"exp", int64_t{4102444800}}}) + R"("})";
  for (const auto& args : {std::vector<std::string>{"config", "profile", "set", "h1", "--dovarodozezi", dir},
                           std::vector<std::string>{"config", "profile", "set", "h2", "--dovarodozezi=" + dir}}) {
    SCOPED_TRACE(args.back());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::string file = ReadFile(ConfigPath());
  for (const char* name : {"h1", "h2"}) {
    const size_t at = file.find(std::string("name: ") + name);
    ASSERT_NE(at, std::string::npos) << file;
    const std::string entry = file.substr(at, file.find("- name", at + 1) - at);
    EXPECT_NE(entry.find("dovarodozezi_home: " + dir), std::string::npos) << entry;
    EXPECT_NE(entry.find("url: " + Url()), std::string::npos) << entry;
  }
}

TEST_F(ConfigCommands, LegacyServicesAndContexts) {
  SetUpUserAndProfile();
  const std::string service_notice =
      "Command \"set\" is deprecated, Functionality of services is replaced by profile properties. More "
      "information: https://docs.oriel.cindral.cloud/tessel/configuration\n";
  RunResult r = Run({"config", "service", "set", "s1", "--type", "halden_studio", "--url", Url(), "--user", "u1",
                     "--profile", "p1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, service_notice);

  // Exports never show a secret; the file is the owner's alone and has no line break.
  r = Run({"config", "service", "export", "s1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string want = "{\n    \"type\": \"halden_studio\",\n    \"url\": \"" + Url() +
                           "\",\n    \"user\": {\n        \"name\": \"u1\",\n        \"user\": {\n"
                           "            \"password\": {\n                \"Value\": \"\",\n"
                           "                \"EncryptedValue\": \"\",\n                \"File\": \"\",\n"
                           "                \"Env\": \"\"\n            },\n            \"username\": \"alice\",\n"
                           "            \"apikey\": {\n                \"Value\": \"\",\n"
                           "                \"EncryptedValue\": \"********\",\n                \"File\": \"\",\n"
                           "                \"Env\": \"\"\n            },\n            \"token\": {\n"
                           "                \"Value\": \"\",\n                \"EncryptedValue\": \"\",\n"
                           "                \"File\": \"\",\n                \"Env\": \"\"\n            }\n"
                           "        }\n    }\n}";
  EXPECT_EQ(r.out, want + "\n");
  const std::string out_file = home_.path() + "/export.json";
  r = Run({"config", "service", "export", "s1", "-o", out_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(out_file), want);
  EXPECT_EQ(ModeOf(out_file), 0600u);

  // The group's --output still chooses the format of the other commands.
  r = Run({"config", "service", "get", "s1", "--output", "json"});
  EXPECT_NE(r.out.find("\"Type\": \"halden_studio\""), std::string::npos) << r.out;
  r = Run({"config", "service", "export", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Service nope is not defined\n"), std::string::npos) << r.err;

  // A context folds into the named profile, which then answers to the context's name.
  r = Run({"config", "context", "set", "c1", "--profile", "p1", "--user", "u1"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run({"config", "context", "set", "c2", "--profile", "p1", "--url", Url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(
      Failure("Error executing command", "The option '--profile' cannot be used together with '--url'.")))
      << r.err;
  r = Run({"config", "context", "use", "c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Switched to profile \"p1\".\n");
  r = Run({"config", "context", "use", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(Failure("Error setting current configuration", "no context exists with the name: \"nope\"")))
      << r.err;
  r = Run({"config", "context", "current"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(Failure("Error finding current context", "no current context"))) << r.err;
  // Neither sub-group is listed in help.
  const std::string help = Ok({"config", "--help"});
  EXPECT_EQ(help.find("service"), help.find("service-command"));
  EXPECT_EQ(help.find("context"), std::string::npos);
}

TEST(VersionCommand, BothModes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string out;
  };
  const std::string block =
      "tessel\n\tVersion: 1.4\n\tBuild Date: 2023-08-10T15:26:01\n\tBuild Number: 34\n\tOriel Release Version: 4.6.1\n";
  const Case cases[] = {
      {"plain", {"version"}, {}, "1.4.34 (20230810152601)\n"},
      {"extra words are ignored", {"version", "extra", "words"}, {}, "1.4.34 (20230810152601)\n"},
      {"execution mode", {"version"}, {{"ORIEL_CLI_EXECUTION_MODE", "TRUE"}}, block},
      {"execution mode is TRUE exactly", {"version"}, {{"ORIEL_CLI_EXECUTION_MODE", "true"}},
       "1.4.34 (20230810152601)\n"},
      // Not through the terminal: neither quiet nor an output file applies, and none exists.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunProgram(kTesselBin, c.args, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  RunResult r = RunProgram(kTesselBin, {"version", "--output", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with(Failure("Error executing command", "unknown flag: --output"))) << r.err;
  // A configuration that cannot be read stops it before anything is printed.
  TempDir home;
  ::mkdir((home.path() + "/.tessel").c_str(), 0700);
  std::ofstream(home.path() + "/.tessel/config") << "users: [\n";
  r = RunProgram(kTesselBin, {"version"}, {}, home.path());
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("FAILED\nError initializing configuration:\n")) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tessel::testing
