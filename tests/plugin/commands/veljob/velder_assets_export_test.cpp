// export-velder-assets in process against the local platform, waits on the manual clock: which
// entries the new archive holds, what the summary lists, when the command ends with status 1,
// and that no temporary file is left behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include <zip.h>

#include "lib/zip/archive.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/velderv3/velderv3_commands.h"
#include "transfer_fixture.h"
#include "utils/archive.h"

namespace tessel::plugin::commands::veljob {
namespace {

using fake::Answer;
using namespace test_support_transfer;

// The export takes three calls: POST to kStart, GET of kStatus for the state, and GET of kDownload
// for the archive. kDownload is a prefix of kStatus, so requests have to be told apart by the
// whole path, or status polls would pass for downloads.
constexpr std::string_view kStart = "/data_intg/v3/migration/export_all_assets";
constexpr std::string_view kStatus = "/data_intg/v3/migration/export_flows_status";
constexpr std::string_view kDownload = "/data_intg/v3/migration/export_flows";

// The listings of the inventory, answered empty unless a case says otherwise.
const std::vector<std::pair<std::string, std::string>> kListings = {
    {"GET", "/data_intg/v3/data_intg_flows"},     {"GET", "/v2/jobs"},
    {"GET", "/v2/connections"},                   {"GET", "/v2/parameter_sets"},
    {"GET", "/data_intg/v3/table_definitions"},   {"GET", "/data_intg/v3/data_intg_flows/subflows"},
    {"GET", "/data_intg/v3/schema_libraries"},    {"GET", "/data_intg/v3/assets"},
    {"GET", "/data_intg/v3/tidewell/rules"},
};

// Replaces the time stamp in front of a log line by T, so that output can be compared whatever the
// clock said. $1 puts back the line break that the pattern consumed; at the very start of the
// output it is empty.
std::string Untimed(const std::string& out) {
  static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: )");
  return std::regex_replace(out, stamp, "$1T: ");
}

// A ZIP of these entries, in order.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string bytes;
  // The writer passes its output to the callback, and bytes gathers it. Finish has to come before
  // the return, because a ZIP ends with its central directory, without which a reader cannot list
  // the entries.
  auto w = ::tessel::utils::ArchiveWriter::Open(::tessel::utils::ArchiveFormat::kZip, [&](std::string_view b) {
    bytes.append(b);
    return Ok();
  });
  EXPECT_TRUE(w);
  for (const auto& [name, data] : entries) {
    // A name ending in "/" is a folder entry.
    EXPECT_TRUE((*w)->Begin({.name = name, .directory = name.ends_with('/')}));
    EXPECT_TRUE((*w)->Write(data));
  }
  EXPECT_TRUE((*w)->Finish());
  return bytes;
}

// Reads the archive into a map, so order is lost and a name met twice keeps the later data. An
// archive that cannot be opened gives the one key <unreadable> with the cause, and a comparison
// then fails with its reason in view. A read error ends the data early, but the entry still
// appears under its name.
std::map<std::string, std::string> Entries(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string bytes = ReadFile(path);
  auto a = lib::zip::Archive::FromBuffer(bytes);
  if (!a) return {{"<unreadable>", a.error().message()}};
  for (uint64_t i = 0; i < a->Count(); ++i) {
    auto e = a->At(i);
    auto s = a->Open(i);
    std::string data;
    char buf[4096];
    for (Result<size_t> n = (*s)->Read(buf, sizeof buf); n && *n > 0; n = (*s)->Read(buf, sizeof buf))
      data.append(buf, *n);
    out[e->name] = data;
  }
  return out;
}

// The text in more is pasted behind the tally object, so it has to start with a comma, as the
// failed_flows member in a later test does. The tally stays the same for every state.
std::string Status(const std::string& state, const std::string& more = "") {
  return R"({"entity":{"status":")" + state + R"(","tally":{"total":2,"completed":2,"failed":0,"skipped":0})" + more +
         "}}";
}

// The argument is the inside of the JSON array: empty for a manifest that lists nothing, otherwise
// objects joined by commas.
std::string Manifest(const std::string& assets) { return R"({"project_id":"p-1","assets":[)" + assets + "]}"; }

// Fixture that runs export-velder-assets inside the test process, against routes that stand for
// the service and for the project's inventory. Service supplies the archive with its manifest,
// Connections or a test's own routes what the project holds, and the command has to add what the
// manifest does not name.
class VelderAssets : public ProjectTransfer {
 protected:
  static void SetUpTestSuite() {
    ProjectTransfer::SetUpTestSuite();
    sdk::config::Configuration config = test_support::OneProfile(platform_->http_url());
    velderv3::InitServiceOrDie(config, *u_, *u_);
    jobv2::InitServiceOrDie(config, *u_);
  }
  // TMPDIR is turned to a directory of the test's own, so that TempLeft sees whatever the command
  // leaves there. The listings start as {}, an empty project; a test that adds a route for the
  // same method and path relies on the later one being used.
  void SetUp() override {
    ProjectTransfer::SetUp();
    tmp_ = dir_ / "tmp";
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    for (const auto& [method, path] : kListings) platform_->AddRoute(method, path, {Answer::Json(200, "{}")});
  }
  // The environment belongs to the whole process; left set, it would send temporary files of later
  // tests to this directory.
  void TearDown() override { unsetenv("TMPDIR"); }
  // The service's export: started, polled once, then its archive.
  void Service(const std::string& archive, const std::string& final_status = Status("completed")) {
    // The start answers running, so the outcome has to come from the status route. A route with a
    // single answer gives it to every request: a final_status of running keeps the export going
    // without end, and a single 503 serves all ten download tries in a later test.
    platform_->AddRoute("POST", std::string(kStart), {Answer::Json(200, Status("running"))});
    platform_->AddRoute("GET", std::string(kStatus), {Answer::Json(200, final_status)});
    platform_->AddRoute("GET", std::string(kDownload), {Answer::Text(200, archive)});
  }
  void Connections(const std::string& names_json) {
    platform_->AddRoute("GET", "/v2/connections", {Answer::Json(200, R"({"resources":[)" + names_json + "]}")});
  }
  bool TempLeft() const { return !std::filesystem::is_empty(tmp_); }

  std::filesystem::path tmp_;
};

TEST_F(VelderAssets, ManifestListsEverything) {
  Connections(R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}})");
  // The project's one connection is in the manifest, so nothing is left to add, and the new
  // archive must equal the service's entry for entry, with no summary.
  const std::vector<std::pair<std::string, std::string>> served = {
      {"Velder-README.json", Manifest(R"({"name":"c1","type":"connection"})")},
      {"connection/c1.json", "{\"c\":1}"},
      {"data_intg_flow/f.json", "flow"}};
  Service(Zip(served));
  // The name out gets the suffix and out.zip keeps its own, so both runs write out.zip, the second
  // over the first.
  for (const std::string name : {"out", "out.zip"}) {
    SCOPED_TRACE(name);
    Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path(name)});
    EXPECT_EQ(o.status, 0) << o.err << o.out;
    EXPECT_EQ(Entries(Path("out.zip")), (std::map<std::string, std::string>(served.begin(), served.end())));
    EXPECT_EQ(Untimed(o.out).find("Objects Added:"), std::string::npos) << o.out;
    EXPECT_FALSE(TempLeft());
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.zip.zip")));
}

TEST_F(VelderAssets, RemainingConnectionIsAdded) {
  Connections(R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}},
                 {"metadata":{"asset_id":"c-2"},"entity":{"name":"c2"}})");
  platform_->AddRoute("GET", "/v2/connections/{id}",
                      {Answer::Json(200, R"({"metadata":{"asset_id":"c-2"},"entity":{"name":"c2"}})")});
  // The manifest names c1 but the archive holds no file for it. That c1.json is still absent
  // afterwards shows that the manifest decides what is missing, not the entries; c2, which it does
  // not name, is read by id and written.
  Service(Zip({{"Velder-README.json", Manifest(R"({"name":"c1","type":"connection"})")}}));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 0) << o.err << o.out;
  auto entries = Entries(Path("out.zip"));
  EXPECT_EQ(entries.count("connection/c2.json"), 1u);
  EXPECT_EQ(entries.count("connection/c1.json"), 0u);
  EXPECT_NE(o.out.find("Objects Added:\nConnections:    1\n\t c2\n"), std::string::npos) << o.out;
}

// The summary lists what was written; any asset left out, or any inventory lookup that failed,
// ends the command with status 1 after it.
TEST_F(VelderAssets, WhatCouldNotBeWrittenFailsAfterTheSummary) {
  const std::string c2 = R"({"metadata":{"asset_id":"c-2"},"entity":{"name":"c2"}})";
  struct Case {
    std::string name;
    std::string connections;  // listed besides c1, which the service's archive holds
    std::vector<std::string> failing_reads;
    bool lookups_fail = false;
    std::string summary;  // from "Objects Added:" on, "" for none
    std::vector<std::string> entries;
  };
  // Things are left out for different reasons: a read that fails, a name that would lead out of
  // connection/, or listings that fail, so that it is not known what is missing. The third case
  // has both outcomes: c2 is written and listed, c4 is not, and the status is still 1.
  const Case cases[] = {
      {"a read answered 500", c2, {"c-2"}, false, "", {}},
      {"a name refused", R"({"metadata":{"asset_id":"c-3"},"entity":{"name":"../evil"}})", {}, false, "", {}},
      {"one written, one not", c2 + R"(,{"metadata":{"asset_id":"c-4"},"entity":{"name":"c4"}})", {"c-4"}, false,
       "Objects Added:\nConnections:    1\n\t c2\n", {"connection/c2.json"}},
      {"every lookup failing", "", {}, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the default listings back, since a case overrides some of them. The old archive is
    // removed so that Entries reads what this run wrote.
    SetUp();
    std::filesystem::remove(Path("out.zip"));
    if (c.lookups_fail)
      for (const auto& [method, path] : kListings)
        platform_->AddRoute(method, path, {Answer::Json(500, R"({"errors":[{"message":"down"}]})")});
    else
      Connections(R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}},)" + c.connections);
    // The handler holds its own copy of c, so it does not depend on the local array. It names
    // every connection n, yet the entry expected is connection/c2.json: the entry's name comes
    // from the listing, not from the read.
    platform_->AddHandler("GET", "/v2/connections/{id}", [c](const fake::RecordedRequest& r) {
      const std::string id = r.path_params.at("id");
      if (std::find(c.failing_reads.begin(), c.failing_reads.end(), id) != c.failing_reads.end())
        return Answer::Json(500, R"({"errors":[{"message":"read failed"}]})");
      return Answer::Json(200, R"({"metadata":{"asset_id":")" + id + R"("},"entity":{"name":"n"}})");
    });
    Service(Zip({{"Velder-README.json", Manifest(R"({"name":"c1","type":"connection"})")}}));
    Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
    EXPECT_EQ(o.status, 1) << o.err << o.out;
    const size_t summary = o.out.find("Objects Added:");
    EXPECT_EQ(summary == std::string::npos ? "" : o.out.substr(summary), c.summary) << o.out;
    std::vector<std::string> written;
    for (const auto& [name, data] : Entries(Path("out.zip")))
      if (name != "Velder-README.json") written.push_back(name);
    EXPECT_EQ(written, c.entries);
    EXPECT_FALSE(TempLeft());
  }
}

TEST_F(VelderAssets, UnsafeAndBrokenEntriesAreReported) {
  // The refused entry stands in the middle. It is reported and passed over, good/a.json behind it
  // is still copied, and status 1 tells that the new archive lacks something.
  std::string archive = Zip({{"Velder-README.json", Manifest("")}, {"../x", "escape"}, {"good/a.json", "a"}});
  Service(archive);
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("Skipping entry ../x"), std::string::npos) << o.out;
  auto entries = Entries(Path("out.zip"));
  EXPECT_EQ(entries.count("../x"), 0u);
  EXPECT_EQ(entries["good/a.json"], "a");
  EXPECT_FALSE(TempLeft());
}

// The copy keeps to the rule of the tool's own entries: a name that is no UTF-8 (a code-page
// byte), one with a control (ESC and BEL, a bidirectional override) or a "." or ".." part is
// reported and left out, the command ends with status 1, and any reader opens the archive, whose
// entries are the owner's only.
TEST_F(VelderAssets, CopiedNamesKeepTheToolsRule) {
  // \x82 by itself is a UTF-8 continuation byte, so the first name is not valid UTF-8. Each name
  // is paired with the reason expected in the report; the first three share one although different
  // bytes cause it.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"data_intg_flow/caf\x82.json", "a name with a control character"},
      {"data_intg_flow/\x1b]0;PWNED\x07.json", "a name with a control character"},
      {"data_intg_flow/\xe2\x80\xaegnp.json", "a name with a control character"},
      {"connection/x/../in.json", "a name with a \".\" or \"..\" part"},
  };
  std::vector<std::pair<std::string, std::string>> served = {{"Velder-README.json", Manifest("")}};
  // The code-page byte is put in place after writing: the writer takes UTF-8 names only.
  for (const auto& [name, why] : refused) served.emplace_back(name == refused[0].first ? "data_intg_flow/cafQ.json" : name, "x");
  served.emplace_back("good/a.json", "a");
  served.emplace_back("good/Q.json", "a second good/a.json");  // named so after writing
  std::string archive = Zip(served);
  // Each patch swaps one byte of a file name, so lengths and offsets in the archive stay right,
  // and a ZIP's checksum covers the data, not the name. The name stands in the local header and
  // again in the central directory, so the loop runs until neither has it. A patched place no
  // longer matches, which lets the search go on from the same position.
  for (size_t at = 0; (at = archive.find("cafQ.json", at)) != std::string::npos;) archive[at + 3] = '\x82';
  for (size_t at = 0; (at = archive.find("good/Q.json", at)) != std::string::npos;) archive[at + 5] = 'a';
  Service(archive);
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1) << o.err;
  for (const auto& [name, why] : refused)
    EXPECT_NE(o.out.find("Skipping entry " + utils::Escaped(name) + ": " + why), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Skipping entry good/a.json: a name met twice in the archive"), std::string::npos) << o.out;
  // The report shows names escaped. A raw BEL must not reach the terminal, where it would complete
  // the control sequence that ESC ] begins.
  EXPECT_EQ(o.out.find("PWNED\x07"), std::string::npos);
  const auto entries = Entries(Path("out.zip"));
  for (const auto& [name, why] : refused) EXPECT_EQ(entries.count(name), 0u) << name;
  // Of the two entries named good/a.json the first is kept. Had the second been copied too,
  // Entries would hold its data here.
  EXPECT_EQ(entries.at("good/a.json"), "a");
  // A reader that trusts the UTF-8 flag opens it; the copied entry is 0600.
  int error = 0;
  zip_t* z = zip_open(Path("out.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr) << error;
  const zip_int64_t good = zip_name_locate(z, "good/a.json", 0);
  ASSERT_GE(good, 0);
  EXPECT_NE(zip_get_name(z, static_cast<zip_uint64_t>(good), ZIP_FL_ENC_STRICT), nullptr);
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  ASSERT_EQ(zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(good), 0, &opsys, &attributes), 0);
  // For an entry with Unix attributes the upper 16 bits hold the file mode, and 0777 keeps its
  // permission bits: a mode of 0100600 yields 0600, read and write for the owner.
  EXPECT_EQ((attributes >> 16) & 0777, 0600u);
  zip_close(z);
  EXPECT_FALSE(TempLeft());
}

// An export that is no archive: the temporary file it went to is named after a blank.
TEST_F(VelderAssets, AnExportThatIsNoArchive) {
  // The download itself succeeds with status 200, so the failure arises when the temporary file is
  // opened as an archive.
  Service("no archive at all");
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error opening temp file " + tmp_.string() + "/temp.zip"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
  EXPECT_FALSE(TempLeft());
}

TEST_F(VelderAssets, CorruptEntryIsReported) {
  std::string archive =
      Zip({{"Velder-README.json", Manifest("")}, {"bad/b.json", std::string(4096, 'b')}, {"good/a.json", "a"}});
  // Spoil the second entry's compressed bytes, just after its local header.
  size_t at = archive.find("PK\x03\x04", 1);
  ASSERT_NE(at, std::string::npos);
  // A local header has 30 fixed bytes, with the length of the name at 26 and that of the extra
  // field at 28, both two bytes, low byte first. The data follows these two fields: with the 10
  // bytes of bad/b.json and no extra field it starts at at + 40.
  const size_t name_len = static_cast<unsigned char>(archive[at + 26]) | static_cast<unsigned char>(archive[at + 27]) << 8;
  const size_t extra_len = static_cast<unsigned char>(archive[at + 28]) | static_cast<unsigned char>(archive[at + 29]) << 8;
  // XOR with a nonzero value changes each of the four bytes, so the entry either does not inflate
  // or misses its checksum.
  for (size_t i = 0; i < 4; ++i) archive[at + 30 + name_len + extra_len + i] ^= 0x5a;
  Service(archive);
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("Failed to copy entry bad/b.json"), std::string::npos) << o.out;
  // Left out whole: no cut entry of it in the archive.
  EXPECT_EQ(Entries(Path("out.zip")).count("bad/b.json"), 0u);
  EXPECT_EQ(Entries(Path("out.zip"))["good/a.json"], "a");
  EXPECT_FALSE(TempLeft());
}

TEST_F(VelderAssets, FolderEntriesAreCopied) {
  // No file lies in data_intg_flow/empty/, so the folder entry is the one trace of it, and a copy
  // of files alone would lose it.
  Service(Zip({{"Velder-README.json", Manifest("")}, {"data_intg_flow/", ""}, {"data_intg_flow/empty/", ""},
               {"data_intg_flow/a.json", "a"}}));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 0) << o.err << o.out;
  auto entries = Entries(Path("out.zip"));
  EXPECT_EQ(entries.count("data_intg_flow/"), 1u) << o.out;
  EXPECT_EQ(entries.count("data_intg_flow/empty/"), 1u) << o.out;
  EXPECT_EQ(entries["data_intg_flow/a.json"], "a");
}

TEST_F(VelderAssets, OnlyQualityRulesLeft) {
  // A version request answered 200 makes the quality rules part of the inventory; answered 404, as
  // in the rule test below, the standardization rules are used.
  platform_->AddRoute("GET", "/data_quality/v3/version", {Answer::Json(200, "{}")});
  platform_->AddRoute("GET", "/data_quality/v3/projects/{project_id}/rules",
                      {Answer::Json(200, R"({"rules":[{"id":"q-1","name":"dq"}]})")});
  Service(Zip({{"Velder-README.json", Manifest("")}}));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 0) << o.err;
  const size_t summary = o.out.find("Objects Added:\n");
  ASSERT_NE(summary, std::string::npos) << o.out;
  // The heading stands alone: the quality rule left over is neither listed nor counted as a
  // failure.
  EXPECT_EQ(o.out.substr(summary), "Objects Added:\n");
}

TEST_F(VelderAssets, StatusThatNeverEndsIsBounded) {
  const auto limit = GetSettings().export_all_limit;
  // Waits run on the manual clock, so the five seconds pass without delay. The setting is global
  // and is put back right after the run, ahead of the checks, so that later tests get the usual
  // limit.
  GetSettings().export_all_limit = std::chrono::seconds(5);
  Service("", Status("running"));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  GetSettings().export_all_limit = limit;
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("save-export-project"), std::string::npos) << o.err;
  EXPECT_LE(Sent("GET", kStatus).size(), 6u);
  EXPECT_TRUE(Sent("GET", kDownload).empty());
  EXPECT_FALSE(TempLeft());
}

// The manifest is read up to its bound: one byte past it fails the export, however small the
// archive that inflates to it; at the bound it is read.
TEST_F(VelderAssets, ManifestBeyondItsBoundFails) {
  const int64_t saved = GetSettings().manifest_limit;
  // The 4000 blanks stand between the last asset and the closing bracket, where JSON allows them,
  // so the manifest still parses. They compress to very little, so the bound has to count inflated
  // bytes.
  const std::string manifest = Manifest(R"({"name":"c1","type":"connection"})" + std::string(4000, ' '));
  struct Case {
    int64_t limit;
    int status;
  };
  // The failing case runs first: after the good one an out.zip would be there, and the check that
  // none exists would fail.
  for (Case c : {Case{static_cast<int64_t>(manifest.size()) - 1, 1}, Case{static_cast<int64_t>(manifest.size()), 0}}) {
    SCOPED_TRACE(c.limit);
    GetSettings().manifest_limit = c.limit;
    Service(Zip({{"Velder-README.json", manifest}}));
    Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
    EXPECT_EQ(o.status, c.status) << o.err << o.out;
    if (c.status == 1) {
      EXPECT_NE(o.err.find("Failed to read inventory"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("Velder-README.json is larger than " + std::to_string(c.limit) + " bytes"), std::string::npos)
          << o.err;
      EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
    }
    EXPECT_FALSE(TempLeft());
  }
  GetSettings().manifest_limit = saved;
}

// The archive is downloaded again after a failed try, each try into the temporary file from its
// start: what a cut try left must not stay in front of the archive.
TEST_F(VelderAssets, DownloadTriedAgain) {
  const std::vector<std::pair<std::string, std::string>> served = {
      {"Velder-README.json", Manifest("")}, {"data_intg_flow/f.json", "flow"}};
  const std::string archive = Zip(served);
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    size_t requests;
    int status;
  };
  // The cut body is made of 100000 z, far longer than the archive. A second try that appended
  // would leave z in front of the archive, and one that wrote over the start without shortening
  // the file could leave z behind it. The last case gives up after ten requests and reports the
  // message of the answer.
  const Case cases[] = {
      {"cut short, then whole",
       {{.status = 200, .body = std::string(100000, 'z'), .close_mid_body = true}, Answer::Text(200, archive)}, 2, 0},
      {"refused twice, then whole", {Answer::Json(503, "{}"), Answer::Json(503, "{}"), Answer::Text(200, archive)}, 3,
       0},
      {"refused on every try", {Answer::Json(503, R"({"errors":[{"message":"not yet"}]})")}, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clear takes the projects' routes away as well, so they and the listings are installed anew
    // for each case.
    platform_->Clear();
    projects_.Install(*platform_);
    for (const auto& [method, path] : kListings) platform_->AddRoute(method, path, {Answer::Json(200, "{}")});
    Service(archive);
    // Takes the place of the download route that Service has just added, so it has to come after
    // that call.
    platform_->AddRoute("GET", std::string(kDownload), c.answers);
    std::filesystem::remove(Path("out.zip"));
    Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
    EXPECT_EQ(o.status, c.status) << o.err << o.out;
    EXPECT_EQ(Sent("GET", kDownload).size(), c.requests);
    if (c.status == 0) {
      EXPECT_EQ(Entries(Path("out.zip")), (std::map<std::string, std::string>(served.begin(), served.end())));
    } else {
      EXPECT_NE(o.err.find("Failed when exporting project"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find("not yet"), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
    }
    EXPECT_FALSE(TempLeft());
  }
}

TEST_F(VelderAssets, ServiceFailureWritesNothing) {
  // The poll answers failed, which is final: no download is asked for and no archive is made.
  Service("", Status("failed"));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Failed"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
  EXPECT_TRUE(Sent("GET", kDownload).empty());
  EXPECT_FALSE(TempLeft());
}

TEST_F(VelderAssets, FailedFlowsEndWithStatusOne) {
  // The state is completed, so status 1 comes from failed_flows. The flow is printed with its kind
  // in words, Velder Flow for data_intg_flow, and its error one tab deeper.
  Service(Zip({{"Velder-README.json", Manifest("")}}),
          Status("completed", R"(,"failed_flows":[{"name":"b","type":"data_intg_flow","status":"failed",
                                 "errors":[{"description":"bad stage"}]}])"));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("Errors:\n\tVelder Flow: b\n\t\tbad stage\n"), std::string::npos) << o.out;
}

TEST_F(VelderAssets, SummaryListsLibrariesApart) {
  // The one assets listing answers for every type: each stage, function and library kind holds "s".
  platform_->AddRoute("GET", "/data_intg/v3/assets",
                      {Answer::Json(200, R"({"assets":[{"metadata":{"asset_id":"a-1","name":"s"}}]})")});
  Connections(R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}})");
  // Each read answers, so that every asset the summary lists is written.
  platform_->AddRoute("GET", "/v2/connections/{id}", {Answer::Json(200, R"({"metadata":{"asset_id":"c-1"},"entity":{"name":"c1"}})")});
  platform_->AddRoute("GET", "/data_intg/v3/assets/{id}", {Answer::Json(200, R"({"metadata":{"asset_id":"a-1","name":"s"},"entity":{}})")});
  platform_->AddRoute("GET", "/data_intg/v3/assets/{id}/export", {Answer::Text(200, "PK")});
  // The manifest takes the custom stage out.
  Service(Zip({{"Velder-README.json", Manifest(R"({"name":"s","type":"data_intg_custom_stage"})")}}));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  const std::string out = o.out;
  const size_t summary = out.find("Objects Added:\n");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_EQ(out.substr(summary),
            "Objects Added:\n"
            "Connections:    1\n\t c1\n"
            "BuildStages:    1\n\t s\n"
            "WrappedStages:  1\n\t s\n"
            "MatchSpecs:     1\n\t s\n"
            "Not added:\n"
            "FunctionLibs:   1\n\t s\n"
            "JavaLibs:       1\n\t s\n");
}

TEST_F(VelderAssets, RuleLinesAreTabbedAndSpaced) {
  // Each rule after two tabs and followed by an empty line (the program's own tab and line break,
  // not escaped text).
  platform_->AddRoute("GET", "/data_quality/v3/version", {Answer::Json(404, "{}")});  // standardization rules
  // The rules are the leaves of a folder tree, reached through nested children. The printed path
  // is location and label put together, the location bringing its own slash: "Customized
  // Standardization Rules/" and "Mine".
  platform_->AddRoute(
      "GET", "/data_intg/v3/tidewell/rules",
      {Answer::Json(200, R"({"label":"root","type":"folder","children":[{"label":"Customized Standardization Rules",)"
                         R"("type":"folder","children":[{"label":"Mine","type":"rule","id":"c-1",)"
                         R"("location":"Customized Standardization Rules/"},{"label":"Zed","type":"rule",)"
                         R"("id":"c-2","location":"Customized Standardization Rules/"}]}]})")});
  platform_->AddRoute("GET", "/data_intg/v3/rules/{label}/zip", {Answer::Text(200, Zip({{"r.txt", "r"}}))});
  Service(Zip({{"Velder-README.json", Manifest("")}}));
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", Path("out")});
  const size_t summary = o.out.find("Objects Added:\n");
  ASSERT_NE(summary, std::string::npos) << o.out << o.err;
  EXPECT_EQ(o.out.substr(summary),
            "Objects Added:\n"
            "Rules:        2\n"
            "\t \tCustomized Standardization Rules/Mine\n\n"
            "\t \tCustomized Standardization Rules/Zed\n\n");
}

TEST_F(VelderAssets, EmptyFileNameRefusedBeforeAnyRequest) {
  // An empty value counts as a flag not given, and the check comes before the project is looked
  // up, so the platform sees no request at all.
  Outcome o = Exec("export-velder-assets", {"-P", "p-1", "--file-name", ""});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("required flag(s) \"file-name\" not set"), std::string::npos) << o.err;
  EXPECT_TRUE(platform_->Requests().empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
