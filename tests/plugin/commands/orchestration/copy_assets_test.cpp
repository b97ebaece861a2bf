// copy-assets in process against a small catalog kept by the local test platform: assets in a
// project and two spaces, searches by name and by marker tag, tag patches, deletes, promotions,
// notebook versions, and space exports and imports. Each case checks what the run printed and
// the tags it left on both sides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/colors.h"
#include "fakeplatform/fake_platform.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "plugin/commands/notebookv2/notebookv2_commands.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/orchestration/copy_assets.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "sdk/config/config.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::orchestration {
// Named, so that its helpers do not meet those of the package's other tests in one unit.
namespace copy_assets_cases {

namespace fs = std::filesystem;
using fake::Answer;
using fake::RecordedRequest;

// Held as a std::string so that it can be joined with an id: kMarker + "a1" is the tag that marks
// a1 and its copy, spelled out in full in the promotion test below.
const std::string kMarker(kOriginalIdTagPrefix);

// The tests fill this by position, as in {"a1", "p1", "data", "data_asset", {"t"}}, so a new field
// belongs at the end. scope holds a bare project or space id without its kind, so a project and a
// space in one test need different ids.
struct Asset {
  std::string id, scope, name, type;
  std::vector<std::string> tags;
  int64_t created = 0;  // seconds; 0: no creation time
  std::string description;
};

// Formats in UTC, so the text does not depend on the machine's time zone: 1001 gives
// 1970-01-01T00:16:41Z. The 20 characters and the closing null fit in the buffer.
std::string Iso(int64_t s) {
  char buf[32];
  time_t t = s;
  std::tm tm{};
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Shared by the read, the patch answer and the search hits, so the command sees one shape of
// record everywhere. An empty description and a zero creation time are left out, but tags is
// present even when empty, because the command refuses a read without metadata.tags.
json::Value Metadata(const Asset& a) {
  json::Value m = json::Value::MakeObject();
  auto& o = m.as_object();
  o.Set("asset_id", json::Value(a.id));
  o.Set("name", json::Value(a.name));
  o.Set("asset_type", json::Value(a.type));
  o.Set("asset_category", json::Value("USER"));
  o.Set("origin_country", json::Value("us"));
  if (!a.description.empty()) o.Set("description", json::Value(a.description));
  if (a.created) o.Set("created_at", json::Value(Iso(a.created)));
  json::Array tags;
  for (const auto& t : a.tags) tags.push_back(json::Value(t));
  o.Set("tags", json::Value(std::move(tags)));
  return m;
}

// Reads a catalog phrase: "..." with \" and \\ escapes.
std::string Unquote(std::string_view q) {
  std::string out;
  // Text that is not wrapped in quotes comes back as it stands, so an unquoted name can still
  // match.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::string(q);
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    // Skips the backslash and takes the next character literally, so \" becomes a plain quote. The
    // bound keeps a backslash that stands right before the closing quote as itself, and the quote
    // is not taken into the result.
    if (q[i] == '\\' && i + 2 < q.size()) ++i;
    out += q[i];
  }
  return out;
}

// The catalog, the notebooks and the space exports and imports of the platform.
class Catalog {
 public:
  // Ordered by id, and In() and the searches return assets in that order, not in the order they
  // were added.
  std::map<std::string, Asset> assets;
  int next_id = 100;
  // Add() counts this up for each asset without a creation time, so the first gets 1001 and later
  // ones are newer. A test that needs a given age sets created itself.
  int64_t clock = 1000;
  std::set<std::string> failing_promotions;  // asset ids
  int patch_busy = 0;                        // patches answered ASTSV3109E before one succeeds
  bool loose_name_search = false;            // a name search answers every asset of the type
  bool loose_marker_search = false;          // a marker search answers every marker it begins
  int search_status = 200;                   // of every search, its hits as found
  int refused_tests = 0;                     // patches whose test of the tags failed
  std::map<std::string, Answer> reads;       // asset id: the answer to its read, in place of the record
  std::map<std::string, std::string> added_after_read;  // asset id: a tag another user adds once it is read
  std::map<std::string, int> notebook_versions;
  std::vector<std::string> versions_created;
  // What the polls answer. The POST that starts an export or import reports "running" whatever
  // stands here, so the command must poll to learn the outcome.
  std::string export_state = "completed", import_state = "completed";
  bool cut_download = false;
  // The ids of the latest export request. The download writes them into the archive, and the
  // import reads them back from there.
  std::vector<std::string> exported;

  void Add(Asset a) {
    if (!a.created) a.created = ++clock;
    // std::move only casts here, so a.id is still whole when it is used as the key. An asset with
    // an id already present replaces the old record.
    assets[a.id] = std::move(a);
  }
  // Throws std::out_of_range for an id that is not in the catalog, so asking for the tags of a
  // deleted asset fails the test instead of comparing with an empty list.
  std::vector<std::string> TagsOf(const std::string& id) const { return assets.at(id).tags; }
  // The pointers lead into the map. They survive the adding of other assets, but not the deletion
  // of the asset they point to.
  std::vector<const Asset*> In(const std::string& scope) const {
    std::vector<const Asset*> out;
    for (const auto& [id, a] : assets)
      if (a.scope == scope) out.push_back(&a);
    return out;
  }
  // Looks through every scope, so a marker left on a copy in the target counts as much as one left
  // on a source.
  bool AnyMarker() const {
    for (const auto& [id, a] : assets)
      for (const auto& t : a.tags)
        if (t.starts_with(kMarker)) return true;
    return false;
  }

  // The handlers hold this object and look at its fields when a request comes in. A test can
  // therefore change a setting between two runs without installing anything again.
  void Install(fake::Platform& p) {
    p.AddHandler("POST", "/v2/asset_types/{type}/search", [this](const RecordedRequest& r) { return Search(r); });
    // The finder reads the project it searches in.
    p.AddRoute("GET", "/v2/projects/p1",
               {Answer::Json(200, R"({"metadata":{"guid":"p1"},"entity":{"name":"P","storage":{"type":"assetfiles"}}})")});
    p.AddHandler("GET", "/v2/assets/{id}", [this](const RecordedRequest& r) {
      // A canned answer goes out before the catalog is consulted, so it works for an id that has
      // no record, and it does not set off added_after_read.
      if (auto read = reads.find(r.path_params.at("id")); read != reads.end()) return read->second;
      auto it = assets.find(r.path_params.at("id"));
      if (it == assets.end()) return Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no asset"}]})");
      json::Value v = json::Value::MakeObject();
      v.as_object().Set("metadata", Metadata(it->second));
      v.as_object().Set("entity", json::Value::MakeObject());
      // The answer in v was built above, so it still shows the old tags while the catalog already
      // holds the new one. The entry is then erased, which makes the change happen once, and later
      // reads show the added tag.
      if (auto added = added_after_read.find(it->first); added != added_after_read.end()) {
        it->second.tags.push_back(added->second);
        added_after_read.erase(added);
      }
      return Answer::Json(200, json::ToCompact(v));
    });
    p.AddHandler("PATCH", "/v2/assets/{id}", [this](const RecordedRequest& r) {
      // Comes before the lookup and the tag steps, so a busy answer changes nothing. With
      // patch_busy at 4, four patches get the 409 and the fifth goes through.
      if (patch_busy > 0) {
        --patch_busy;
        return Answer::Json(409, R"({"errors":[{"code":"ASTSV3109E","message":"ASTSV3109E: asset is busy"}]})");
      }
      auto it = assets.find(r.path_params.at("id"));
      if (it == assets.end()) return Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no asset"}]})");
      // A test of the tags that no longer holds refuses the whole patch.
      auto patch = json::Parse(r.body);
      // The steps work on a copy that is stored only after the last one, so a refused patch leaves
      // the asset as it was. Example: the client read ["keep"], the catalog now holds
      // ["keep","theirs"], the test of ["keep"] fails, and both tags stay.
      std::vector<std::string> tags = it->second.tags;
      for (const auto& step : patch->as_array()) {
        std::vector<std::string> value;
        for (const auto& t : step.as_object().Find("value")->as_array()) value.push_back(t.as_string());
        // Every op other than "test" replaces the whole list, and the step's path is not looked
        // at. A test compares order as well as content, against the list as the earlier steps left
        // it.
        if (step.as_object().Find("op")->as_string() != "test") {
          tags = std::move(value);
        } else if (value != tags) {
          ++refused_tests;
          return Answer::Json(409, R"({"errors":[{"code":"test_failed","message":"the test of /metadata/tags failed"}]})");
        }
      }
      it->second.tags = std::move(tags);
      json::Value v = json::Value::MakeObject();
      v.as_object().Set("metadata", Metadata(it->second));
      return Answer::Json(200, json::ToCompact(v));
    });
    p.AddHandler("DELETE", "/v2/assets/{id}", [this](const RecordedRequest& r) {
      // Erasing an id that is not there does nothing and still answers 204, so a test of deletion
      // must look at the catalog or at the requests.
      assets.erase(r.path_params.at("id"));
      return Answer::Text(204, "");
    });
    p.AddHandler("POST", "/projects/api/rest/catalogs/assets/{id}/promote", [this](const RecordedRequest& r) {
      const std::string src = r.path_params.at("id");
      // Answers before anything is created, so a refused promotion leaves no copy in the target.
      if (failing_promotions.contains(src)) return Answer::Json(500, R"({"errors":[{"code":"x","message":"promotion refused"}]})");
      auto body = json::Parse(r.body)->as_object();
      // Type and description come from the source, while space, name and tags come from the
      // request. The copy therefore bears a marker only if the command sent one in assetTags,
      // whatever the source holds.
      Asset copy = assets.at(src);
      copy.id = "c" + std::to_string(++next_id);
      copy.scope = body.Find("spaceId")->as_string();
      copy.name = body.Find("assetName")->as_string();
      copy.tags.clear();
      for (const auto& t : body.Find("assetTags")->as_array()) copy.tags.push_back(t.as_string());
      // Zero makes Add() give the copy a fresh time, later than those it has given before. Without
      // this the copy would share the creation time of its source.
      copy.created = 0;
      Add(copy);
      return Answer::Json(200, "{}");
    });
    p.AddHandler("GET", "/v2/notebooks/{id}/versions", [this](const RecordedRequest& r) {
      // A notebook without an entry has one version, so tests need to set a number only when they
      // want something else. The number is in total_results alone, as resources stays empty.
      int n = notebook_versions.count(r.path_params.at("id")) ? notebook_versions[r.path_params.at("id")] : 1;
      return Answer::Json(200, R"({"resources":[],"total_results":)" + std::to_string(n) + "}");
    });
    p.AddHandler("POST", "/v2/notebooks/{id}/versions", [this](const RecordedRequest& r) {
      versions_created.push_back(r.path_params.at("id"));
      return Answer::Json(201, "{}");
    });
    p.AddHandler("POST", "/v2/asset_exports", [this](const RecordedRequest& r) {
      // Forgets the ids of an earlier export, so that the next archive holds just what this
      // request asked for.
      exported.clear();
      auto body = json::Parse(r.body)->as_object();
      for (const auto& id : body.Find("assets")->as_object().Find("asset_ids")->as_array())
        exported.push_back(id.as_string());
      return Answer::Json(202, Record("e1", "running"));
    });
    p.AddHandler("GET", "/v2/asset_exports/e1", [this](const RecordedRequest&) {
      return Answer::Json(200, Record("e1", export_state));
    });
    p.AddHandler("GET", "/v2/asset_exports/e1/content", [this](const RecordedRequest&) {
      std::string content = "PK-archive";
      // The archive is plain text, such as "PK-archive:a1:a2". An asset id must not contain a
      // colon, since the import splits at it.
      for (const auto& id : exported) content += ":" + id;
      Answer a = Answer::Text(200, content);
      a.headers = {{"Content-Type", "application/zip"}, {"Content-Length", std::to_string(content.size() + 100)}};
      a.close_mid_body = cut_download;
      return a;
    });
    p.AddHandler("POST", "/v2/asset_imports", [this](const RecordedRequest& r) {
      const std::string target = r.QueryParam("space_id").value_or("");
      // An import that is set to fail creates no copies, so a later run in the same test meets no
      // name conflict from it.
      if (import_state == "completed" && !r.parts.empty()) {
        std::string data = r.parts[0].data;
        std::vector<std::string> ids;
        // Takes the ids after each colon. For "PK-archive:a1:a2" the first colon is at 10 and the
        // next at 13, which gives "a1"; no colon follows the second, so the rest, "a2", is taken
        // and the loop ends.
        for (size_t at = data.find(':'); at != std::string::npos;) {
          size_t next = data.find(':', at + 1);
          ids.push_back(data.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
          at = next;
        }
        for (const auto& id : ids) {
          // The copy takes all tags the source has at the moment of the import, markers included,
          // unlike a promotion, which takes them from the request. A marker removed from the
          // source before this request would be absent from the copy.
          Asset copy = assets.at(id);
          copy.id = "i" + std::to_string(++next_id);
          copy.scope = target;
          copy.created = 0;
          Add(copy);
        }
      }
      return Answer::Json(202, Record("i1", "running"));
    });
    p.AddHandler("GET", "/v2/asset_imports/i1", [this](const RecordedRequest&) {
      // Only a failed import carries the failure block. It is placed behind the state inside the
      // same status object, which is why the closing braces are added after it.
      std::string failure = import_state == "failed"
                                ? R"(,"failure":{"trace":"t","errors":[{"code":"import_bad","message":"archive refused"}]})"
                                : "";
      return Answer::Json(200, R"({"metadata":{"id":"i1","created_at":"2026-01-01T00:00:00Z"},"entity":{"status":{"state":")" +
                                   import_state + "\"" + failure + "}}}");
    });
  }

  // The record that exports and imports share, with the state under entity.status.state. The
  // import poll builds its own text because it may have to add the failure.
  static std::string Record(const std::string& id, const std::string& state) {
    return R"({"metadata":{"id":")" + id + R"(","created_at":"2026-01-01T00:00:00Z"},"entity":{"status":{"state":")" +
           state + R"("}}})";
  }

  Answer Search(const RecordedRequest& r) const {
    const std::string type = r.path_params.at("type");
    // The space wins when both parameters are present. With neither, the scope is empty and no
    // asset of these tests matches.
    const std::string scope = r.QueryParam("space_id").value_or(r.QueryParam("project_id").value_or(""));
    const std::string query = json::Parse(r.body)->as_object().Find("query")->as_string();
    json::Array results;
    for (const Asset* a : In(scope)) {
      bool hit = false;
      if (query.starts_with("asset.name:")) {
        // Both prefixes, "asset.name:" and "asset.tags:", are 11 characters long, hence substr(11)
        // here and below. A name search also checks the asset type; a marker search does not, and
        // any other query finds nothing.
        hit = a->type == type && (loose_name_search || a->name == Unquote(query.substr(11)));
      } else if (query.starts_with("asset.tags:" + kMarker)) {
        const std::string want = query.substr(11);
        // A trailing "*" asks for a prefix match. The loose setting also drops the last character,
        // star or not: a search for the marker of a1 is then matched up to "a", so the marker of
        // a10 is a hit too.
        for (const auto& t : a->tags)
          if (want.ends_with("*") || loose_marker_search ? t.starts_with(want.substr(0, want.size() - 1)) : t == want)
            hit = true;
      }
      if (!hit) continue;
      json::Value v = json::Value::MakeObject();
      v.as_object().Set("metadata", Metadata(*a));
      results.push_back(std::move(v));
    }
    json::Value v = json::Value::MakeObject();
    // The count must be read before the results are moved into the answer on the next step.
    v.as_object().Set("total_rows", json::Value(int64_t(results.size())));
    v.as_object().Set("results", json::Value(std::move(results)));
    // A changed status leaves the body intact, so the hits are still there to be misused by a
    // command that does not look at the status.
    return Answer::Json(search_status, json::ToCompact(v));
  }
};

// Runs the real command in process against the local platform. Working directory, wait settings
// and package state belong to the whole process, so SetUp changes them and TearDown puts them back
// for the next test.
class CopyAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    ASSERT_TRUE(platform_.Start());
    catalog_.Install(platform_);
    // The process id and the test name keep tests that run at the same time in separate
    // directories. Whatever an earlier process with the same id left there is removed first.
    dir_ = fs::temp_directory_path() / ("copy-assets-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Must be noted before the change of directory. The command writes export.zip and relative
    // output paths into the current directory, and the tests look for them under dir_.
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    u_ = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in_, out_, err_));
    config_ = ::tessel::test_support::OneProfile(platform_.http_url());
    u_->StartClientFactory(std::make_shared<sdk::config::Configuration>(config_));
    Reset();
    try {
      tovrinv2::InitServiceOrDie(config_, *u_);
      spacev2::InitServiceOrDie(config_, *u_, *u_);
      notebookv2::InitServiceOrDie(config_, *u_, *u_);
    } catch (const utils::ProcessExit&) {
      FAIL() << err_.str();
    }
    saved_wait_ = utils::GetWaitSettings();
    // Waiting for an export or import polls without any real delay.
    utils::GetWaitSettings().sleep = [](std::chrono::milliseconds) {};
    saved_copy_ = GetCopyAssetsSettings();
    // Records the pauses between tag update attempts instead of sleeping, so a test can check
    // their number and lengths in milliseconds.
    GetCopyAssetsSettings().sleep = [this](std::chrono::milliseconds d) { pauses_.push_back(d.count()); };
  }
  void TearDown() override {
    utils::GetWaitSettings() = saved_wait_;
    GetCopyAssetsSettings() = saved_copy_;
    Reset();
    lib::props::Clear();
    // The process leaves the directory before it is removed.
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }
  static void Reset() {
    tovrinv2::ResetPackageState();
    spacev2::ResetPackageState();
    notebookv2::ResetPackageState();
  }

  // Runs the command once and returns its exit code: 0 on success, the code of a ProcessExit, or 2
  // when Execute itself returns an error, whose message is put into err_. Output and recorded
  // requests are cleared first, so checks see the last run only. The catalog and pauses_ carry
  // over from run to run.
  int Exec(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    platform_.Clear();
    // A new command for each run, so flags given to an earlier run are not still set.
    auto command = GetCopyAssetsCommand(*u_);
    command->SetSilenceErrors(true);
    command->SetSilenceUsage(true);
    try {
      auto result = command->Execute(args);
      if (!result.status) {
        err_ << result.status.error().message();
        return 2;
      }
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }
  static std::string Paths(std::vector<std::string> ids, const std::string& scope = "projects/p1") {
    std::string out = "[";
    for (const auto& id : ids) out += (out.size() > 1 ? "," : "") + std::string("\"oriel:///") + scope + "/assets/" + id + "\"";
    return out + "]";
  }
  // The target is space s1 in every call. An empty mode leaves --mode out, so the command's
  // default applies, which acts as "fail" in the conflict test below.
  int Copy(std::vector<std::string> ids, std::string mode = "", std::vector<std::string> more = {},
           const std::string& scope = "projects/p1") {
    std::vector<std::string> args = {"--assets", Paths(ids, scope), "--target", "oriel:///spaces/s1"};
    if (!mode.empty()) args.insert(args.end(), {"--mode", mode});
    args.insert(args.end(), more.begin(), more.end());
    return Exec(args);
  }
  // Matches the start of the path, so "/v2/assets/" counts the requests for all assets together
  // and a full path counts those for one.
  size_t Count(std::string_view method, std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : platform_.Requests())
      if (r.method == method && r.path.starts_with(prefix)) ++n;
    return n;
  }
  // The source tags are as they were, and no asset anywhere keeps a marker.
  void ExpectTagsClean(const std::map<std::string, std::vector<std::string>>& source) {
    for (const auto& [id, tags] : source) EXPECT_EQ(catalog_.TagsOf(id), tags) << id;
    EXPECT_FALSE(catalog_.AnyMarker());
  }
  std::vector<std::string> NamesIn(const std::string& scope) const {
    std::vector<std::string> names;
    for (const Asset* a : catalog_.In(scope)) names.push_back(a->id + ":" + a->name);
    return names;
  }
  // A file that cannot be opened reads as empty text, so tests that care whether it is there ask
  // fs::exists.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fake::Platform platform_;
  Catalog catalog_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams its UI is given, so it is destroyed before them.
  std::unique_ptr<utils::ExtendedUtils> u_;
  sdk::config::Configuration config_;
  utils::WaitSettings saved_wait_;
  CopyAssetsSettings saved_copy_;
  std::vector<int64_t> pauses_;
  fs::path dir_, old_dir_;
};

TEST_F(CopyAssets, RefusesBadParametersBeforeAnyRequest) {
  catalog_.Add({"a1", "p1", "data", "data_asset", {"t"}});
  catalog_.Add({"a2", "p2", "other", "data_asset", {}});
  // The first case is wrong twice, with a project as target and the mode "bad". The error expected
  // is the one about the target, so the target is checked before the mode.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"target is a project", {"--assets", Paths({"a1"}), "--target", "oriel:///projects/p9", "--mode", "bad"},
       "target of copy operation must be a space"},
      {"mode with capitals", {"--assets", Paths({"a1"}), "--target", "oriel:///spaces/s1", "--mode", "Fail"},
       "invalid copy mode - must be 'overwrite', 'fail' or 'ignore'."},
      {"source is the target", {"--assets", Paths({"a1"}, "spaces/s1"), "--target", "oriel:///spaces/s1"},
       "Target space \"s1\" is the same as source space of assets"},
      {"two scopes",
       {"--assets", R"(["oriel:///projects/p1/assets/a1","oriel:///projects/p2/assets/a2"])", "--target",
        "oriel:///spaces/s1"},
       "all assets to copy must belong to the same scope, conflicting scopes: /projects/p1, /projects/p2"},
      {"catalog source", {"--assets", Paths({"a1"}, "catalogs/c1"), "--target", "oriel:///spaces/s1"},
       "source of copy operation must be a project or a space"},
      {"empty list", {"--assets", "[]", "--target", "oriel:///spaces/s1"}, "no assets to copy"},
      {"null list", {"--assets", "null", "--target", "oriel:///spaces/s1"}, "no assets to copy"},
      {"not a list", {"--assets", R"({"a":1})", "--target", "oriel:///spaces/s1"}, "Malformed asset paths"},
      {"not texts", {"--assets", "[1]", "--target", "oriel:///spaces/s1"}, "Malformed asset paths"},
      {"bad target", {"--assets", Paths({"a1"}), "--target", "nope://x"}, "Malformed target path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exec(c.args), 1) << c.name;
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << c.name << ": " << err_.str();
    // The refusal must come from the arguments alone: no read, search or tag patch may have been
    // sent.
    EXPECT_EQ(platform_.Requests().size(), 0u) << c.name;
  }
  EXPECT_EQ(catalog_.TagsOf("a1"), std::vector<std::string>{"t"});
}

TEST_F(CopyAssets, AssetsFromAFileAreTakenAsTheyStand) {
  catalog_.Add({"a1", "p1", "data", "data_asset", {}});
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it. The "@paths.json" below is found because the test runs inside dir_.
  std::ofstream(dir_ / "paths.json") << Paths({"a1"});
  EXPECT_EQ(Exec({"--assets", "@paths.json", "--target", "oriel:///spaces/s1"}), 0) << err_.str();
  EXPECT_EQ(Exec({"--assets", "@missing.json", "--target", "oriel:///spaces/s1"}), 1);
  EXPECT_NE(err_.str().find("Error reading file"), std::string::npos) << err_.str();
}

TEST_F(CopyAssets, PathsByQueryAndTemplatesAreResolvedFirst) {
  catalog_.Add({"a1", "p1", "data", "data_asset", {}});
  // A path by name and asset type is found in its own scope; the template's parameter fills it.
  const std::string assets = "[\"oriel:///projects/{{ raw p }}/assets?name=data&asset_type=data_asset\"]\n---\np=p1\n";
  ASSERT_EQ(Exec({"--assets", assets, "--target", "oriel:///spaces/s1", "--copied-assets", "all.json"}), 0) << err_.str();
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/a1/promote"), 1u);
  EXPECT_EQ(catalog_.In("s1").size(), 1u);
  // A name that finds nothing.
  EXPECT_EQ(Exec({"--assets", R"(["oriel:///projects/p1/assets?name=none&asset_type=data_asset"])", "--target",
                  "oriel:///spaces/s1"}),
            1);
  EXPECT_NE(err_.str().find("Malformed asset paths"), std::string::npos) << err_.str();
  // A path that cannot be resolved ends the run before any asset is marked.
  EXPECT_EQ(Count("PATCH", "/v2/assets/"), 0u);
}

TEST_F(CopyAssets, PromotesFromAProjectAndCleansTheMarkers) {
  // This source already bears a marker, ending in "old". It must be gone from the promoted tags
  // and from the source afterwards, while "keep" survives in both.
  catalog_.Add({"a1", "p1", "data", "data_asset", {"keep", kMarker + "old"}, 0, "about"});
  catalog_.Add({"n1", "p1", "book", "notebook", {}});
  ASSERT_EQ(Copy({"a1", "n1"}, "", {"--output-definition", "x=out/x.txt\ny=out/y.txt", "--copied-assets",
                                    "lists/all.json"}),
            0)
      << err_.str();
  EXPECT_NE(out_.str().find("Promoting assets: oriel:///projects/p1/assets/a1, oriel:///projects/p1/assets/n1"),
            std::string::npos)
      << out_.str();
  ExpectTagsClean({{"a1", {"keep"}}, {"n1", {}}});
  auto copies = catalog_.In("s1");
  ASSERT_EQ(copies.size(), 2u);
  // The promote body: the source project, the marked tags, the notebook's latest revision.
  auto promotes = platform_.Requests("POST", "/projects/api/rest/catalogs/assets/a1/promote");
  ASSERT_EQ(promotes.size(), 1u);
  auto body = json::Parse(promotes[0].body)->as_object();
  EXPECT_EQ(body.Find("projectId")->as_string(), "p1");
  EXPECT_EQ(body.Find("spaceId")->as_string(), "s1");
  EXPECT_EQ(body.Find("assetDescription")->as_string(), "about");
  // The marker is written out here instead of being built from kMarker, so a change of the prefix
  // shows up as a failure.
  EXPECT_EQ(json::ToCompact(*body.Find("assetTags")), R"(["keep","tessel_copy_original_asset_id_a1"])");
  EXPECT_EQ(body.Find("revisionId"), nullptr);
  auto nb = json::Parse(platform_.Requests("POST", "/projects/api/rest/catalogs/assets/n1/promote")[0].body);
  EXPECT_EQ(nb->as_object().Find("revisionId")->as_string(), "latest");
  // The notebook's copy got a version; the outputs name both copies.
  std::string nb_copy, data_copy;
  // The conditional picks which of the two strings is assigned, so the test does not depend on the
  // order of the copies.
  for (const Asset* a : copies) (a->type == "notebook" ? nb_copy : data_copy) = a->id;
  // Exactly one version is created, on the notebook's copy; neither the source notebook nor the
  // data asset gets one.
  EXPECT_EQ(catalog_.versions_created, std::vector<std::string>{nb_copy});
  // Outputs follow the order of --assets: x belongs to a1 and y to n1. A notebook's path says
  // /notebooks/ where a data asset's says /assets/.
  EXPECT_EQ(Read(dir_ / "out/x.txt"), "oriel:///spaces/s1/assets/" + data_copy);
  EXPECT_EQ(Read(dir_ / "out/y.txt"), "oriel:///spaces/s1/notebooks/" + nb_copy);
  EXPECT_EQ(Read(dir_ / "lists/all.json"), R"(["oriel:///spaces/s1/assets/)" + data_copy +
                                               R"(","oriel:///spaces/s1/notebooks/)" + nb_copy + R"("])");
  // The spacing counts on copy ids of four characters, such as c101. Columns are as wide as the
  // heading plus three, so "Asset ID" takes 11 places: four for the id and seven spaces.
  EXPECT_NE(out_.str().find("Output Name   Asset ID   Asset Name\nx             " + data_copy + "       data\n"),
            std::string::npos)
      << out_.str();
}

// The source asset's read counts only as a 200 holding its tags and naming the asset asked: any
// other answer ends the command before an asset is marked or promoted, a9's too.
TEST_F(CopyAssets, OnlyACheckedReadIsMarkedAndPromoted) {
  const std::string a9 =
      R"({"metadata":{"asset_id":"a9","name":"other","asset_type":"data_asset","asset_category":"USER",)"
      R"("origin_country":"us","tags":["mine"]},"entity":{}})";
  struct Case {
    std::string what;
    Answer read;
    std::string error;
  } cases[] = {
      {"another asset's record", Answer::Json(200, a9), R"(the read of asset a1 answered with asset id "a9")"},
      {"a 203", Answer::Json(203, a9), "the read of asset a1 answered 203"},
      {"a 204", Answer::Text(204, ""), "the read of asset a1 answered 204"},
      {"no tags", Answer::Json(200, R"({"metadata":{"asset_id":"a1","name":"data","asset_type":"data_asset",)"
                                    R"("asset_category":"USER","origin_country":"us"},"entity":{}})"),
       "the read of asset a1 answered 200 without metadata.tags"},
  };
  catalog_.Add({"a1", "p1", "data", "data_asset", {"keep"}});
  catalog_.Add({"a9", "p1", "other", "data_asset", {"mine"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 203 answer holds a9's record as well, yet the error expected names the status, so the
    // status is checked before the id.
    catalog_.reads = {{"a1", c.read}};
    EXPECT_EQ(Copy({"a1"}), 1);
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
    EXPECT_EQ(Count("PATCH", "/v2/assets/"), 0u);
    EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/"), 0u);
    ExpectTagsClean({{"a1", {"keep"}}, {"a9", {"mine"}}});
  }
}

// A marker search that also finds a10's copy for a1: that copy is not a1's, so a1 is not taken as
// promoted already; it is promoted over the old asset of its name, and the outputs name its copy.
TEST_F(CopyAssets, OnlyTheExactMarkerMarksACopy) {
  catalog_.loose_marker_search = true;
  catalog_.Add({"a1", "p1", "data", "data_asset", {}});
  // With the loose search this tag answers a query for a1's marker. The asset also has a1's name,
  // so the run needs overwrite mode to go on.
  catalog_.Add({"old", "s1", "data", "data_asset", {kMarker + "a10"}});
  ASSERT_EQ(Copy({"a1"}, "overwrite", {"--output-definition", "x=out/x.txt"}), 0) << err_.str();
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/a1/promote"), 1u);
  std::string copy;
  for (const Asset* a : catalog_.In("s1"))
    if (a->id != "old") copy = a->id;
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(Read(dir_ / "out/x.txt"), "oriel:///spaces/s1/assets/" + copy);
}

// The marker is written with a test of the tags read: a tag added since makes the catalog refuse
// the write, the tag stays, and nothing is promoted.
TEST_F(CopyAssets, ATagAddedSinceTheReadIsKept) {
  catalog_.Add({"a1", "p1", "data", "data_asset", {"keep"}});
  catalog_.added_after_read = {{"a1", "theirs"}};
  EXPECT_EQ(Copy({"a1"}), 1);
  EXPECT_NE(err_.str().find("Error storing original ID information"), std::string::npos) << err_.str();
  // One refusal in the whole run: unlike a busy answer, a failed test is not tried again.
  EXPECT_EQ(catalog_.refused_tests, 1);
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/"), 0u);
  ExpectTagsClean({{"a1", {"keep", "theirs"}}});
}

TEST_F(CopyAssets, ConflictModesFromAProject) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  catalog_.Add({"a2", "p1", "two", "data_asset", {}});
  catalog_.Add({"a3", "p1", "three", "data_asset", {}});
  catalog_.Add({"old3", "s1", "three", "data_asset", {"x"}});

  // fail: nothing is promoted, though the conflict is only on the third.
  EXPECT_EQ(Copy({"a1", "a2", "a3"}), 1);
  EXPECT_NE(err_.str().find("Mode is set to 'fail' - exiting."), std::string::npos) << err_.str();
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/"), 0u);
  // A run that stops on a conflict must also take its markers off again, and the asset already in
  // the target keeps its own tags.
  ExpectTagsClean({{"a1", {}}, {"a2", {}}, {"a3", {}}, {"old3", {"x"}}});

  // ignore: the third is skipped, and its output is the asset already there.
  EXPECT_EQ(Copy({"a1", "a3"}, "ignore", {"--copied-assets", "all.json"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("Skipping the copy asset action..."), std::string::npos);
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/a3/promote"), 0u);
  // The list still has an entry for a3, the path of old3, so its entries stay in step with
  // --assets.
  EXPECT_NE(Read(dir_ / "all.json").find("/assets/old3\""), std::string::npos) << Read(dir_ / "all.json");
  ExpectTagsClean({{"a1", {}}, {"a3", {}}, {"old3", {"x"}}});
}

TEST_F(CopyAssets, OverwriteDeletesEachOldAssetOnlyBeforeItsOwnPromotion) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  catalog_.Add({"a2", "p1", "two", "data_asset", {}});
  catalog_.Add({"old1", "s1", "one", "data_asset", {}});
  catalog_.Add({"old2", "s1", "two", "data_asset", {}});
  catalog_.failing_promotions = {"a2"};
  EXPECT_EQ(Copy({"a1", "a2"}, "overwrite"), 1);
  EXPECT_NE(err_.str().find("Error promoting asset"), std::string::npos) << err_.str();
  // a1 was promoted, so old1 is gone. a2's promotion answers 500 and old2 must remain: a failed
  // promotion does not cost the target its asset.
  EXPECT_FALSE(catalog_.assets.contains("old1"));
  EXPECT_TRUE(catalog_.assets.contains("old2"));  // its own promotion failed: still there
  // Markers are removed on the failing path too, also from a1's copy, which was already made.
  ExpectTagsClean({{"a1", {}}, {"a2", {}}});
}

// The target's name search decides what overwrite deletes: only a 200 is a listing, so one
// answered 203 deletes nothing and ends the run.
TEST_F(CopyAssets, ATargetSearchThatIsNoListingDeletesNothing) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  catalog_.Add({"old1", "s1", "one", "data_asset", {}});
  // The body still lists old1 as a true hit, so the status alone has to stop the run.
  catalog_.search_status = 203;
  EXPECT_EQ(Copy({"a1"}, "overwrite"), 1);
  EXPECT_NE(err_.str().find("Error searching for asset"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("the listing answered 203"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str().find("Deleting the existing asset"), std::string::npos) << out_.str();
  EXPECT_TRUE(catalog_.assets.contains("old1"));
  EXPECT_EQ(Count("DELETE", "/v2/assets/"), 0u);
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/a1/promote"), 0u);
}

TEST_F(CopyAssets, OneAssetListedTwiceIsPromotedOnce) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  // No mode is given, so a name conflict would end the run. The second mention of a1 must be
  // recognised by its marker before its own fresh copy counts as a conflict.
  ASSERT_EQ(Copy({"a1", "a1"}, "", {"--copied-assets", "all.json"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("Asset a1 has already been promoted."), std::string::npos) << out_.str();
  EXPECT_EQ(Count("POST", "/projects/api/rest/catalogs/assets/a1/promote"), 1u);
  auto list = json::Parse(Read(dir_ / "all.json"))->as_array();
  // One entry for each path listed, both naming the single copy.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_string(), list[1].as_string());
}

TEST_F(CopyAssets, ANotebookWithoutSavedVersionIsRefused) {
  catalog_.Add({"n1", "p1", "book", "notebook", {"t"}});
  catalog_.notebook_versions["n1"] = 0;
  EXPECT_EQ(Copy({"n1"}), 1);
  EXPECT_NE(err_.str().find("Notebook \"book\" has no saved version"), std::string::npos) << err_.str();
  // The versions are checked before the tags are touched, so there is nothing to restore.
  EXPECT_EQ(Count("PATCH", "/v2/assets/"), 0u);
}

// A version list answered without a body lists no version: refused as well, never a fault.
TEST_F(CopyAssets, AVersionListWithoutBodyListsNone) {
  catalog_.Add({"n1", "p1", "book", "notebook", {"t"}});
  // Takes the place of the catalog's handler, which would report one version and let the copy
  // pass.
  platform_.AddHandler("GET", "/v2/notebooks/{id}/versions", [](const RecordedRequest&) { return Answer::Json(200, ""); });
  EXPECT_EQ(Copy({"n1"}), 1);
  EXPECT_NE(err_.str().find("Notebook \"book\" has no saved version"), std::string::npos) << err_.str();
}

TEST_F(CopyAssets, ANameIsQuotedAndOnlyAnExactHitCounts) {
  // The quotes and the OR would change the meaning of the query if the name were put in unescaped.
  catalog_.Add({"a1", "p1", R"(say "hi" OR x)", "data_asset", {}});
  catalog_.Add({"other", "s1", "unrelated", "data_asset", {}});
  // The search now returns "other" for a1's name. In overwrite mode a hit taken on trust would be
  // deleted, so the command has to compare the names itself.
  catalog_.loose_name_search = true;  // a service whose name search is not exact
  ASSERT_EQ(Copy({"a1"}, "overwrite"), 0) << err_.str();
  auto searches = platform_.Requests("POST", "/v2/asset_types/data_asset/search");
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(json::Parse(searches[0].body)->as_object().Find("query")->as_string(), R"(asset.name:"say \"hi\" OR x")");
  EXPECT_TRUE(catalog_.assets.contains("other"));  // not deleted
}

TEST_F(CopyAssets, BusyTagUpdatesAreTriedFiveTimes) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  // Four busy answers use up four attempts, with a pause after each that doubles from 20 to 160
  // ms. The fifth attempt succeeds, and the later updates meet no busy answer.
  catalog_.patch_busy = 4;
  ASSERT_EQ(Copy({"a1"}), 0) << err_.str();
  EXPECT_EQ(pauses_, (std::vector<int64_t>{20, 40, 80, 160}));
  ExpectTagsClean({{"a1", {}}});

  // Exec() does not clear the pauses, so the first run's four would be counted again.
  pauses_.clear();
  catalog_.patch_busy = 5;
  EXPECT_EQ(Copy({"a1"}), 1);
  // The first run left a copy named "one" in s1, yet the error is about the marker: sources are
  // marked before name conflicts are looked for.
  EXPECT_NE(err_.str().find("Error storing original ID information"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("ASTSV3109E"), std::string::npos);
  EXPECT_EQ(pauses_.size(), 4u);  // the five attempts; the restore then passes at once
}

TEST_F(CopyAssets, FromASpaceExportsAndImports) {
  catalog_.Add({"a1", "s2", "one", "data_asset", {"k"}});
  catalog_.Add({"a2", "s2", "two", "data_asset", {}});
  *u_->ExposeOutputFilenameVar() = "records.out";
  // One output for two assets is accepted; the surplus asset simply has no output.
  ASSERT_EQ(Copy({"a1", "a2"}, "", {"--output-definition", "=first.txt"}, "spaces/s2"), 0) << err_.str();
  EXPECT_EQ(catalog_.exported, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(Read(dir_ / "export.zip"), "PK-archive:a1:a2");
  // The archive goes to export.zip only, never into the file of the printed records.
  EXPECT_EQ(Read(dir_ / "records.out").find("PK-archive"), std::string::npos);
  EXPECT_EQ(catalog_.In("s1").size(), 2u);
  EXPECT_TRUE(fs::exists(dir_ / "first.txt"));  // a line beginning with "=" is an output
  // The imported copies arrive with the markers of their sources, so the cleaning has to reach
  // both spaces.
  ExpectTagsClean({{"a1", {"k"}}, {"a2", {}}});
}

TEST_F(CopyAssets, FromASpaceWithEveryAssetPresentExportsNothing) {
  catalog_.Add({"a1", "s2", "one", "data_asset", {}});
  catalog_.Add({"old1", "s1", "one", "data_asset", {}});
  ASSERT_EQ(Copy({"a1"}, "ignore", {"--output-definition", "o=o.txt"}, "spaces/s2"), 0) << err_.str();
  EXPECT_EQ(Count("POST", "/v2/asset_exports"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "export.zip"));
  // The output names the asset already in the target, although nothing was copied.
  EXPECT_EQ(Read(dir_ / "o.txt"), "oriel:///spaces/s1/assets/old1");
}

TEST_F(CopyAssets, SpaceRouteFailures) {
  catalog_.Add({"a1", "s2", "one", "data_asset", {"k"}});

  // A download cut short leaves no archive and starts no import.
  catalog_.cut_download = true;
  EXPECT_EQ(Copy({"a1"}, "", {}, "spaces/s2"), 1);
  EXPECT_NE(err_.str().find("Error storing exported file"), std::string::npos) << err_.str();
  // The export itself had succeeded, so the command must remove the part it had already written.
  EXPECT_FALSE(fs::exists(dir_ / "export.zip"));
  EXPECT_EQ(Count("POST", "/v2/asset_imports"), 0u);
  catalog_.cut_download = false;

  // A failed import prints its record, then a report with the service's code and message.
  catalog_.import_state = "failed";
  EXPECT_EQ(Copy({"a1"}, "", {}, "spaces/s2"), 1);
  EXPECT_NE(out_.str().find("i1"), std::string::npos) << out_.str();
  EXPECT_NE(err_.str().find("FAILED"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("import_bad: archive refused"), std::string::npos) << err_.str();
  catalog_.import_state = "completed";

  // A failed export ends with the export wait's own report.
  catalog_.export_state = "failed";
  // The failed import above created nothing in s1, so this run meets no conflict in the default
  // mode and gets as far as the export.
  EXPECT_EQ(Copy({"a1"}, "", {}, "spaces/s2"), 1);
  EXPECT_NE(err_.str().find("Export e1 failed"), std::string::npos) << err_.str();
  EXPECT_EQ(Count("POST", "/v2/asset_imports"), 0u);
}

TEST_F(CopyAssets, OutputDefinitionLines) {
  catalog_.Add({"a1", "p1", "one", "data_asset", {}});
  catalog_.Add({"a2", "p1", "two", "data_asset", {}});
  // Three outputs for two copies: the first two written, then the error.
  EXPECT_EQ(Copy({"a1", "a2"}, "", {"--output-definition", "a=o/a\nnot an output\nb=o/b=c\nc=o/c"}), 1);
  // The line without "=" is skipped, which leaves a, b and c as the three outputs. The count is
  // compared only after the copying, so both assets are in s1 when the error comes.
  EXPECT_NE(err_.str().find("Too many outputs 3 defined. Copied only 2 assets."), std::string::npos) << err_.str();
  EXPECT_NE(Read(dir_ / "o/a").find("oriel:///spaces/s1/assets/"), std::string::npos);
  // A line is split at its first "=", so "b=o/b=c" is the output b with the path o/b=c.
  EXPECT_TRUE(fs::exists(dir_ / "o/b=c"));
  EXPECT_FALSE(fs::exists(dir_ / "o/c"));
  EXPECT_FALSE(catalog_.AnyMarker());

  // A plain file name: created empty, no list printed.
  std::ofstream(dir_ / "plain.txt") << "old";
  // The whole definition has no "=", so it is taken as a file name. The copy of a1 from the run
  // above is still in s1, hence "ignore".
  ASSERT_EQ(Copy({"a1"}, "ignore", {"--output-definition", "plain.txt"}), 0) << err_.str();
  EXPECT_EQ(Read(dir_ / "plain.txt"), "");
  EXPECT_EQ(out_.str().find("Output Name"), std::string::npos);
}

}  // namespace copy_assets_cases
}  // namespace tessel::plugin::commands::orchestration
