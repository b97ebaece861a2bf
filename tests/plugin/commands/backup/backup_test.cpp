// `backup create` and `backup restore` in process against a small platform kept in the test:
// paging, the files byte for byte, what a failure leaves, names from service data, restore's
// selections and refusals, and a round trip.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "core/walk.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/listing_shapes.h"
#include "fakeplatform/test_env.h"
#include "internal/user/user.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/backup/backup.h"
#include "plugin/commands/backup/worker.h"
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"
#include "plugin/commands/projectv2/projectv2_commands.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::backup {
namespace {

using fake::Answer;
using fake::RecordedRequest;
namespace fs = std::filesystem;

// Runs `backup create` and `backup restore` in process against a fake HTTP platform and checks the
// exit status, the printed text, the files and the recorded requests. The fixture's handlers
// answer from an in-memory World, which a test fills before it calls Exec; a handler registered
// later for the same method and route takes the place of the earlier one, which is how tests
// inject faults. Exec clears the recorded requests first, so what is read afterwards belongs to
// the latest run. The derived Restore fixture writes backup folders by hand instead of creating
// them. The name checks at the end call their functions without a platform.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The platform's state: scopes with assets, members and deployments; what restore creates.
struct World {
  // Serves projects and spaces alike, though compute and deployments are answered for spaces
  // alone. Tests build it by position, so a new or moved field shifts the meaning of their
  // initializers.
  struct Scope {
    std::string id, name, description;
    // Sent as total_rows by the asset search: 0 makes the scope an empty one, for which no archive
    // is exported.
    int assets = 1;
    std::vector<std::string> members;  // JSON objects
    bool compute = false;
    std::vector<std::string> deployments;  // JSON objects
  };
  std::vector<Scope> projects, spaces;
  std::string total_mode = "page";  // "page": total_results counts the page; "whole": all projects
  std::map<std::string, std::string> custom;  // model id -> its custom JSON object
  // Scope ids, not export ids: the start of the export answers 500, the archive's connection is
  // closed midway, or the export stays "running" for ever.
  std::set<std::string> fail_start, cut_download, stuck;
  // One counter for projects and spaces together, so a restore that creates a project and then a
  // space gets np-1 and ns-2.
  int created = 0;
  // Held by the handlers that touch this state. Test bodies read and write it without the lock,
  // between runs.
  std::mutex mu;
};

// The comma depends on whether anything has been written yet, so the items must not be empty
// strings. An empty list gives an empty string, which the callers' brackets turn into [].
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// Each test gets a new fixture object with its own World, home folder and streams, while the
// platform and configuration outlive them all. Handlers capture the fixture's address, so SetUp
// has to register them again before the first request of a test.
class Backup : public ::testing::Test {
 protected:
  // One platform and one configuration for the whole program: the user package keeps its
  // activation for the process.
  static fake::Platform& SharedPlatform() {
    static fake::Platform* platform = [] {
      auto* p = new fake::Platform;
      // EXPECT rather than ASSERT: the latter returns without a value, which does not compile in a
      // lambda that returns a pointer.
      EXPECT_TRUE(p->Start());
      return p;
    }();
    return *platform;
  }
  // The parts are linked by name: CurrentProfile selects the profile "local", whose User field
  // selects the user "u" with the token.
  static sdk::config::Configuration& SharedConfig() {
    static sdk::config::Configuration* config = [] {
      auto* c = new sdk::config::Configuration;
      sdk::config::User user;
      user.Name = "u";
      // The token's id is the uid that the /oriel-api/v1/me handler answers, and the id that
      // restore's member tests expect to be left out. The exp claim is in Unix seconds and lies at
      // the start of the year 2100, so the token does not expire during a run.
      user.User.Token.Value = fake::MintJwt(fake::JwtClaims{{"id", std::string("self")}, {"exp", int64_t{4102444800}}});
      c->Users.push_back(user);
      sdk::config::Profile profile;
      profile.Name = "local";
      profile.Properties.Type = "private";
      // This call also starts the platform if no test has yet, so the URL carries the port really
      // in use.
      profile.Properties.URL = SharedPlatform().http_url();
      profile.Properties.User = "u";
      profile.Properties.Version = "4.6.1.0";
      c->Profiles.push_back(profile);
      c->CurrentProfile = "local";
      return c;
    }();
    return *config;
  }

  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    lib::props::Clear();
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    utils::WaitSettings& s = utils::GetWaitSettings();
    // A copy taken before the changes below: s refers to the process-wide settings, which TearDown
    // puts back from it.
    saved_ = s;
    // Sleeping only moves the test's clock forward, and now reads the same clock. A wait limit of
    // 10 seconds is therefore reached through the polling intervals without any real waiting.
    s.sleep = [this](std::chrono::milliseconds d) { clock_ += d; };
    s.now = [this] { return clock_; };
    Routes();
    // The services below are bound to *u_, which is new for each test, so whatever the packages
    // kept from an earlier test is dropped first.
    ResetAll();
    backup::InitServiceOrDie(config_, *u_);
    tovrinv2::InitServiceOrDie(config_, *u_, *u_);
    projectv2::InitServiceOrDie(config_, *u_, *u_);
    spacev2::InitServiceOrDie(config_, *u_, *u_);
    haldenmachinelearningv4::InitServiceOrDie(config_, *u_, *u_);
    internal::user::InitServiceOrDie(config_, *u_);
  }
  void TearDown() override {
    // The sleep and now functions capture this fixture, so they must be gone before it is
    // destroyed.
    utils::GetWaitSettings() = saved_;
    // Undoes a test's own wait limit or record file bound, also when the test stopped at a failed
    // ASSERT.
    GetBackupSettings() = BackupSettings{};
    ResetAll();
    lib::props::Clear();
  }
  // Runs both before and after a test. The user package is not in the list, since its activation
  // stays for the whole process.
  static void ResetAll() {
    backup::ResetPackageState();
    tovrinv2::ResetPackageState();
    projectv2::ResetPackageState();
    spacev2::ResetPackageState();
    haldenmachinelearningv4::ResetPackageState();
  }

  // The two kinds differ in shape: a project carries its id as metadata.guid, a space as
  // metadata.id with its compute and status. Strings go through json::Write, so a name such as "a
  // <b> & c" or one with quotes still gives valid JSON. Doubled braces are literal braces to fmt.
  static std::string ScopeJson(const World::Scope& s, bool project) {
    if (project) {
      return fmt::format(R"({{"metadata":{{"guid":{}}},"entity":{{"name":{},"description":{}}}}})", json::Write(json::Value(s.id)),
                         json::Write(json::Value(s.name)), json::Write(json::Value(s.description)));
    }
    return fmt::format(
        R"({{"metadata":{{"id":{}}},"entity":{{"name":{},"description":{},"compute":[{}],"scope":{{}},"stage":{{}},"status":{{"state":"active"}}}}}})",
        json::Write(json::Value(s.id)), json::Write(json::Value(s.name)), json::Write(json::Value(s.description)),
        s.compute ? R"({"name":"ml","crn":"c"})" : "");
  }
  // Gives null for an unknown id. The pointer goes into the vector itself, so it holds only until
  // the list changes; the handlers use it while they hold the lock.
  World::Scope* Find(std::vector<World::Scope>& list, const std::string& id) {
    for (auto& s : list)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Two items per page for the lists read by start.
  template <class F>
  static std::string Paged(const RecordedRequest& r, size_t n, const std::string& base, F item) {
    // The start value is an item index. With n = 5 the pages begin at 0, 2 and 4; the last has no
    // next link because 4 + 2 is not below 5. With n = 2 the first page is also the last, and with
    // n = 0 the answer is an empty list without a link.
    size_t start = 0;
    if (auto v = r.QueryParam("start"); v && !v->empty()) start = std::stoul(*v);
    std::vector<std::string> items;
    for (size_t i = start; i < std::min(n, start + 2); ++i) items.push_back(item(i));
    // The client is expected to take only the start value from this link and to ask its own route
    // again: some bases passed in, such as /v4/x, are not routes of the platform.
    std::string next = start + 2 < n ? fmt::format(R"(,"next":{{"href":"{}?start={}"}})", base, start + 2) : "";
    return fmt::format(R"({{"limit":2,"first":{{"href":"x"}},"resources":[{}]{}}})", Join(items), next);
  }

  // The walk's page bound for one test, the default again after it.
  struct WalkBound {
    explicit WalkBound(int pages) { core::SetWalkSettings({.max_pages = pages}); }
    // As a destructor this also runs when a failed ASSERT leaves the test early, so a small bound
    // does not reach the next test.
    ~WalkBound() { core::SetWalkSettings({}); }
  };

  // A new output folder, platform and listing for the next case of a table.
  void Fresh() {
    fs::remove_all(Dir());
    platform_.Clear();
    // Brings back the standard handlers that the previous case replaced. The custom maps, the
    // fault sets and the creation counter are left as they are.
    Routes();
    w_.projects.clear();
    w_.spaces.clear();
  }

  // Also called in the middle of tests to undo their replaced handlers. A handler added under a
  // route that is not registered here stays in place.
  void Routes() {
    platform_.AddHandler("GET", "/oriel-api/v1/me", [](const RecordedRequest&) {
      return Answer::Json(200, R"({"UserInfo":{"uid":"self","displayName":"Me","email":"me@x"}})");
    });
    platform_.AddHandler("GET", "/v2/projects", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      // Projects are paged by an item count in pages of up to 100, unlike the start links of the
      // other lists. With 150 projects, skip=0 gives 100 and skip=100 gives 50.
      const size_t skip = std::stoul(r.QueryParam("skip").value_or("0"));
      std::vector<std::string> items;
      for (size_t i = skip; i < std::min(w_.projects.size(), skip + 100); ++i) items.push_back(ScopeJson(w_.projects[i], true));
      // In "page" mode the 150 projects are reported as 100 and then 50, so a client that stopped
      // at total_results would miss the second page.
      const size_t total = w_.total_mode == "page" ? items.size() : w_.projects.size();
      return Answer::Json(200, fmt::format(R"({{"total_results":{},"resources":[{}]}})", total, Join(items)));
    });
    platform_.AddHandler("GET", "/v2/projects/{id}/members", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      auto* s = Find(w_.projects, r.path_params.at("id"));
      // An unknown project has no members rather than giving an error.
      return Answer::Json(200, fmt::format(R"({{"members":[{}]}})", s ? Join(s->members) : ""));
    });
    platform_.AddHandler("GET", "/v2/spaces", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      return Answer::Json(200, Paged(r, w_.spaces.size(), "/v2/spaces", [&](size_t i) { return ScopeJson(w_.spaces[i], false); }));
    });
    platform_.AddHandler("GET", "/v2/spaces/{id}/members", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      auto* s = Find(w_.spaces, r.path_params.at("id"));
      const auto& m = s->members;
      return Answer::Json(200, Paged(r, m.size(), "/v2/spaces/x/members", [&](size_t i) { return m[i]; }));
    });
    platform_.AddHandler("GET", "/ml/v4/deployments", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      auto* s = Find(w_.spaces, r.QueryParam("space_id").value_or(""));
      const auto& d = s->deployments;
      return Answer::Json(200, Paged(r, d.size(), "/v4/deployments", [&](size_t i) { return d[i]; }));
    });
    platform_.AddHandler("POST", "/v2/asset_types/asset/search", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      // The same handler serves both kinds: the query names either a project or a space. Projects
      // are searched first, so a test must not use one id for both.
      const std::string id = r.QueryParam("project_id").value_or(r.QueryParam("space_id").value_or(""));
      World::Scope* s = Find(w_.projects, id);
      if (s == nullptr) s = Find(w_.spaces, id);
      // The results stay empty even when there are assets; total_rows alone carries the count.
      return Answer::Json(200, fmt::format(R"({{"results":[],"total_rows":{}}})", s ? s->assets : 0));
    });
    platform_.AddHandler("POST", "/v2/asset_exports", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      const std::string id = r.QueryParam("project_id").value_or(r.QueryParam("space_id").value_or(""));
      if (w_.fail_start.contains(id)) return Answer::Json(500, R"({"errors":[{"code":"x","message":"export refused"}]})");
      // The export id is the scope id behind "e-", which lets the two handlers below get back to
      // the scope with substr(2): "e-p-cut" gives "p-cut". The state is "running", so the client
      // has to poll at least once.
      return Answer::Json(202, fmt::format(R"({{"metadata":{{"id":"e-{}"}},"entity":{{"status":{{"state":"running"}}}}}})", id));
    });
    platform_.AddHandler("GET", "/v2/asset_exports/{id}", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      const std::string id = r.path_params.at("id");
      // A stuck scope answers "running" on each poll, so only the client's wait limit ends it.
      return Answer::Json(200, fmt::format(R"({{"metadata":{{"id":"{}"}},"entity":{{"status":{{"state":"{}"}}}}}})", id,
                                           w_.stuck.contains(id.substr(2)) ? "running" : "completed"));
    });
    platform_.AddHandler("GET", "/v2/asset_exports/{id}/content", [this](const RecordedRequest& r) {
      std::lock_guard lock(w_.mu);
      const std::string id = r.path_params.at("id");
      // The text names the export, so a test can tell whose archive landed in which file. The
      // padding gives the body some length, so that a connection closed midway leaves a real
      // partial file.
      Answer a = Answer::Text(200, "PK archive of " + id + std::string(4096, 'z'));
      if (w_.cut_download.contains(id.substr(2))) a.close_mid_body = true;
      return a;
    });
    // Models and functions share one set of custom maps, so a test sets w_.custom without saying
    // which kind it means.
    for (const char* kind : {"models", "functions"}) {
      const std::string base = std::string("/ml/v4/") + kind;
      platform_.AddHandler("GET", base + "/{id}", [this](const RecordedRequest& r) {
        std::lock_guard lock(w_.mu);
        const std::string id = r.path_params.at("id");
        // An id without a stored map answers 200 with an empty one, so a test need not list each
        // model that its deployments use.
        return Answer::Json(200, fmt::format(R"({{"metadata":{{"id":"{}"}},"entity":{{"custom":{}}}}})", id,
                                             w_.custom.contains(id) ? w_.custom[id] : "{}"));
      });
      platform_.AddHandler("PATCH", base + "/{id}", [this](const RecordedRequest& r) {
        std::lock_guard lock(w_.mu);
        // The operations in order, as a JSON Patch is applied: a failed test changes nothing.
        auto patch = json::Parse(r.body);
        const std::string id = r.path_params.at("id");
        // The operations work on a copy that is stored after the last of them. A test that fails
        // returns early and leaves the stored map alone, even if a replace came before it.
        std::string now = w_.custom.contains(id) ? w_.custom[id] : "{}";
        for (const json::Value& op : (*patch).as_array()) {
          const json::Value* value = op.as_object().Find("value");
          const std::string text = value ? json::Write(*value) : "null";
          // Compared as parsed values, so spacing does not matter. The path is not looked at: each
          // operation is taken to mean the whole custom map.
          if (op.as_object().Find("op")->as_string() == "test" && *json::Parse(now) != *json::Parse(text))
            return Answer::Json(409, R"({"errors":[{"message":"test failed"}]})");
          if (op.as_object().Find("op")->as_string() == "replace") now = text;
        }
        w_.custom[id] = now;
        return Answer::Json(200, R"({"metadata":{"id":"m"},"entity":{}})");
      });
      platform_.AddHandler("GET", base, [this](const RecordedRequest& r) {
        std::lock_guard lock(w_.mu);
        std::vector<std::string> ids;
        // The map's key order gives the list a fixed order, which the paging by index relies on.
        for (const auto& [id, c] : w_.custom) ids.push_back(id);
        return Answer::Json(200, Paged(r, ids.size(), "/v4/x", [&](size_t i) {
          return fmt::format(R"({{"metadata":{{"id":"{}"}},"entity":{{"custom":{}}}}})", ids[i], w_.custom[ids[i]]);
        }));
      });
    }
    platform_.AddHandler("POST", "/transactional/v2/projects", [this](const RecordedRequest&) {
      std::lock_guard lock(w_.mu);
      // The new id is given only as the last segment of the location, so the client has to cut it
      // out.
      return Answer::Json(201, fmt::format(R"({{"location":"/v2/projects/np-{}"}})", ++w_.created));
    });
    platform_.AddHandler("POST", "/v2/spaces", [this](const RecordedRequest&) {
      std::lock_guard lock(w_.mu);
      // A new space is "preparing" here and "active" in the GET handler below, so waiting for it
      // ends at the first read.
      return Answer::Json(202, fmt::format(
                                   R"({{"metadata":{{"id":"ns-{}"}},"entity":{{"name":"n","scope":{{}},"stage":{{}},"status":{{"state":"preparing"}}}}}})",
                                   ++w_.created));
    });
    platform_.AddHandler("GET", "/v2/spaces/{id}", [](const RecordedRequest& r) {
      return Answer::Json(200, fmt::format(
                                   R"({{"metadata":{{"id":"{}"}},"entity":{{"name":"n","scope":{{}},"stage":{{}},"status":{{"state":"active"}}}}}})",
                                   r.path_params.at("id")));
    });
    for (const char* p : {"/v2/projects/{id}/members", "/v2/spaces/{id}/members"}) {
      // One answer for both routes: project lists use the key "members" and space lists
      // "resources", so it carries both.
      platform_.AddHandler("POST", p, [](const RecordedRequest&) { return Answer::Json(200, R"({"members":[],"resources":[]})"); });
    }
    platform_.AddHandler("POST", "/v2/asset_imports", [](const RecordedRequest&) {
      // Each import gets the same id, so tests tell imports apart by the project or space in the
      // query.
      return Answer::Json(202, R"({"metadata":{"id":"i-1"},"entity":{"status":{"state":"running"}}})");
    });
    platform_.AddHandler("GET", "/v2/asset_imports/{id}", [](const RecordedRequest&) {
      return Answer::Json(200, R"({"metadata":{"id":"i-1"},"entity":{"status":{"state":"completed"}}})");
    });
    platform_.AddHandler("POST", "/ml/v4/deployments", [](const RecordedRequest&) {
      return Answer::Json(202, R"({"metadata":{"id":"nd","created_at":"2026-01-01T00:00:00Z"},"entity":{"space_id":"s"}})");
    });
  }

  // Returns the code of the ProcessExit that a failing command throws in place of ending the
  // process, or 0 when none is thrown. Output and recorded requests are emptied first, so checks
  // after a second run do not see the first.
  int Exec(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    platform_.Clear();
    auto root = GetBackupCommand(*u_);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    try {
      auto result = root->Execute(args);
      if (!result.status) err_ << result.status.error().message();
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  // The lines hold the full target with its query. A prefix ending in "?" therefore counts only
  // the listing: "GET /v2/projects?" does not match /v2/projects/p-1/members.
  std::vector<std::string> Sent(std::string_view prefix) const {
    std::vector<std::string> sent;
    for (const auto& r : platform_.Requests()) {
      const std::string line = r.method + " " + r.target;
      if (line.starts_with(prefix)) sent.push_back(line);
    }
    return sent;
  }
  // Only names the folder. The create command makes it, while the restore tests make it in
  // WriteBackup.
  std::string Dir() const { return home_.File("backups"); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code in place of an exception, a folder that does not exist gives an empty
    // list. The sort is needed because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(Dir(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fake::TempHome home_;
  fake::Platform& platform_ = SharedPlatform();
  World w_;
  sdk::config::Configuration& config_ = SharedConfig();
  // Left empty, so a command that asked a question would read end of input instead of blocking.
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams it was built on, so it is destroyed before them.
  std::unique_ptr<utils::ExtendedUtils> u_;
  utils::WaitSettings saved_;
  // Starts at zero and moves only when the code under test sleeps.
  std::chrono::steady_clock::time_point clock_{};
};

// The name is derived from the id, because the record files hold names and no ids: "p-ok" is found
// there as "name p-ok".
World::Scope Project(std::string id, int assets = 1) { return {id, "name " + id, "", assets, {}, false, {}}; }

// The number of requests depends on the page size alone. A short page ends the listing, so 0 or 1
// project takes one request and 150 take two. A full page always leads to another request: 100
// projects take two, even when total_results already says 100.
TEST_F(Backup, ProjectPagesWhateverTotalResultsCounts) {
  struct Case {
    size_t projects;
    std::string total_mode;
    size_t requests;
  } cases[] = {{0, "page", 1}, {1, "page", 1}, {150, "page", 2}, {150, "whole", 2}, {100, "whole", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} projects, total {}", c.projects, c.total_mode));
    fs::remove_all(Dir());
    w_.projects.clear();
    // No assets, so the run is all listing and no export.
    for (size_t i = 0; i < c.projects; ++i) w_.projects.push_back(Project(fmt::format("p{}", i), 0));
    w_.total_mode = c.total_mode;
    ASSERT_EQ(Exec({"create", "--output-path", Dir()}), 0) << err_.str() << out_.str();
    EXPECT_EQ(Sent("GET /v2/projects?").size(), c.requests);
    auto list = json::Parse(Slurp(Dir() + "/projects.json"));
    ASSERT_TRUE(list);
    // An empty list is written as null and not as [], so null counts as no records.
    EXPECT_EQ(list->is_null() ? 0u : list->as_array().size(), c.projects);
  }
  EXPECT_EQ(Slurp(Dir() + "/spaces.json"), "null");
}

// The listing shapes every walk meets, as the spaces listing: each listed space is backed up,
// whatever empty page lies between; a repeated start and a listing without end fail it.
TEST_F(Backup, ListingShapes) {
  const WalkBound bound(5);
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    Fresh();
    // The member handler looks each listed space up in w_.spaces, so the ids that the shapes may
    // list are put there first. The name equals the id, since it is the name that reaches
    // spaces.json.
    for (const char* id : {"a1", "a2", "a3", "b1", "b2", "b3"}) w_.spaces.push_back({id, id, "", 0, {}, false, {}});
    for (int n = 2; n <= 6; ++n)
      for (int i = 1; i <= 3; ++i) {
        const std::string id = fmt::format("x{}-{}", n, i);
        w_.spaces.push_back({id, id, "", 0, {}, false, {}});
      }
    // The shape is captured by value because the handler stays registered after this pass of the
    // loop.
    platform_.AddHandler("GET", "/v2/spaces", [shape = shape.shape](const RecordedRequest& r) {
      fake::ShapedPage page = fake::PageOf(shape, r.QueryParam("start"));
      std::vector<std::string> items;
      for (const auto& id : page.ids) items.push_back(ScopeJson({id, id, "", 0, {}, false, {}}, false));
      const std::string link = page.next ? fmt::format(R"(,"next":{{"href":"/v2/spaces?start={}"}})", *page.next) : "";
      return Answer::Json(200, fmt::format(R"({{"resources":[{}]{}}})", Join(items), link));
    });
    // The 5 repeats the page bound set at the top; the two must change together.
    const fake::ShapeEnding want = fake::EndingOf(shape.shape, false, 5);
    // With --continue a listing that breaks off still has its records written and the run ends
    // with 1, so both the message and the ids read before it can be checked.
    EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), want.error.empty() ? 0 : 1)
        << out_.str() << err_.str();
    EXPECT_EQ(Sent("GET /v2/spaces?").size(), want.requests);
    if (!want.error.empty()) { EXPECT_NE(out_.str().find(want.error), std::string::npos) << out_.str(); }
    const std::string spaces = Slurp(Dir() + "/spaces.json");
    // The quotes keep an id from matching inside a longer one.
    for (const auto& id : want.ids) EXPECT_NE(spaces.find('"' + id + '"'), std::string::npos) << id << " in " << spaces;
  }
}

// The listing shapes every walk meets, as the project pages, by skip in pages of 100: a short
// page ends them, and an empty one; the same page again ends them too, what came before backed
// up; a listing without end fails at the page bound.
TEST_F(Backup, ProjectPagesOverTheListingShapes) {
  const WalkBound bound(3);
  for (const auto& shape : fake::kListingShapes) {
    SCOPED_TRACE(shape.name);
    Fresh();
    platform_.AddHandler("GET", "/v2/projects", [shape = shape.shape](const RecordedRequest& r) {
      // The shape is cut into full pages of 100, the client's own page size; a smaller page would
      // end the listing at once.
      const fake::ShapedPage page = fake::SkipPageOf(shape, std::stoll(r.QueryParam("skip").value_or("0")), 100);
      std::vector<std::string> items;
      for (const auto& id : page.ids) items.push_back(ScopeJson(Project(id, 0), true));
      // The total counts just this page, so it gives the client no hint of more pages.
      return Answer::Json(200, fmt::format(R"({{"total_results":{},"resources":[{}]}})", items.size(), Join(items)));
    });
    // The 3 is the page bound set above.
    const fake::ShapeEnding want = fake::SkipEndingOf(shape.shape, true, 3, "");
    EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), want.error.empty() ? 0 : 1)
        << out_.str() << err_.str();
    EXPECT_EQ(Sent("GET /v2/projects?").size(), want.requests);
    if (!want.error.empty()) { EXPECT_NE(out_.str().find(want.error), std::string::npos) << out_.str(); }
    const std::string projects = Slurp(Dir() + "/projects.json");
    // Project() puts "name " before the id, so the search looks for that form.
    for (const auto& id : want.ids) EXPECT_NE(projects.find("\"name " + id + '"'), std::string::npos) << id;
  }
}

// Listings on the program's walk: an empty page under a fresh start goes on; the same spaces
// again and projects of a service that ignores skip end; fresh pages for ever, empty or not,
// fail at the page bound, naming it.
TEST_F(Backup, EndlessListingsEnd) {
  struct Case {
    const char* name;
    // "gap" lists one space, an empty page and one more space: 3 pages, 2 records. "empty" lists
    // one space and then empty pages up to the bound of 4. "same" ends at its second page, which
    // repeats the first. "fresh" gives a new space on each of 4 pages. "projects" sends the same
    // 100 again on the second request, which ends that list.
    std::string mode;  // spaces: "gap" (one empty page), "empty", "same", "fresh"; "projects": the same page for every skip
    int status;
    size_t spaces, projects;  // records written
    size_t space_pages, project_pages;
    const char* note;
  } cases[] = {
      {"an empty page under a fresh start goes on", "gap", 0, 2, 0, 3, 1, nullptr},
      {"empty pages under fresh starts for ever fail at the page bound", "empty", 1, 1, 0, 4, 1,
       "the listing did not end within 4 pages (the bound on pages walked)"},
      {"the same spaces under fresh starts", "same", 0, 1, 0, 2, 1, nullptr},
      {"projects of a service that ignores skip", "projects", 0, 0, 100, 1, 2, nullptr},
      {"fresh spaces for ever", "fresh", 1, 4, 0, 4, 1, "the listing did not end within 4 pages (the bound on pages walked)"},
  };
  const WalkBound bound(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    platform_.Clear();
    Routes();
    w_.projects.clear();
    w_.spaces.clear();
    // A hundred projects fill a page, and only a full page makes the client ask again and meet the
    // repeated one.
    if (c.mode == "projects")
      for (int i = 0; i < 100; ++i) w_.projects.push_back(Project(fmt::format("p{}", i), 0));
    else
      for (int i = 0; i < 10; ++i) w_.spaces.push_back({fmt::format("s-{}", i), "s", "", 0, {}, false, {}});
    if (c.mode == "projects") {
      platform_.AddHandler("GET", "/v2/projects", [this](const RecordedRequest&) {
        std::lock_guard lock(w_.mu);
        std::vector<std::string> items;
        for (const auto& p : w_.projects) items.push_back(ScopeJson(p, true));
        return Answer::Json(200, fmt::format(R"({{"total_results":100,"resources":[{}]}})", Join(items)));
      });
    } else {
      platform_.AddHandler("GET", "/v2/spaces", [this, mode = c.mode](const RecordedRequest& r) {
        std::lock_guard lock(w_.mu);
        const std::string start = r.QueryParam("start").value_or("");
        // The start value counts pages here, not items: each link leads from n to n + 1.
        const size_t n = start.empty() ? 0 : std::stoul(start);
        std::string items;
        // In "gap" page 1 stays empty, and in "empty" each page after the first. "same" shows the
        // first space whatever the page, while "fresh" takes a new one by the page number.
        if (mode == "fresh" || n == 0 || mode == "same" || (mode == "gap" && n == 2))
          items = ScopeJson(w_.spaces[mode == "fresh" || mode == "gap" ? n % 10 : 0], false);
        // The one answer without a next link, so "gap" ends normally after the pages 0, 1 and 2.
        if (mode == "gap" && n == 2) return Answer::Json(200, fmt::format(R"({{"resources":[{}]}})", items));
        return Answer::Json(200, fmt::format(R"({{"resources":[{}],"next":{{"href":"/v2/spaces?start={}"}}}})", items, n + 1));
      });
    }
    EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), c.status) << out_.str() << err_.str();
    EXPECT_EQ(Sent("GET /v2/spaces?").size(), c.space_pages);
    EXPECT_EQ(Sent("GET /v2/projects?").size(), c.project_pages);
    // Both files are read also for the runs that failed: what was listed before the bound is still
    // recorded.
    for (const auto& [file, want] : {std::pair{"spaces.json", c.spaces}, std::pair{"projects.json", c.projects}}) {
      auto list = json::Parse(Slurp(Dir() + "/" + file));
      ASSERT_TRUE(list) << file;
      EXPECT_EQ(list->is_null() ? 0u : list->as_array().size(), want) << file;
    }
    if (c.note) { EXPECT_NE(out_.str().find(c.note), std::string::npos) << out_.str(); }
  }
}

// Compares the record files as whole strings, so key order, escaping and nulls are part of the
// format. A change to any of them is a change to what restore has to read.
TEST_F(Backup, FilesByteForByte) {
  World::Scope p = Project("p-1");
  p.name = "a <b> & c";
  // The second member lacks an id and a type, which are recorded as null. The state is dropped and
  // user_name becomes name.
  p.members = {R"({"id":"u1","role":"admin","state":"ACTIVE","type":"user","user_name":"alice"})",
               R"({"role":"viewer","user_name":"bob"})"};
  w_.projects = {p, Project("p-empty", 0)};
  // A space without compute: its deployment d0 is neither asked for nor recorded, and its record
  // has no deployments key.
  World::Scope plain{"s-1", "plain", "no compute", 1, {R"({"id":"m1","role":"editor","state":"ACTIVE","type":"user"})"}, false,
                     {R"({"metadata":{"id":"d0"},"entity":{"online":{},"asset":{"id":"m9"},"deployed_asset_type":"model","space_id":"s-1"}})"}};
  World::Scope ml{"s-2", "ml", "", 1, {}, true, {}};
  // Three members need a second page of two, so m2 in the expected text shows that the pages were
  // joined.
  for (int i = 0; i < 3; ++i) ml.members.push_back(fmt::format(R"({{"id":"m{}","role":"viewer","type":"user"}})", i));
  // Of the three, d2 is a batch deployment and is left out. The key "unknown" of d1 is dropped and
  // its created_at gains milliseconds, while the null created_at of d3 stays null.
  ml.deployments = {
      R"({"metadata":{"id":"d1","name":"one","created_at":"2026-01-01T00:00:00Z"},"entity":{"name":"one","online":{},"asset":{"id":"mod-1","rev":"2"},"deployed_asset_type":"model","space_id":"s-2","unknown":1}})",
      R"({"metadata":{"id":"d2"},"entity":{"batch":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model","space_id":"s-2"}})",
      R"({"metadata":{"id":"d3","created_at":null,"name":"three"},"entity":{"name":"three","online":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model","space_id":"s-2"}})"};
  w_.spaces = {plain, ml};
  w_.custom["mod-1"] = R"({"keep":1})";
  ::umask(022);
  ASSERT_EQ(Exec({"create", "--output-path", Dir()}), 0) << err_.str() << out_.str();
  EXPECT_EQ(Files(), (std::vector<std::string>{"p-1.zip", "projects.json", "s-1.zip", "s-2.zip", "spaces.json"}));
  EXPECT_EQ(Slurp(Dir() + "/projects.json"),
            R"([{"name":"a \u003cb\u003e \u0026 c","description":"","archive_name":"p-1.zip","is_empty":false,)"
            R"("members":[{"id":"u1","role":"admin","type":"user","name":"alice"},{"id":null,"role":"viewer","type":null,"name":"bob"}]},)"
            R"({"name":"name p-empty","description":"","archive_name":"","is_empty":true}])");
  EXPECT_EQ(Slurp(Dir() + "/spaces.json"),
            R"([{"name":"plain","description":"no compute","archive_name":"s-1.zip","is_empty":false,)"
            R"("members":[{"id":"m1","role":"editor","type":"user","name":null}]},)"
            R"({"name":"ml","description":"","archive_name":"s-2.zip","is_empty":false,"members":[)"
            R"({"id":"m0","role":"viewer","type":"user","name":null},{"id":"m1","role":"viewer","type":"user","name":null},)"
            R"({"id":"m2","role":"viewer","type":"user","name":null}],"deployments":[)"
            R"({"metadata":{"id":"d1","created_at":"2026-01-01T00:00:00.000Z","name":"one"},"entity":{"space_id":"s-2","name":"one","asset":{"id":"mod-1","rev":"2"},"online":{},"deployed_asset_type":"model"}},)"
            R"({"metadata":{"id":"d3","created_at":null,"name":"three"},"entity":{"space_id":"s-2","name":"three","asset":{"id":"mod-1"},"online":{},"deployed_asset_type":"model"}}]}])");
  EXPECT_EQ(Slurp(Dir() + "/p-1.zip"), "PK archive of e-p-1" + std::string(4096, 'z'));
  struct stat st {};
  ASSERT_EQ(::stat((Dir() + "/projects.json").c_str(), &st), 0);
  // The umask is fixed before the run, so the mode does not depend on the machine's own setting.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An export archive is its owner's alone.
  ASSERT_EQ(::stat((Dir() + "/p-1.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The export is named by the archive alone; the mark came and went, other keys kept.
  bool named = false;
  for (const auto& r : platform_.Requests())
    if (r.method == "POST" && r.path == "/v2/asset_exports" && r.QueryParam("space_id") == "s-2")
      named = r.body.find(R"("name":"s-2.zip")") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(w_.custom["mod-1"], R"({"keep":1})");
  // Two recorded deployments use mod-1, and each sets the mark and takes it off again: 2 x 2
  // writes.
  EXPECT_EQ(Sent("PATCH /ml/v4/models/mod-1").size(), 4u);
  // Two pages for the three deployments of s-2, and no request for s-1.
  EXPECT_EQ(Sent("GET /ml/v4/deployments").size(), 2u);
  EXPECT_NE(out_.str().find("Exporting empty project p-empty"), std::string::npos);
  // Two projects and two spaces; the empty project counts as backed up.
  EXPECT_NE(out_.str().find("4 backed up, 0 failed."), std::string::npos) << out_.str();
}

// Seven projects of which only p-ok succeeds. The others fail at the export's start, in the
// download, by an id that is no file name, in the wait or while the archive is written, and each
// must leave a record but no archive file.
TEST_F(Backup, NothingNotWrittenWholeIsRecorded) {
  w_.projects = {Project("p-start"), Project("p-cut"), Project("../x"), Project("a/b"), Project("p-stuck"), Project("p-ok"),
                 Project("p-big")};
  w_.fail_start = {"p-start"};
  // An export that never ends fails its scope at the limit; the run goes on.
  w_.stuck = {"p-stuck"};
  // Reached on the test's own clock, so the stuck export costs no real time.
  GetBackupSettings().wait_limit = std::chrono::seconds(10);
  w_.cut_download = {"p-cut"};
  // The archive of p-big goes past the file-size limit set while it is written.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with "file too large" so that the command can report it.
  auto old = ::signal(SIGXFSZ, SIG_IGN);
  // The platform runs in this same process, so its handler can lower the limit just before the
  // archive is written: 5000 bytes against 1000. Only the soft limit changes, since that one can
  // be raised again.
  platform_.AddHandler("GET", "/v2/asset_exports/e-p-big/content", [saved](const RecordedRequest&) {
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    return Answer::Text(200, std::string(5000, 'b'));
  });
  // The spaces are asked for after the projects, so this lifts the limit again for what the run
  // still has to write.
  platform_.AddHandler("GET", "/v2/spaces", [saved](const RecordedRequest&) {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    return Answer::Json(200, R"({"resources":[]})");
  });
  const int status = Exec({"create", "--output-path", Dir(), "--continue"});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old);
  EXPECT_EQ(status, 1) << err_.str();
  // Neither p-cut nor p-big leaves a partial or temporary file behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"p-ok.zip", "projects.json", "spaces.json"}));
  // The place where the id "../x" would have put its archive, one level above the output folder.
  EXPECT_FALSE(fs::exists(home_.File("x.zip")));
  auto list = json::Parse(Slurp(Dir() + "/projects.json"));
  ASSERT_TRUE(list && list->is_array());
  ASSERT_EQ(list->as_array().size(), 7u);
  // Index 5 is p-ok. The others have no archive name and yet is_empty false, which tells a failed
  // backup from a project without assets; restore reports such a record as having no archive.
  for (size_t i : {0, 1, 2, 3, 4, 6}) {
    EXPECT_EQ(json::Write(*list->as_array()[i].as_object().Find("archive_name")), R"("")") << i;
    EXPECT_EQ(json::Write(*list->as_array()[i].as_object().Find("is_empty")), "false") << i;
  }
  const std::string out = out_.str();
  for (const char* line :
       {"Failed to start the export of project p-start", "unexpected EOF\nError storing exported file", "file too large",
        "Failed to export project ../x", "project p-ok \"name p-ok\": backed up to p-ok.zip",
        "project p-cut \"name p-cut\": failed: ", "Timeout exceeded: 10 seconds\nFailed waiting for the export of project p-stuck",
        "1 backed up, 6 failed."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // A bad id is refused before the platform is asked to export. The prefix stops after the dots,
  // so it matches however the slash is encoded.
  EXPECT_TRUE(Sent("POST /v2/asset_exports?project_id=..").empty());
}

// An answer of 200 without a body is an empty page of its list, never a fault.
TEST_F(Backup, EmptyListAnswersAreEmptyPages) {
  // Neither a members nor a deployments key: a list that comes out empty is left out of the
  // record.
  const std::string space = R"([{"name":"s","description":"","archive_name":"s-1.zip","is_empty":false}])";
  struct Case {
    std::string route, file, expected;
  } cases[] = {
      {"/v2/spaces", "spaces.json", "null"},
      {"/v2/spaces/{id}/members", "spaces.json", space},
      {"/ml/v4/deployments", "spaces.json", space},
      {"/v2/projects/{id}/members", "projects.json", R"([{"name":"name p-1","description":"","archive_name":"","is_empty":true}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    fs::remove_all(Dir());
    // Restores the route that the previous case made answer without a body.
    Routes();
    World::Scope p = Project("p-1", 0);
    p.members = {R"({"id":"u1","role":"admin","type":"user","user_name":"alice"})"};
    w_.projects = {p};
    // Each case's list has something to lose: members for the member list, compute for the deployments.
    std::vector<std::string> members;
    if (c.route == "/v2/spaces/{id}/members") members.push_back(R"({"id":"m1","role":"viewer","type":"user"})");
    // Deployments are listed only for a space with compute, so only that case turns it on.
    w_.spaces = {{"s-1", "s", "", 1, members, c.route == "/ml/v4/deployments",
                  {R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"m-1"},"deployed_asset_type":"model"}})"}}};
    platform_.AddHandler("GET", c.route, [](const RecordedRequest&) { return Answer::Json(200, ""); });
    // Run without --continue, so an empty answer treated as a failure would end the run with a
    // nonzero status.
    ASSERT_EQ(Exec({"create", "--output-path", Dir()}), 0) << err_.str() << out_.str();
    EXPECT_EQ(Slurp(Dir() + "/" + c.file), c.expected);
  }
}

// Only a search that lists no asset shows a scope empty: an answer without its results is a
// failed search, never "no assets" (a restore would make an empty project of it).
TEST_F(Backup, AnAssetSearchWithoutResultsIsNoEmptyScope) {
  struct Case {
    std::string answer;
    bool empty;
  } cases[] = {
      {R"({"results":[],"total_rows":0})", true},
      {"{}", false},
      {R"({"total_rows":0})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove_all(Dir());
    Routes();
    w_.projects = {Project("p-1", 0)};
    const std::string answer = c.answer;
    platform_.AddHandler("POST", "/v2/asset_types/asset/search",
                         [answer](const RecordedRequest&) { return Answer::Json(200, answer); });
    const int status = Exec({"create", "--output-path", Dir(), "--continue"});
    const std::string out = out_.str() + err_.str();
    EXPECT_EQ(status, c.empty ? 0 : 1) << out;
    // One comparison for both outcomes: the "no assets" line must be there exactly when the search
    // really listed none.
    EXPECT_EQ(out.find("backed up, no assets") != std::string::npos, c.empty) << out;
    if (!c.empty) {
      EXPECT_NE(out.find("the asset search answered without results"), std::string::npos) << out;
      EXPECT_EQ(Slurp(Dir() + "/projects.json").find(R"("is_empty":true)"), std::string::npos);
    }
    // True on both sides: an empty project has nothing to export, and a failed search stops the
    // project before its export.
    EXPECT_TRUE(Sent("POST /v2/asset_exports").empty());
  }
}

// The folder named empty would put the files at the root: refused before any request.
TEST_F(Backup, EmptyFolderIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string flag;
  } cases[] = {{{"create", "--output-path", ""}, "output-path"}, {{"restore", "--path", ""}, "path"},
               {{"restore", "--path", "", "--continue"}, "path"}};
  // Should the refusal ever go, the failed list still keeps a run from writing into "/".
  platform_.AddHandler("GET", "/v2/projects", [](const RecordedRequest&) { return Answer::Json(500, R"({"errors":[]})"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The third case shows that --continue does not turn the refusal into a failure that is passed
    // over.
    EXPECT_EQ(Exec(c.args), 1);
    EXPECT_NE(err_.str().find(fmt::format("Error executing command:\nrequired flag \"{}\" is given but empty", c.flag)),
              std::string::npos) << err_.str();
    EXPECT_TRUE(platform_.Requests().empty());
  }
}

// Every failure that --continue passes over fails its item in the summary, so that the count
// agrees with the status.
TEST_F(Backup, SummaryCountsEveryFailurePassedOver) {
  const std::string online = R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model"}})";
  struct Case {
    std::string what;
    std::string deployment;
    // Called after Routes(), so that the handlers it adds replace the standard ones.
    std::function<void(fake::Platform&)> fault;
    std::string note;
  } cases[] = {
      {"unsupported type", R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"f"},"deployed_asset_type":"pipeline"}})",
       [](fake::Platform&) {},
       R"(passed over: Unsupported asset type: "pipeline", must be "function" or "model".; deployment d1 left out)"},
      {"mark not set", online,
       [](fake::Platform& p) {
         p.AddHandler("PATCH", "/ml/v4/models/{id}", [](const RecordedRequest&) { return Answer::Json(500, R"({"errors":[]})"); });
       },
       "passed over: Failed to update asset mod-1; deployment d1 left out"},
      {"mark not removed", online,
       [](fake::Platform& p) {
         // The first write sets the mark and the second removes it, so failing from the second
         // call on hits the removal alone. The counter is behind a shared pointer because the
         // handler may be copied.
         auto calls = std::make_shared<int>(0);
         p.AddHandler("PATCH", "/ml/v4/models/{id}", [calls](const RecordedRequest&) {
           return ++*calls == 1 ? Answer::Json(200, R"({"metadata":{"id":"mod-1"},"entity":{}})")
                                : Answer::Json(500, R"({"errors":[]})");
         });
       },
       "passed over: Failed to update asset mod-1"},
      {"member page", online,
       [](fake::Platform& p) {
         p.AddHandler("GET", "/v2/spaces/{id}/members", [](const RecordedRequest& r) {
           // The first page succeeds and links to a second one that fails, so the list breaks off
           // after one member has been read.
           if (!r.QueryParam("start").value_or("").empty()) return Answer::Json(500, R"({"errors":[]})");
           return Answer::Json(200, R"({"resources":[{"id":"m1","role":"viewer","type":"user"}],"next":{"href":"/v2/x?start=2"}})");
         });
       },
       "passed over: Failed to retrieve a list of space members"},
      {"deployment list", online,
       [](fake::Platform& p) {
         p.AddHandler("GET", "/ml/v4/deployments", [](const RecordedRequest&) { return Answer::Json(500, R"({"errors":[]})"); });
       },
       "passed over: Failed to retrieve a list of deployments"},
      {"space list cut short", online,
       [](fake::Platform& p) {
         p.AddHandler("GET", "/v2/spaces", [](const RecordedRequest&) {
           // "%zz" is no valid percent escape, so the start value cannot be read from the link.
           return Answer::Json(200, R"({"resources":[],"next":{"href":"/v2/spaces?start=%zz"}})");
         });
       },
       "spaces.json: written with the scopes read; passed over: Failed to parse Next URL: /v2/spaces?start=%zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    Routes();
    w_.custom.clear();
    w_.projects = {Project("p-1")};
    w_.spaces = {{"s-1", "s", "", 1, {}, true, {c.deployment}}};
    c.fault(platform_);
    EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), 1) << out_.str();
    const std::string out = out_.str();
    EXPECT_NE(out.find(c.note), std::string::npos) << out;
    // p-1 is the one backed up. The failure is the space s-1, except in the last case: no space
    // was listed there, and the listing itself counts as the failed item.
    EXPECT_NE(out.find("1 backed up, 1 failed."), std::string::npos) << out;
  }
}

// The custom map is written back only from a read that is the model asked, holding its entity:
// any other answer fails that deployment under --continue, and nothing is written.
TEST_F(Backup, TheMarkIsWrittenOnlyFromTheModelsOwnRead) {
  const std::string online = R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model"}})";
  struct Case {
    std::string what;
    // The answer to the read of mod-1. Even a 203 with the right id and entity is refused, and so
    // is a 200 whose id is missing or belongs to another model.
    Answer read;
  } cases[] = {
      {"204", Answer::Text(204, "")},
      {"200 without entity", Answer::Json(200, R"({"metadata":{"id":"mod-1"}})")},
      {"200 {}", Answer::Json(200, "{}")},
      {"another model", Answer::Json(200, R"({"metadata":{"id":"m-9"},"entity":{"custom":{"owner":"m-9"}}})")},
      {"no id", Answer::Json(200, R"({"metadata":{},"entity":{"custom":{}}})")},
      {"203", Answer::Json(203, R"({"metadata":{"id":"mod-1"},"entity":{"custom":{}}})")},
      {"404", Answer::Json(404, R"({"errors":[{"message":"gone"}]})")},
      {"500", Answer::Json(500, R"({"errors":[{"message":"boom"}]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    Routes();
    w_.custom.clear();
    // Keys of the model's own, which a write based on a wrong read would lose.
    w_.custom["mod-1"] = R"({"cost":3,"team":"a"})";
    w_.projects = {Project("p-1")};
    w_.spaces = {{"s-1", "s", "", 1, {}, true, {online}}};
    platform_.AddHandler("GET", "/ml/v4/models/{id}", [read = c.read](const RecordedRequest&) { return read; });
    EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), 1) << out_.str();
    const std::string out = out_.str();
    EXPECT_NE(out.find("passed over: Failed to read asset mod-1; deployment d1 left out"), std::string::npos) << out;
    EXPECT_NE(out.find("1 backed up, 1 failed."), std::string::npos) << out;
    // The refusal comes before any write, so there is no mark to take off either.
    EXPECT_TRUE(Sent("PATCH /ml/v4/models/mod-1").empty());
    EXPECT_EQ(w_.custom["mod-1"], R"({"cost":3,"team":"a"})");
  }
}

// The map is replaced with a test of the map read: a key another writer added between the read
// and the write is kept, and the deployment fails instead.
TEST_F(Backup, TheMarkReplacesOnlyTheMapItRead) {
  const std::string online = R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model"}})";
  Routes();
  w_.custom.clear();
  w_.custom["mod-1"] = R"({"cost":3,"team":"a"})";
  w_.projects = {Project("p-1")};
  w_.spaces = {{"s-1", "s", "", 1, {}, true, {online}}};
  // The first half runs undisturbed and fixes the exact text of both writes; the second half lets
  // another writer in between.
  ASSERT_EQ(Exec({"create", "--output-path", Dir()}), 0) << out_.str() << err_.str();
  const auto patches = platform_.Requests("PATCH", "/ml/v4/models/mod-1");
  ASSERT_EQ(patches.size(), 2u);
  // The test operation holds the map as it was read, and the replace holds the same map plus the
  // mark. If the stored map has changed since the read, the test fails and the platform applies
  // neither.
  EXPECT_EQ(patches[0].body, R"([{"op":"test","path":"/custom","value":{"cost":3,"team":"a"}},)"
                             R"({"op":"replace","path":"/custom","value":{"cost":3,"team":"a","tessel_backup_original_id":"mod-1"}}])" "\n");
  // The removal works the same way in reverse: it expects the map with the mark and puts back the
  // one without it.
  EXPECT_EQ(patches[1].body, R"([{"op":"test","path":"/custom","value":{"cost":3,"team":"a","tessel_backup_original_id":"mod-1"}},)"
                             R"({"op":"replace","path":"/custom","value":{"cost":3,"team":"a"}}])" "\n");
  EXPECT_EQ(w_.custom["mod-1"], R"({"cost":3,"team":"a"})");

  // Another writer adds a key after each read.
  fs::remove_all(Dir());
  Routes();
  platform_.AddHandler("GET", "/ml/v4/models/{id}", [this](const RecordedRequest& r) {
    std::lock_guard lock(w_.mu);
    const std::string id = r.path_params.at("id");
    // The answer is built before the stored map changes, so the command sees {"cost":3,"team":"a"}
    // while the platform already holds "added" as well. The test in the following write then fails
    // with 409.
    Answer a = Answer::Json(200, fmt::format(R"({{"metadata":{{"id":"{}"}},"entity":{{"custom":{}}}}})", id, w_.custom[id]));
    w_.custom[id] = R"({"added":true,"cost":3,"team":"a"})";
    return a;
  });
  EXPECT_EQ(Exec({"create", "--output-path", Dir(), "--continue"}), 1) << out_.str();
  EXPECT_NE(out_.str().find("passed over: Failed to update asset mod-1; deployment d1 left out"), std::string::npos) << out_.str();
  // The other writer's key is kept and no mark was stored.
  EXPECT_EQ(w_.custom["mod-1"], R"({"added":true,"cost":3,"team":"a"})");
}

// The mark exists only during the space's export: a failure that ends the run there (the
// export's start, its wait, its download, the archive's write) takes it off all the same, and a
// removal that fails on that way, or after the export, is named.
TEST_F(Backup, TheMarkComesOffOnEveryWayOut) {
  const std::string online = R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"mod-1"},"deployed_asset_type":"model"}})";
  // Needed by the case whose export never finishes; the limit passes on the test's clock.
  GetBackupSettings().wait_limit = std::chrono::seconds(10);
  struct Case {
    std::string what;
    std::function<void()> fault;
    // Left empty where the test does not look for a particular message.
    std::string err;            // in the failure report
    bool removal_fails = false;  // the removal's write is refused
  } cases[] = {
      {"the export does not start", [this] { w_.fail_start = {"s-1"}; }, "export refused"},
      {"the export does not finish", [this] { w_.stuck = {"s-1"}; }, ""},
      {"the archive is cut", [this] { w_.cut_download = {"s-1"}; }, "Error storing exported file"},
      {"the export does not start, nor the removal", [this] { w_.fail_start = {"s-1"}; }, "export refused", true},
      // The removal after the export fails the run through the error rule: the mark is named too.
      {"the removal after the export is refused", [] {}, "Failed to update asset mod-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    Routes();
    w_.fail_start.clear();
    w_.stuck.clear();
    w_.cut_download.clear();
    w_.custom.clear();
    w_.custom["mod-1"] = R"({"cost":3,"team":"a"})";
    w_.projects.clear();
    w_.spaces = {{"s-1", "s", "", 1, {}, true, {online}}};
    // Applied after the resets above, which would otherwise wipe the fault.
    c.fault();
    if (c.removal_fails) {
      // The mark's own write goes through; the next one is refused.
      platform_.AddRoute("PATCH", "/ml/v4/models/{id}",
                         {Answer::Json(200, R"({"metadata":{"id":"mod-1"},"entity":{}})"),
                          Answer::Json(500, R"({"errors":[{"message":"busy"}]})")});
      // The fixed answers above do not store anything in w_.custom, so the read has to show the
      // mark itself; otherwise there would be nothing to remove.
      platform_.AddHandler("GET", "/ml/v4/models/{id}", [](const RecordedRequest&) {
        return Answer::Json(200, R"({"metadata":{"id":"mod-1"},"entity":{"custom":{"tessel_backup_original_id":"mod-1"}}})");
      });
    }
    EXPECT_EQ(Exec({"create", "--output-path", Dir()}), 1) << out_.str();
    const std::string all = out_.str() + err_.str();
    if (!c.err.empty()) { EXPECT_NE(all.find(c.err), std::string::npos) << all; }
    if (c.removal_fails) {
      const std::string named = "Failed to remove tessel_backup_original_id from model mod-1: ";
      const size_t at = err_.str().find(named);
      EXPECT_NE(at, std::string::npos) << err_.str();
      // The second search starts just after the first hit, so the failed removal must be named
      // once and not repeated.
      EXPECT_EQ(err_.str().find(named, at + 1), std::string::npos) << err_.str();
      EXPECT_EQ(Sent("PATCH /ml/v4/models/mod-1").size(), 2u);
    } else {
      // The model's map is back as it was after two writes, one for the mark and one for its
      // removal, although the run failed in between.
      EXPECT_EQ(w_.custom["mod-1"], R"({"cost":3,"team":"a"})");
      EXPECT_EQ(Sent("PATCH /ml/v4/models/mod-1").size(), 2u);
    }
  }
}

// Reuses the platform, World and Exec of the Backup fixture, and adds hand-written backup folders
// so that a record can hold what create would not write.
class Restore : public Backup {
 protected:
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the command reads them. The text "null" stands for an empty list, as create writes it.
  void WriteBackup(const std::string& projects, const std::string& spaces) {
    fs::create_directories(Dir());
    std::ofstream(Dir() + "/projects.json") << projects;
    std::ofstream(Dir() + "/spaces.json") << spaces;
    std::ofstream(Dir() + "/a.zip") << "PK a";
  }
  // Matches the whole path without its query, unlike the prefix search of Sent, and returns the
  // requests themselves so that bodies and parameters can be checked.
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : platform_.Requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
};

TEST_F(Restore, ArchiveNamesFromTheFileStayInTheFolder) {
  // Lies one level above the backup folder, where "../secret.zip", the absolute path and the link
  // all lead. Its content must not reach the platform.
  std::ofstream(home_.File("secret.zip")) << "secret";
  fs::create_directories(Dir());
  fs::create_symlink(home_.File("secret.zip"), Dir() + "/link.zip");
  const std::string abs = home_.File("secret.zip");
  WriteBackup(fmt::format(R"([{{"name":"dots","archive_name":"../secret.zip","is_empty":false}},)"
                          R"({{"name":"abs","archive_name":"{}","is_empty":false}},)"
                          R"({{"name":"link","archive_name":"link.zip","is_empty":false}},)"
                          R"({{"name":"lost","archive_name":"","is_empty":false}},)"
                          R"({{"name":"ok","archive_name":"a.zip","is_empty":false}}])",
                          abs),
              "null");
  // Without --continue a bad name ends the run before anything is created.
  EXPECT_EQ(Exec({"restore", "--path", Dir()}), 1);
  EXPECT_NE(err_.str().find("is no plain file name"), std::string::npos) << err_.str();
  EXPECT_TRUE(Requests("POST", "/transactional/v2/projects").empty());
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--continue"}), 1);
  // The two bad names are refused while the file is read: only the other three are created.
  EXPECT_EQ(Requests("POST", "/transactional/v2/projects").size(), 3u);
  auto imports = Requests("POST", "/v2/asset_imports");
  ASSERT_EQ(imports.size(), 1u);
  // The projects link, lost and ok are created in that order as np-1, np-2 and np-3. Only ok has
  // an archive that can be read, so the single import belongs to np-3.
  EXPECT_EQ(imports[0].QueryParam("project_id"), "np-3");
  EXPECT_EQ(imports[0].body.find("secret"), std::string::npos);
  const std::string out = out_.str();
  // The symbolic link text is the system's error for a link met where following links is not
  // allowed. Created projects whose archive cannot be used still count as failed, hence 4: dots,
  // abs, link and lost.
  for (const char* line : {"no archive: its assets were not backed up", "is no plain file name", "too many levels of symbolic links",
                           "project \"dots\": failed: not created, the archive name \"../secret.zip\" is no plain file name",
                           "project \"ok\": new ID np-3, import restored, members none", "1 restored, 4 failed."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST_F(Restore, MembersDeploymentsAndCloudChoices) {
  // Three members of which one is restored: "self" is the current user and the second has no id,
  // so only u2 is sent.
  const std::string members =
      R"([{"id":"self","role":"admin","type":"user","name":"me"},{"id":null,"role":"viewer","type":"user","name":"x"},)"
      R"({"id":"u2","role":"editor","type":"user","name":"bob"}])";
  const std::string deployment =
      R"({"metadata":{"id":"d1","name":"dep","tags":["t"],"created_at":"2026-01-01T00:00:00Z"},"entity":{"space_id":"old","name":"dep",)"
      R"("asset":{"id":"old-m","rev":"3"},"hardware_spec":{"id":"hs","name":"S","num_nodes":2},"online":{},"deployed_asset_type":"model"}})";
  WriteBackup(R"([{"name":"p","archive_name":"a.zip","is_empty":false,"members":)" + members + "}]",
              R"([{"name":"s","archive_name":"","is_empty":true,"members":)" + members + R"(,"deployments":[)" + deployment + "]}]");
  // Restore finds the imported model by this mark: the deployment's asset "old-m" leads to
  // "new-m". The entry below carries another original id and must not be picked.
  w_.custom["new-m"] = R"({"keep":true,"tessel_backup_original_id":"old-m"})";
  w_.custom["other"] = R"({"tessel_backup_original_id":"zzz"})";
  ASSERT_EQ(Exec({"restore", "--path", Dir()}), 0) << err_.str() << out_.str();
  auto project_members = Requests("POST", "/v2/projects/np-1/members");
  ASSERT_EQ(project_members.size(), 1u);
  // Projects take the member's name as user_name; the space request below goes without a name.
  EXPECT_EQ(project_members[0].body,
            R"({"members":[{"id":"u2","role":"editor","type":"user","user_name":"bob"}]})" "\n");
  // The space is ns-2 because the project before it took the number 1.
  auto space_members = Requests("POST", "/v2/spaces/ns-2/members");
  ASSERT_EQ(space_members.size(), 1u);
  EXPECT_EQ(space_members[0].body, R"({"members":[{"id":"u2","role":"editor","type":"user"}]})" "\n");
  auto deployments = Requests("POST", "/ml/v4/deployments");
  ASSERT_EQ(deployments.size(), 1u);
  // The deployment is rewritten for its new home: asset and space get the new ids, the revision is
  // kept, and the hardware specification is named without its old id.
  EXPECT_EQ(deployments[0].body,
            R"({"asset":{"id":"new-m","rev":"3"},"hardware_spec":{"name":"S","num_nodes":2},"name":"dep","online":{},"space_id":"ns-2","tags":["t"]})" "\n");
  // Once the deployment is restored the mark comes off, and the model's other key stays.
  EXPECT_EQ(w_.custom["new-m"], R"({"keep":true})");
  // The project's import alone; the space is recorded as empty and has no archive.
  EXPECT_TRUE(Requests("POST", "/v2/asset_imports").size() == 1u);

  // The public cloud: without --ml-instance no deployment and no compute; a bad --storage under
  // --continue creates no project but still the spaces.
  sdk::config::Profile cloud;
  cloud.Name = "cloud";
  SetActiveProfile(&cloud);
  EXPECT_EQ(Exec({"restore", "--path", Dir()}), 1);
  EXPECT_NE(err_.str().find("required flag(s) \"storage\" not set"), std::string::npos) << err_.str();
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--storage", "crn:bad", "--continue"}), 1);
  EXPECT_TRUE(Requests("POST", "/transactional/v2/projects").empty());
  // "crn:bad" splits at its colon into 2 sections. The valid one further down has 10, counting the
  // two empty ones after its last colons.
  EXPECT_NE(out_.str().find("CRN 'crn:bad' is not valid, expected 10 but got 2 sections\nError executing command"),
            std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("Importing space \"s\" without deployments..."), std::string::npos);
  auto spaces = Requests("POST", "/v2/spaces");
  ASSERT_EQ(spaces.size(), 1u);
  // The value of --storage goes into the space request as given, while a project needs the
  // instance id parsed out of it.
  EXPECT_EQ(spaces[0].body, R"({"compute":[],"description":"","name":"s","storage":{"resource_crn":"crn:bad"}})" "\n");
  EXPECT_TRUE(Requests("POST", "/ml/v4/deployments").empty());
  const std::string crn = "crn:v1:c:public:quarnel:global:a/1:inst-7::";
  // The first restore removed the mark, so it is set again for the run that restores deployments.
  w_.custom["new-m"] = R"({"tessel_backup_original_id":"old-m"})";
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--storage", crn, "--ml-instance", "ml-crn"}), 0) << out_.str();
  auto projects = Requests("POST", "/transactional/v2/projects");
  ASSERT_EQ(projects.size(), 1u);
  // The guid is the eighth section of the CRN, "inst-7".
  EXPECT_NE(projects[0].body.find(R"("storage":{"guid":"inst-7","resource_crn":")" + crn + R"(","type":"nimbra_object_storage"})"),
            std::string::npos) << projects[0].body;
  EXPECT_NE(Requests("POST", "/v2/spaces")[0].body.find(R"("compute":[{"crn":"ml-crn","name":"Machine Learning"}])"),
            std::string::npos);
}

// A failure that belongs to no saved scope has a summary line of its own, not a space's.
TEST_F(Restore, BadStorageWithoutProjectsHasItsOwnLine) {
  WriteBackup("null", R"([{"name":"s","archive_name":"","is_empty":true}])");
  sdk::config::Profile cloud;
  cloud.Name = "cloud";
  SetActiveProfile(&cloud);
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--storage", "crn:bad", "--continue"}), 1);
  const std::string out = out_.str();
  // Searched as one text with its line breaks, which also fixes the order: the line for the
  // projects, then the space, then the count. The failure is counted although no project was
  // saved.
  EXPECT_NE(out.find("projects: failed: not created, --storage is no valid CRN; passed over: Error executing command\n"
                     "space \"s\": new ID ns-1, import none, no assets, members none, deployments not restored\n"
                     "1 restored, 1 failed."),
            std::string::npos)
      << out;
}

// The imported assets listed by an answer without a body: no asset found, never a fault.
TEST_F(Restore, EmptyAssetListFindsNothing) {
  const std::string deployment =
      R"({"metadata":{"id":"d1","name":"dep"},"entity":{"name":"dep","asset":{"id":"old-m"},"online":{},"deployed_asset_type":"model"}})";
  // The space has an archive, so the import goes through and the run fails only when it looks for
  // the deployment's asset.
  WriteBackup("null", R"([{"name":"s","archive_name":"a.zip","is_empty":false,"deployments":[)" + deployment + "]}]");
  platform_.AddHandler("GET", "/ml/v4/models", [](const RecordedRequest&) { return Answer::Json(200, ""); });
  EXPECT_EQ(Exec({"restore", "--path", Dir()}), 1);
  EXPECT_NE(err_.str().find("no asset with original ID \"old-m\""), std::string::npos) << err_.str();
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--continue"}), 1);
  // The number is 2 because the run without --continue had already created ns-1 before it failed.
  EXPECT_NE(out_.str().find("space \"s\": new ID ns-2, import restored, members none, deployments failed"), std::string::npos)
      << out_.str();
  // A space that was created and imported but lacks its deployments counts as failed, not as
  // restored.
  EXPECT_NE(out_.str().find("0 restored, 1 failed."), std::string::npos) << out_.str();
  EXPECT_TRUE(Requests("POST", "/ml/v4/deployments").empty());
}

// A creation answer that names no new project is a failed creation: nothing is sent for it.
TEST_F(Restore, ProjectAnswerWithoutIdFails) {
  WriteBackup(R"([{"name":"p","archive_name":"a.zip","is_empty":false,"members":[{"id":"u2","role":"editor","type":"user","name":"b"}]}])",
              "null");
  // No body, no location, an empty location, and one that ends in a slash: in the last the final
  // segment is empty, so the id is missing although there is a path.
  for (const char* body : {"", "{}", R"({"location":""})", R"({"location":"/v2/projects/"})"}) {
    SCOPED_TRACE(body);
    const std::string answer = body;
    platform_.AddHandler("POST", "/transactional/v2/projects", [answer](const RecordedRequest&) { return Answer::Json(201, answer); });
    EXPECT_EQ(Exec({"restore", "--path", Dir()}), 1);
    EXPECT_NE(err_.str().find("the answer of the create request holds no project id"), std::string::npos) << err_.str();
    EXPECT_EQ(Exec({"restore", "--path", Dir(), "--continue"}), 1);
    EXPECT_NE(out_.str().find("project \"p\": failed: the answer named no new project"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("0 restored, 1 failed."), std::string::npos) << out_.str();
    EXPECT_TRUE(Requests("POST", "/v2/asset_imports").empty());
    // The path that an empty id would produce.
    EXPECT_TRUE(Requests("POST", "/v2/projects//members").empty());
  }
}

// The record files are read under a bound of their own, far above the configuration's.
TEST_F(Restore, LargeRecordFilesAreRead) {
  const std::string record = R"({"name":"big","archive_name":"","is_empty":true})";
  // JSON allows whitespace after the bracket, so 17 x 2^20 spaces make the file large while it
  // still holds a single record.
  WriteBackup("[" + std::string(17u << 20, ' ') + record + "]", "null");
  ASSERT_EQ(Exec({"restore", "--path", Dir()}), 0) << err_.str() << out_.str();
  EXPECT_EQ(Requests("POST", "/transactional/v2/projects").size(), 1u);
  // The same file now exceeds the bound and has to be refused before anything is created. TearDown
  // restores the default.
  GetBackupSettings().max_record_file_bytes = 1000;
  EXPECT_EQ(Exec({"restore", "--path", Dir(), "--continue"}), 1);
  // The failure text is cut to 2000 characters to keep a log readable.
  EXPECT_NE(out_.str().find("file too large"), std::string::npos) << out_.str().substr(0, 2000);
  EXPECT_TRUE(Requests("POST", "/transactional/v2/projects").empty());
}

// Restores what create has just written, so a change to the record format on one side alone shows
// up here.
TEST_F(Restore, RoundTrip) {
  World::Scope p = Project("p-1");
  p.members = {R"({"id":"u9","role":"viewer","state":"ACTIVE","type":"user","user_name":"carol"})"};
  World::Scope s{"s-1", "space one", "d", 1, {R"({"id":"u9","role":"viewer","type":"user"})"}, true,
                 {R"({"metadata":{"id":"d1","name":"dep"},"entity":{"name":"dep","online":{},"asset":{"id":"m-1"},"deployed_asset_type":"model","space_id":"s-1"}})"}};
  w_.projects = {p};
  w_.spaces = {s};
  ASSERT_EQ(Exec({"create", "--output-path", Dir()}), 0) << out_.str();
  // The import brings the marked model over with a new id.
  w_.custom.clear();
  // The import handler does not change the World, so the test plays its part: the model reappears
  // under a new id with the mark that it carried in the archive.
  w_.custom["copy-of-m-1"] = R"({"tessel_backup_original_id":"m-1"})";
  ASSERT_EQ(Exec({"restore", "--path", Dir()}), 0) << out_.str();
  auto projects = Requests("POST", "/transactional/v2/projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_NE(projects[0].body.find(R"("name":"name p-1")"), std::string::npos);
  ASSERT_EQ(Requests("POST", "/v2/spaces").size(), 1u);
  EXPECT_NE(Requests("POST", "/v2/spaces")[0].body.find(R"("name":"space one")"), std::string::npos);
  // The member u9 is not the current user, so both scopes get it back.
  EXPECT_EQ(Requests("POST", "/v2/projects/np-1/members").size(), 1u);
  EXPECT_EQ(Requests("POST", "/v2/spaces/ns-2/members").size(), 1u);
  auto deployments = Requests("POST", "/ml/v4/deployments");
  ASSERT_EQ(deployments.size(), 1u);
  // The deployment pointed at m-1 and now points at the copy, found through its mark.
  EXPECT_NE(deployments[0].body.find(R"("asset":{"id":"copy-of-m-1"})"), std::string::npos);
  // The mark was the only key, so its removal leaves an empty map.
  EXPECT_EQ(w_.custom["copy-of-m-1"], "{}");
  EXPECT_NE(out_.str().find("space \"space one\": new ID ns-2, import restored, members restored, deployments restored"),
            std::string::npos) << out_.str();
}

}  // namespace
}  // namespace tessel::plugin::commands::backup

namespace tessel::plugin::commands::backup {
namespace {

// A plain name is a single path component: not empty, not "." or "..", and without a slash or a
// NUL. An archive name must also end in ".zip" with something before it, which is why "p-1" and
// ".zip" pass the first check and fail the second.
TEST(BackupNames, PlainNamesLocationsAndMembers) {
  struct Case {
    // A view with an explicit length, so that the last case keeps its embedded NUL and all 6
    // bytes; a C string would end after "a".
    std::string_view name;
    bool scope_ok, archive_ok;
  } cases[] = {{"p-1.zip", true, true},  {"p-1", true, false},   {".zip", true, false}, {"..", false, false},
               {".", false, false},      {"", false, false},     {"a/b.zip", false, false},
               {"../x.zip", false, false}, {"/etc/x.zip", false, false}, {std::string_view("a\0.zip", 6), false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(CheckPlainName(c.name, "id").has_value(), c.scope_ok);
    EXPECT_EQ(CheckArchiveName(c.name).has_value(), c.archive_ok);
  }
  // The two failures have messages of their own: here the ending is right but there is no name, in
  // the next line the ending is missing.
  EXPECT_EQ(CheckArchiveName(".zip").error().message(), R"(the archive name ".zip" has no name before ".zip")");
  EXPECT_EQ(CheckArchiveName("p-1").error().message(), R"(the archive name "p-1" does not end in ".zip")");
  EXPECT_EQ(LastSegment("https://h/v2/projects/1234"), "1234");
  EXPECT_EQ(LastSegment("/v2/projects/1234"), "1234");
  // Without a slash the whole text is the last segment, and an empty text gives an empty one,
  // which project creation treats as a missing id.
  EXPECT_EQ(LastSegment("1234"), "1234");
  EXPECT_EQ(LastSegment(""), "");
  // The first is the current user and the second has no id, so neither can be added to a new
  // scope; only u2 is left.
  const std::vector<ScopeMember> members = {{"self", "admin", "user", "me"}, {std::nullopt, "viewer", "user", "x"},
                                            {"u2", "editor", "user", "bob"}};
  const auto kept = MembersToRestore(members, "self");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ID, "u2");
  EXPECT_TRUE(MembersToRestore({members[0]}, "self").empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::backup
