// What a command acts on is what it asked for, over the whole program in one process. Each
// caller of a table meets its lookup or read answered soundly, then widened by another entry,
// holding only another, an entry without its metadata, without its id or with a blank one, 204,
// 203, 200 without the object and
// naming another id: only the sound answers (the widened listing acted on for the entry asked)
// act; every other ends with status 1 and nothing written. Then each writer of archive entries meets names the entry rule refuses:
// the sound entry is written, the others are not and the command ends with status 1 naming them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/fake_platform.h"
#include "lib/zip/archive.h"
#include "plugin/commands/program_fixture.h"
#include "plugin/commands/veljob/frame/clock.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/archive.h"
#include "utils/wait.h"

namespace tessel::plugin::commands {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using nlohmann::json;

class ProgramAnswers : public test_support::WholeProgram {
 protected:
  static void SetUpTestSuite() {
    WholeProgram::SetUpTestSuite();
    // Waits on a manual clock: a pause is taken at its length and takes no time.
    utils::WaitSettings& wait = utils::GetWaitSettings();
    saved_wait_ = wait;
    wait.now = [] { return now_; };
    wait.sleep = [](std::chrono::milliseconds d) { now_ += d; };
    work_ = home_->File("work");
  }
  static void TearDownTestSuite() {
    utils::GetWaitSettings() = saved_wait_;
    home_->Set("ORIEL_PROFILE", std::nullopt);
  }

  struct Run {
    int status = 0;
    std::string out, err;
  };
  // The line under the profile named: its status, what it printed and its failure.
  static Run Line(const std::vector<std::string>& args, const std::string& profile) {
    home_->Set("ORIEL_PROFILE", profile);
    // Each run meets its leaf's flags as a new process would.
    if (lib::cli::Command* leaf = rootCommand().Find(args).command)
      for (lib::cli::Flag* f : leaf->AllFlags()) {
        // A list's default text ("[]") would be read as an item; a list not given again keeps
        // nothing anyway, since the cases give each list they use every time.
        if (f->DefValue() != "[]") (void)f->Set(f->DefValue());
        f->SetChanged(false);
      }
    platform_->Clear();
    std::fflush(stdout);
    std::fflush(stderr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto [status, error] = Exec(args);
    Run r{.status = status};
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr() + error;
    return r;
  }

  inline static utils::WaitSettings saved_wait_;
  inline static std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  inline static std::string work_;
};

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One caller: the answer the sweep varies and how the command shows what it did with it.
struct Caller {
  std::string name;
  std::vector<std::string> args;
  std::string profile = "p";
  std::string read;           // the path of the lookup or read the sweep answers (a GET)
  std::string sound;          // its sound answer
  std::string list;           // the JSON pointer of a listing's entries; empty: a read of one record
  std::string wanted, other;  // the id asked, and another's (each found in the sound answer's text)
  // What the command does with the entry asked: "METHOD path" (a request), "file:PATH" (a file
  // whose old text is replaced) or "out:TEXT" (printed).
  std::string effect;
  std::function<void()> routes;  // the rest the command meets
};

// A sound answer turned into one that is not: the form's name and whether it is still sound.
struct Form {
  std::string name;
  bool sound;
  std::function<Answer(const Caller&)> answer;
  bool listing_only = false;
};

std::vector<Form> Forms() {
  auto with_entries = [](const Caller& c, json entries) {
    json body = json::parse(c.sound);
    body[json::json_pointer(c.list)] = std::move(entries);
    return body.dump();
  };
  auto entry = [](const Caller& c) { return json::parse(c.sound)[json::json_pointer(c.list)].at(0); };
  auto others = [](const Caller& c, const json& j) { return json::parse(Replaced(j.dump(), c.wanted, c.other)); };
  return {
      {"sound", true, [](const Caller& c) { return Answer::Json(200, c.sound); }},
      {"widened", true,
       [=](const Caller& c) { return Answer::Json(200, with_entries(c, json::array({others(c, entry(c)), entry(c)}))); },
       true},
      {"another's", false,
       [=](const Caller& c) {
         if (c.list.empty()) return Answer::Json(200, Replaced(c.sound, c.wanted, c.other));
         return Answer::Json(200, with_entries(c, json::array({others(c, entry(c))})));
       }},
      {"the entry without its metadata", false,
       [=](const Caller& c) {
         json e = entry(c);
         e.erase("metadata");
         return Answer::Json(200, with_entries(c, json::array({e})));
       },
       true},
      {"the entry without its id", false,
       [=](const Caller& c) {
         json e = entry(c);
         for (const char* key : {"asset_id", "id"}) e["metadata"].erase(key);
         return Answer::Json(200, with_entries(c, json::array({e})));
       },
       true},
      {"the entry with a blank id", false,
       [=](const Caller& c) {
         json e = entry(c);
         for (const char* key : {"asset_id", "id"})
           if (e["metadata"].contains(key)) e["metadata"][key] = " \t";
         return Answer::Json(200, with_entries(c, json::array({e})));
       },
       true},
      {"204", false, [](const Caller&) { return Answer::Text(204, ""); }},
      {"203", false, [](const Caller& c) { return Answer::Json(203, c.sound); }},
      {"200 {}", false, [](const Caller&) { return Answer::Json(200, "{}"); }},
      {"200 with the metadata alone", false,
       [](const Caller& c) {
         json body = json::parse(c.sound);
         return Answer::Json(200, json{{"metadata", body.value("metadata", json::object())}}.dump());
       }},
  };
}

TEST_F(ProgramAnswers, OnlyTheEntryAskedIsActedOn) {
  const std::string dir = home_->File("backups"), zip = work_ + "/e.zip";
  auto member = [](std::string_view identity) {
    return fmt::format(R"({{"entity":{{"identity":"{0}","identity_type":"user","role":"viewer"}},"metadata":{{"id":"rec-{0}"}}}})",
                       identity);
  };
  const std::string members = R"({"resources":[)" + member("U2") + "]}";
  // The job tool finds the project, then the rest.
  auto listed = [](std::string list, std::string entry) {
    return [list, entry] {
      platform_->AddRoute("GET", "/v2/projects",
                          {Answer::Json(200, R"({"total_results":1,"resources":[{"metadata":{"guid":"p-1"},"entity":{"name":"Alpha"}}]})")});
      platform_->AddRoute("GET", list, {Answer::Json(200, entry)});
    };
  };
  // backup create: one space, one deployment of model mod-1, its export and the mark.
  auto backup = [] {
    const std::string space = R"({"metadata":{"id":"s-1"},"entity":{"name":"s","description":"","compute":[{"name":"ml","crn":"c"}],)"
                              R"("scope":{},"stage":{},"status":{"state":"active"}}})";
    auto page = [](const std::string& items) { return R"({"limit":2,"first":{"href":"x"},"resources":[)" + items + "]}"; };
    platform_->AddRoute("GET", "/oriel-api/v1/me",
                        {Answer::Json(200, R"({"UserInfo":{"uid":"self","displayName":"Me","email":"me@x"}})")});
    platform_->AddRoute("GET", "/v2/projects", {Answer::Json(200, R"({"total_results":0,"resources":[]})")});
    platform_->AddRoute("GET", "/ml/v4/models", {Answer::Json(200, R"({"resources":[]})")});
    platform_->AddRoute("GET", "/v2/spaces", {Answer::Json(200, page(space))});
    platform_->AddRoute("GET", "/v2/spaces/s-1/members", {Answer::Json(200, page(""))});
    platform_->AddRoute("GET", "/ml/v4/deployments",
                        {Answer::Json(200, page(R"({"metadata":{"id":"d1"},"entity":{"online":{},"asset":{"id":"mod-1"},)"
                                                R"("deployed_asset_type":"model"}})"))});
    platform_->AddRoute("POST", "/v2/asset_types/asset/search", {Answer::Json(200, R"({"results":[],"total_rows":1})")});
    platform_->AddRoute("POST", "/v2/asset_exports",
                        {Answer::Json(202, R"({"metadata":{"id":"e-s-1"},"entity":{"status":{"state":"running"}}})")});
    platform_->AddRoute("GET", "/v2/asset_exports/e-s-1",
                        {Answer::Json(200, R"({"metadata":{"id":"e-s-1"},"entity":{"status":{"state":"completed"}}})")});
    platform_->AddRoute("GET", "/v2/asset_exports/e-s-1/content", {Answer::Text(200, "PK archive" + std::string(4096, 'z'))});
    platform_->AddRoute("PATCH", "/ml/v4/models/mod-1", {Answer::Json(200, R"({"metadata":{"id":"mod-1"},"entity":{}})")});
    fs::remove_all(home_->File("backups"));
  };
  // A one-kind export of the job tool: the asset "zwant" found by name, then read by its id.
  struct Kind {
    std::string command, list, key, read, record;
    std::string listed = record;  // as the listing shows it
  } kinds[] = {
      {"export-paramset", "/v2/parameter_sets", "parameter_sets", "/v2/parameter_sets/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"parameter_set":{"name":"zwant","parameters":[]}}})"},
      {"export-connection", "/v2/connections", "resources", "/v2/connections/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id"},"entity":{"name":"zwant","datasource_type":"d","properties":{}}})"},
      {"export-subflow", "/data_intg/v3/data_intg_flows/subflows", "data_flows",
       "/data_intg/v3/data_intg_flows/subflows/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"name":"zwant"},"attachments":{"app_data":{}}})",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"name":"zwant"}})"},
      {"export-tabledef", "/data_intg/v3/table_definitions", "table_definitions", "/data_intg/v3/table_definitions/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_definition"},"entity":{"column_info":{}}})"},
      // The stages: each asset's entry is its record as read.
      {"export-build-stage", "/data_intg/v3/assets", "assets", "/data_intg/v3/assets/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_intg_build_stage"},"entity":{"op":"zwant"}})"},
      {"export-custom-stage", "/data_intg/v3/assets", "assets", "/data_intg/v3/assets/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_intg_custom_stage"},"entity":{"op":"zwant"}})"},
      {"export-wrapped-stage", "/data_intg/v3/assets", "assets", "/data_intg/v3/assets/zwant-id",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_intg_wrapped_stage"},"entity":{"op":"zwant"}})"},
  };
  std::vector<Caller> callers = {
      {.name = "legacy member delete",
       .args = {"space", "member", "delete", "--space-id", "s-1", "--member-id", "U2"},
       .profile = "legacy", .read = "/v4/spaces/s-1/members", .sound = members, .list = "/resources",
       .wanted = "U2", .other = "U1", .effect = "DELETE /v4/spaces/s-1/members/rec-U2"},
      {.name = "legacy member update",
       .args = {"space", "member", "update", "--space-id", "s-1", "--member-id", "U2", "--role", "viewer"},
       .profile = "legacy", .read = "/v4/spaces/s-1/members", .sound = members, .list = "/resources",
       .wanted = "U2", .other = "U1", .effect = "PATCH /v4/spaces/s-1/members/rec-U2"},
      {.name = "legacy member get",
       .args = {"space", "member", "get", "--space-id", "s-1", "--member-id", "U2", "--output", "json"},
       .profile = "legacy", .read = "/v4/spaces/s-1/members", .sound = members, .list = "/resources",
       .wanted = "U2", .other = "U1", .effect = "out:rec-U2"},
      {.name = "backup create's mark",
       .args = {"backup", "create", "--output-path", dir, "--continue"},
       .read = "/ml/v4/models/mod-1", .sound = R"({"metadata":{"id":"mod-1"},"entity":{"custom":{"team":"a","cost":3}}})",
       .wanted = "mod-1", .other = "m-9", .effect = "PATCH /ml/v4/models/mod-1", .routes = backup},
  };
  for (const Kind& k : kinds) {
    const std::vector<std::string> args = {"veljob", k.command, "--project-id", "p-1", "--name", "zwant", "--file-name", zip};
    const std::string entries = fmt::format(R"({{"{}":[{}]}})", k.key, k.listed);
    // The asset's own read, and the lookup of its name.
    callers.push_back({.name = k.command + "'s read", .args = args, .read = k.read, .sound = k.record,
                       .wanted = "zwant", .other = "zelse", .effect = "file:" + zip, .routes = listed(k.list, entries)});
    callers.push_back({.name = k.command + "'s lookup", .args = args, .read = k.list, .sound = entries, .list = "/" + k.key,
                       .wanted = "zwant", .other = "zelse", .effect = "file:" + zip, .routes = listed(k.read, k.record)});
  }
  // The job tool's deletes by name: the entry found in the kind's listing is deleted by its id,
  // joined into the delete's query list.
  struct Delete {
    std::string command, list, key, effect, entry;
  } deletes[] = {
      {"delete-flow", "/data_intg/v3/data_intg_flows", "data_flows", "DELETE /data_intg/v3/data_intg_flows",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"name":"zwant"}})"},
      {"delete-subflow", "/data_intg/v3/data_intg_flows/subflows", "data_flows",
       "DELETE /data_intg/v3/data_intg_flows/subflows",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"name":"zwant"}})"},
      {"delete-tabledef", "/data_intg/v3/table_definitions", "table_definitions", "DELETE /data_intg/v3/table_definitions",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_definition"},"entity":{"column_info":{}}})"},
      {"delete-paramset", "/v2/parameter_sets", "parameter_sets", "DELETE /v2/parameter_sets",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant"},"entity":{"parameter_set":{"name":"zwant"}}})"},
      {"delete-build-stage", "/data_intg/v3/assets", "assets", "DELETE /data_intg/v3/assets",
       R"({"metadata":{"asset_id":"zwant-id","name":"zwant","asset_type":"data_intg_build_stage"},"entity":{}})"},
  };
  for (const Delete& d : deletes) {
    callers.push_back({.name = d.command + "'s lookup",
                       .args = {"veljob", d.command, "--project-id", "p-1", "--name", "zwant"},
                       .read = d.list, .sound = fmt::format(R"({{"{}":[{}]}})", d.key, d.entry), .list = "/" + d.key,
                       .wanted = "zwant", .other = "zelse", .effect = d.effect,
                       .routes = listed("/v2/projects/p-1", R"({"metadata":{"guid":"p-1"},"entity":{"name":"Alpha"}})")});
  }
  // update-function-lib writes the stored entity back whole: its read of the library counts only
  // as the library's own.
  const std::string so = work_ + "/libL.so";
  callers.push_back(
      {.name = "update-function-lib's read",
       .args = {"veljob", "update-function-lib", "--project-id", "p-1", "--name", "zlib", "--file-name", so},
       .read = "/data_intg/v3/assets/zlib-1",
       .sound = R"({"metadata":{"asset_id":"zlib-1","name":"zlib"},"entity":{"functions":[{"name":"f1","display_name":"alias1",)"
                R"("return_type":"double"}],"library_name":"libL","type":"functionlibrary"}})",
       .wanted = "zlib-1", .other = "zlib-9", .effect = "PUT /data_intg/v3/assets/zlib-1",
       .routes = [listed, so] {
         listed("/data_intg/v3/assets",
                R"({"assets":[{"metadata":{"asset_id":"zlib-1","name":"zlib","asset_type":"data_intg_parallel_function"},"entity":{}}]})")();
         std::ofstream(so) << "library";
         platform_->AddRoute("POST", "/data_intg/v3/flows_runtime/create_custom_function",
                             {Answer::Json(200, R"({"status":"Created","custom_functions":[{"name":"f1","return_type":"int"}]})")});
         platform_->AddRoute("PUT", "/data_intg/v3/assets/zlib-1",
                             {Answer::Json(200, R"({"metadata":{"asset_id":"zlib-1"},"entity":{}})")});
         platform_->AddRoute("POST", "/data_intg/v3/assets/zlib-1/attachments", {Answer::Json(201, R"({"id":"a-new"})")});
       }});
  platform_->AddRoute("GET", "/v2/projects/p-1",
                      {Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"Alpha"}})")});
  fs::create_directories(work_);
  const std::vector<Form> forms = Forms();
  std::vector<std::string> failed;
  for (const Caller& c : callers)
    for (const Form& f : forms) {
      if (f.listing_only && c.list.empty()) continue;
      const std::string what = c.name + ", " + f.name;
      platform_->AddRoute("*", "/*", {Answer::Json(200, "{}")});
      if (c.routes) c.routes();
      platform_->AddRoute("GET", c.read, {f.answer(c)});
      std::ofstream(zip) << "OLD\n";
      const Run r = Line(c.args, c.profile);
      bool acted = false;
      if (c.effect.starts_with("file:")) {
        acted = Slurp(c.effect.substr(5)) != "OLD\n";
      } else if (c.effect.starts_with("out:")) {
        acted = r.out.find(c.effect.substr(4)) != std::string::npos;
      } else {
        for (const auto& q : platform_->Requests()) acted = acted || q.method + " " + q.path == c.effect;
      }
      std::vector<std::string> writes;
      for (const auto& q : platform_->Requests())
        if (q.method != "GET" && !q.path.ends_with("/search") && q.path != "/v2/asset_exports")
          writes.push_back(q.method + " " + q.path);
      if (f.sound) {
        if (r.status != 0 || !acted) {
          std::string sent;
          for (const auto& q : platform_->Requests()) sent += "\n  " + q.method + " " + q.target;
          failed.push_back(fmt::format("{}: status {}, acted {}: {}{}{}", what, r.status, acted, r.out, r.err, sent));
        }
        // Nothing of the other entry is read, written or printed.
        for (const auto& q : platform_->Requests())
          if (q.path.find(c.other) != std::string::npos) failed.push_back(what + ": sent " + q.method + " " + q.target);
        if (r.out.find(c.other) != std::string::npos) failed.push_back(what + ": printed " + r.out);
      } else {
        if (r.status != 1 || acted) failed.push_back(fmt::format("{}: status {}, acted {}: {}{}", what, r.status, acted, r.out, r.err));
        for (const std::string& w : writes)
          if (w.find(c.wanted) != std::string::npos || w.find(c.other) != std::string::npos) failed.push_back(what + ": sent " + w);
      }
    }
  // The listings this sweep answered are the catch-all's again for the suites after it.
  for (const char* path : {"/data_intg/v3/assets", "/data_intg/v3/assets/zlib-1", "/data_intg/v3/data_intg_flows"})
    platform_->AddRoute("GET", path, {Answer::Json(200, "{}")});
  EXPECT_EQ(failed, std::vector<std::string>{}) << fmt::format("{}", fmt::join(failed, "\n"));
}

// A ZIP of these entries, in order.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes;
  auto w = utils::ArchiveWriter::Open(utils::ArchiveFormat::kZip, [&](std::string_view b) {
    bytes.append(b);
    return Ok();
  });
  EXPECT_TRUE(w);
  for (const auto& [name, data] : entries) {
    EXPECT_TRUE((*w)->Begin({.name = name}));
    EXPECT_TRUE((*w)->Write(data));
  }
  EXPECT_TRUE((*w)->Finish());
  return bytes;
}

// The names of an archive file's entries; one line of failure when it is none.
std::set<std::string> EntriesOf(const std::string& path) {
  auto a = lib::zip::Archive::FromBuffer(Slurp(path));
  if (!a) return {"<unreadable> " + a.error().message()};
  std::set<std::string> names;
  for (uint64_t i = 0; i < a->Count(); ++i)
    if (auto e = a->At(i)) names.insert(e->name);
  return names;
}

// The files below a folder, by their path from it.
std::set<std::string> FilesBelow(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory()) names.insert(fs::relative(it->path(), dir).string());
  return names;
}

// Every writer of archive entries, each entry named from what the service sent: a folder of
// entries named "<folder>/..." for each folder the entry rule refuses is left out, the sound
// folder's entries are written, and the command ends with status 1 naming what it left out.
TEST_F(ProgramAnswers, EveryWriterOfEntriesLeavesOutTheNamesTheRuleRefuses) {
  // The parent, the folder itself, ESC, BEL, a direction override, a C1 control, DEL, a line feed.
  const std::vector<std::string> refused = {"..", ".", "a\x1b[31m", "a\x07", "a\u202e", "a\u009b", "a\x7f", "a\nb"};
  const std::string dl = work_ + "/dl", logs = work_ + "/logs.zip", zip = work_ + "/sets.zip", all = work_ + "/all.zip";
  struct Writer {
    std::string name;
    std::vector<std::string> args;
    std::function<void(const std::vector<std::string>& folders)> serve;  // the sound folder "ok" first
    std::function<std::set<std::string>()> written;
    std::set<std::string> sound;  // what is written of "ok"
    std::string left_out;         // the failure's text before the names, "{}" the count; empty: none
    size_t per_folder = 1;        // entries of each folder
  };
  const Writer writers[] = {
      {.name = "asset export download",
       .args = {"asset", "export", "download", "--export-id", "e1", "--space-id", "s1", "--output-dir", dl + "/out"},
       .serve =
           [](const std::vector<std::string>& folders) {
             std::vector<std::pair<std::string, std::string>> entries;
             for (const std::string& f : folders) entries.emplace_back(f + "/x.json", "{}");
             platform_->AddRoute("GET", "/v2/asset_exports/e1/content", {Answer{.status = 200, .body = Zip(entries)}});
             fs::remove_all(work_ + "/dl");
           },
       .written = [dl] { return FilesBelow(dl); },
       .sound = {"out/ok/x.json"},
       .left_out = "{} archive entries not written: "},
      {.name = "orchestration store-logs",
       .args = {"orchestration", "store-logs", "-p", "p-1", "-a", logs},
       .serve =
           [](const std::vector<std::string>& folders) {
             platform_->AddRoute("POST", "/v2/asset_types/orchestration_flow/search",
                                 {Answer::Json(200, R"({"total_rows":1,"results":[{"metadata":{"asset_id":"pl-1",)"
                                                    R"("asset_type":"orchestration_flow","asset_category":"USER"}}]})")});
             platform_->AddRoute("GET", "/v2/jobs",
                                 {Answer::Json(200, R"({"results":[{"metadata":{"asset_id":"j-1","asset_type":"job",)"
                                                    R"("asset_category":"USER"}}]})")});
             json runs = json::array();
             for (size_t i = 0; i < folders.size(); ++i) {
               runs.push_back({{"metadata", {{"asset_id", fmt::format("r-{}", i)}, {"asset_category", "USER"}}}});
               json run = {{"metadata", {{"asset_id", fmt::format("r-{}", i)}}},
                           {"entity", json::object()},
                           {"attachments", json::array({{{"object_key", "artifacts/" + folders[i] + "/x"}}})}};
               platform_->AddRoute("GET", fmt::format("/v2/assets/r-{}", i), {Answer::Json(200, run.dump())});
             }
             platform_->AddRoute("GET", "/v2/jobs/j-1/runs", {Answer::Json(200, json{{"results", runs}}.dump())});
             platform_->AddHandler("GET", "/v2/asset_files/*", [](const fake::RecordedRequest& r) {
               return Answer::Text(200, "content of " + r.path);
             });
             fs::remove(work_ + "/logs.zip");
           },
       .written = [logs] { return EntriesOf(logs); },
       .sound = {"artifacts/ok/runlogs.json", "artifacts/ok/orchestrationflow.json", "artifacts/ok/pipelinerun.yaml"},
       .left_out = "{} archive entries not written: ",
       .per_folder = 3},
      // An asset's name is its entry's: every parameter set, by a pattern.
      {.name = "veljob export-paramset",
       .args = {"veljob", "export-paramset", "--project-id", "p-1", "--name", ".*", "--file-name", zip},
       .serve =
           [](const std::vector<std::string>& folders) {
             json listed = json::array();
             for (size_t i = 0; i < folders.size(); ++i) {
               const json meta = {{"asset_id", fmt::format("ps-{}", i)}, {"name", folders[i] + "/x"}};
               listed.push_back({{"metadata", meta}});
               json record = {{"metadata", meta}, {"entity", {{"parameter_set", {{"name", folders[i] + "/x"}, {"parameters", json::array()}}}}}};
               platform_->AddRoute("GET", fmt::format("/v2/parameter_sets/ps-{}", i), {Answer::Json(200, record.dump())});
             }
             platform_->AddRoute("GET", "/v2/parameter_sets", {Answer::Json(200, json{{"parameter_sets", listed}}.dump())});
             platform_->AddRoute("GET", "/v2/projects",
                                 {Answer::Json(200, R"({"total_results":1,"resources":[{"metadata":{"guid":"p-1"},"entity":{"name":"Alpha"}}]})")});
             fs::remove(work_ + "/sets.zip");
           },
       .written = [zip] { return EntriesOf(zip); },
       .sound = {"parameter_set/ok/x.json", "Velder-README.json"}},
      // The job tool's copy of the service's archive of every asset.
      {.name = "veljob export-velder-assets",
       .args = {"veljob", "export-velder-assets", "--project-id", "p-1", "--file-name", all},
       .serve =
           [](const std::vector<std::string>& folders) {
             const std::string status = R"({"entity":{"status":"%","tally":{"total":1,"completed":1,"failed":0,"skipped":0}}})";
             std::vector<std::pair<std::string, std::string>> entries = {
                 {"Velder-README.json", R"({"project_id":"p-1","assets":[]})"}};
             for (const std::string& f : folders) entries.emplace_back(f + "/x.json", "{}");
             platform_->AddRoute("POST", "/data_intg/v3/migration/export_all_assets",
                                 {Answer::Json(200, Replaced(status, "%", "running"))});
             platform_->AddRoute("GET", "/data_intg/v3/migration/export_flows_status",
                                 {Answer::Json(200, Replaced(status, "%", "completed"))});
             platform_->AddRoute("GET", "/data_intg/v3/migration/export_flows", {Answer{.status = 200, .body = Zip(entries)}});
             // Nothing more to add from the inventory.
             platform_->AddRoute("GET", "/v2/parameter_sets", {Answer::Json(200, "{}")});
             fs::remove(work_ + "/all.zip");
           },
       .written = [all] { return EntriesOf(all); },
       .sound = {"Velder-README.json", "ok/x.json"}},
  };
  // The job tool's waits on a manual clock, moved on by a second whenever something waits on it.
  veljob::utils::ManualClock clock;
  veljob::Settings& settings = veljob::GetSettings();
  veljob::utils::Clock* const real = settings.clock;
  settings.clock = &clock;
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop)
      if (clock.AwaitWaiters(1, std::chrono::milliseconds(2))) clock.Advance(std::chrono::seconds(1));
  });
  fs::create_directories(work_);
  platform_->AddRoute("*", "/*", {Answer::Json(200, "{}")});
  platform_->AddRoute("GET", "/v2/projects/p-1",
                      {Answer::Json(200, R"({"metadata":{"guid":"p-1"},"entity":{"name":"Alpha"}})")});
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    std::vector<std::string> folders = {"ok"};
    folders.insert(folders.end(), refused.begin(), refused.end());
    w.serve(folders);
    const Run r = Line(w.args, "p");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(w.written(), w.sound) << r.out << r.err;
    if (!w.left_out.empty()) {
      EXPECT_NE(r.err.find(fmt::format(fmt::runtime(w.left_out), w.per_folder * refused.size())), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    // A name is shown escaped: no control character of one reaches the terminal.
    for (const std::string_view raw : {"\x1b", "\x07", "\x7f", "\u202e", "\u009b"}) {
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
    // Each folder left out is named, as printed.
    for (const char* f : {"../", "./", "a\\x1b[31m/", "a\\x07/", "a\\u202e/", "a\\u009b/", "a\\x7f/", "a\\nb/"})
      EXPECT_NE((r.out + r.err).find(f), std::string::npos) << f << "\n" << r.out << r.err;
  }
  stop = true;
  driver.join();
  settings.clock = real;
}

}  // namespace
}  // namespace tessel::plugin::commands
