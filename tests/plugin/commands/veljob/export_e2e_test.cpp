// The one-kind exports on the real program against the local platform: the archive read back
// (entries, folders, deflate, no time, the manifest last), the selection by pattern or exact
// name, names that would leave their folder, failed reads, and targets that cannot be written;
// for connections, parameter sets, subflows and table definitions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/design_assets.h"
#include "fakeplatform/test_env.h"
#include "fakeplatform/velder_assets.h"
#include "lib/zip/archive.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the central directory says of one entry.
struct RawEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t dos_time = 0, dos_date = 0;
  bool ut_time = false;  // an extended-timestamp field that holds a time
};

uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

std::vector<RawEntry> CentralDirectory(const std::string& zip) {
  std::vector<RawEntry> out;
  const size_t end = zip.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos) return out;
  size_t at = Le(zip, end + 16, 4);
  for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
    RawEntry e;
    e.method = static_cast<uint16_t>(Le(zip, at + 10, 2));
    e.dos_time = static_cast<uint16_t>(Le(zip, at + 12, 2));
    e.dos_date = static_cast<uint16_t>(Le(zip, at + 14, 2));
    const size_t name_len = Le(zip, at + 28, 2), extra_len = Le(zip, at + 30, 2), comment_len = Le(zip, at + 32, 2);
    e.name = zip.substr(at + 46, name_len);
    for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
      const uint32_t id = Le(zip, x, 2), len = Le(zip, x + 2, 2);
      if (id == 0x5455 && len >= 1 && (Le(zip, x + 4, 1) & 1) != 0) e.ut_time = true;
      x += 4 + len;
    }
    out.push_back(e);
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

// The entries read back with the program's own reader: names in order and their bytes.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  auto a = lib::zip::Archive::FromBuffer(zip);
  if (!a) return {{"unreadable", a.error().message()}};
  for (uint64_t i = 0; i < a->Count(); ++i) {
    auto e = a->At(i);
    auto s = a->Open(i);
    if (!e || !s) return {{"unreadable entry", ""}};
    std::string bytes;
    char buf[4096];
    for (;;) {
      auto n = (*s)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      bytes.append(buf, *n);
    }
    out.emplace_back(e->name, std::move(bytes));
  }
  return out;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> names;
  for (const auto& [n, _] : entries) names.push_back(n);
  return names;
}

// The files of a folder, by name.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One kind as the cases export it.
struct ExportKind {
  const char* command;
  const char* folder;
  const char* type;
  const char* read_path;      // a read by id: "<path><id>"
  const char* read_failed;    // the line of a failed read, before the name
  const char* entry_of_orders;  // the entry of the asset "orders" the fixture adds
  const char* not_found;      // the context of an exact name that is missing, before the name
  const char* write_failed;   // the line of an entry that cannot be written, before the name
};

const ExportKind kKinds[] = {
    {"export-connection", "connection", "connection", "/v2/connections/", "Failed to get connection",
     "{\n    \"datasource_type\": \"dst-MySQL\",\n    \"name\": \"orders\",\n    \"properties\": {\n"
     "        \"host\": \"db\"\n    }\n}",
     "Failed to find the connection with name ", "Failed to write connection "},
    {"export-paramset", "parameter_set", "parameter_set", "/v2/parameter_sets/", "Failed to get parameter set",
     "{\n    \"parameter_set\": {\n        \"description\": \"d\",\n        \"name\": \"orders\",\n"
     "        \"parameters\": [\n            {\n                \"name\": \"host\",\n"
     "                \"type\": null\n            }\n        ]\n    }\n}",
     "Failed to find the paramset with name ", "Failed to write parameter set "},
    // A subflow's entry is its flow document as stored.
    {"export-subflow", "data_intg_subflow", "subflow", "/data_intg/v3/data_intg_flows/subflows/",
     "Failed to get subflow", "{\n    \"app_data\": {\n        \"host\": \"db\"\n    }\n}", "Failed to find the subflow with name ",
     "Failed to write subflow "},
    // A definition without a description: "Nil".
    {"export-tabledef", "data_definition", "tabledef", "/data_intg/v3/table_definitions/",
     "Failed to get data definition",
     "{\n    \"metadata\": {\n        \"name\": \"orders\",\n        \"asset_type\": \"data_definition\",\n"
     "        \"description\": \"Nil\"\n    },\n    \"entity\": {\n        \"column_info\": {\n"
     "            \"host\": \"db\"\n        },\n        \"data_asset\": null,\n        \"data_definition\": null,\n"
     "        \"vel_info\": null\n    }\n}",
     "Failed to find the tabledef with name ", "Failed to write data definition "},
};

class VelJobExport : public VelJobWorkspace, public ::testing::WithParamInterface<ExportKind> {
 public:
  static void SetUpTestSuite() {
    VelJobWorkspace::SetUpTestSuite();
    store_ = new fake::DesignAssetsStore();
    velder_ = new fake::VelderAssetsStore();
  }
  static void TearDownTestSuite() {
    VelJobWorkspace::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
    delete velder_;
    velder_ = nullptr;
  }

 protected:
  void SetUp() override {
    VelJobWorkspace::SetUp();
    store_->Clear();
    store_->Install(Platform());
    velder_->Clear();
    velder_->Install(Platform());
    AddProject("p-1", "Churn");
    spaces_->Add("s-1", "Scoring");
    target_ = Home() + "/out-" + std::to_string(++runs_) + ".zip";
  }
  // An asset of the case's kind; the id says which kind it is, so that both kinds share names.
  static void Add(const std::string& id, const std::string& name, const std::string& scope = "project_id=p-1") {
    const std::string folder = GetParam().folder;
    AddWith(id, name, folder == "parameter_set" ? json::array({json{{"name", "host"}}}) : Body(json{{"host", "db"}}),
            scope);
  }
  // The members inside the part of the kind's record that keeps free-form members.
  static json Body(json members) {
    const std::string folder = GetParam().folder;
    if (folder == "data_intg_subflow") return json{{"app_data", std::move(members)}};
    if (folder == "data_definition") return json{{"column_info", std::move(members)}};
    return members;
  }
  // body: a connection's properties, a set's parameters, a subflow's document, a definition's entity.
  static void AddWith(const std::string& id, const std::string& name, json body,
                      const std::string& scope = "project_id=p-1") {
    const std::string folder = GetParam().folder;
    fake::DesignAssetsStore::Item d{.scope = scope, .id = id, .name = name, .body = body};
    fake::VelderAssetsStore::Item v{.scope = scope, .id = id, .name = name, .body = std::move(body)};
    if (folder == "connection") store_->AddConnection(std::move(d));
    else if (folder == "parameter_set") store_->AddParamset(std::move(d));
    else if (folder == "data_intg_subflow") velder_->AddSubflow(std::move(v));
    else velder_->AddTabledef(std::move(v));
  }
  Outcome Export(const std::string& name, std::vector<std::string> scope = {"-P", "p-1"}) {
    std::vector<std::string> args{GetParam().command};
    args.insert(args.end(), scope.begin(), scope.end());
    args.insert(args.end(), {"-n", name, "-f", target_});
    return VelJob(args);
  }
  std::string Manifest(const std::string& scope_name, const std::string& scope_id,
                       const std::vector<std::string>& names) const {
    std::string assets;
    for (const auto& n : names)
      assets += std::string(assets.empty() ? "" : ",") + "\n        {\n            \"name\": \"" + n +
                "\",\n            \"type\": \"" + GetParam().type + "\"\n        }";
    return "{\n    \"project_name\": \"" + scope_name + "\",\n    \"project_id\": \"" + scope_id +
           "\",\n    \"created_by\": \"\",\n    \"created_at\": \"\",\n    \"environment\": \"oriel4d\",\n"
           "    \"assets\": [" + assets + (names.empty() ? "]" : "\n    ]") + "\n}";
  }
  std::string Entry(const std::string& name) const { return std::string(GetParam().folder) + "/" + name + ".json"; }
  // No archive at the target, and no temporary file beside it.
  void ExpectNoArchive(const std::string& dir) const {
    EXPECT_FALSE(fs::exists(target_));
    for (const auto& f : Listing(dir)) EXPECT_EQ(f.find("out-"), std::string::npos) << f;
  }
  inline static fake::DesignAssetsStore* store_ = nullptr;
  inline static fake::VelderAssetsStore* velder_ = nullptr;
  inline static int runs_ = 0;
  std::string target_;
};

TEST_P(VelJobExport, ArchiveReadBack) {
  Add("a-1", "orders");
  Add("a-2", "sales");
  const mode_t mask = ::umask(0);
  Outcome o = Export("orders");
  ::umask(mask);
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "credentials inside: owner only, whatever the mask";
  const std::string zip = ReadText(target_);
  auto entries = Entries(zip);
  ASSERT_EQ(Names(entries), (std::vector<std::string>{Entry("orders"), "Velder-README.json"}));
  EXPECT_EQ(entries[0].second, GetParam().entry_of_orders);
  EXPECT_EQ(entries[1].second, Manifest("Churn", "p-1", {"orders"}));
  for (const RawEntry& e : CentralDirectory(zip)) {
    EXPECT_EQ(e.method, 8) << e.name << ": deflated";
    // The least time a ZIP can hold, and no extended time.
    EXPECT_EQ(e.dos_date, 0x21) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
    EXPECT_FALSE(e.ut_time) << e.name;
  }

  // A space: its name and id in the manifest; an existing file is replaced and made owner-only.
  ::chmod(target_.c_str(), 0644);
  Add("s-a", "orders", "space_id=s-1");
  Outcome in_space = Export("orders", {"-S", "s-1"});
  ASSERT_EQ(in_space.run.status, 0) << in_space.run.err;
  entries = Entries(ReadText(target_));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].second, Manifest("Scoring", "s-1", {"orders"}));
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The reads of one export share the kind's one client: more assets open no more connections.
TEST_P(VelJobExport, OneConnectionWhateverTheCount) {
  for (int i = 1; i <= 6; ++i) Add("a-" + std::to_string(i), "conn" + std::to_string(i));
  auto connections = [&](const std::string& name) {
    const size_t before = Platform().AcceptedConnections();
    Outcome o = Export(name);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    return Platform().AcceptedConnections() - before;
  };
  const size_t one = connections("^conn1$");
  EXPECT_EQ(connections("conn.*"), one);
  EXPECT_EQ(Entries(ReadText(target_)).size(), 7u);
}

TEST_P(VelJobExport, SelectionByPatternOrName) {
  for (auto [id, name] : {std::pair{"a-1", "conn1"}, {"a-2", "conn2"}, {"a-3", "dup"}, {"a-4", "dup"},
                          {"a-5", "a1"}, {"a-6", "a(1)"}, {"a-7", "."}, {"a-8", "other"}})
    Add(id, name);
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // without the manifest
  };
  const Case cases[] = {
      {"conn.*", {"conn1", "conn2"}},
      {"^dup$", {"dup", "dup"}},        // two of one name: two entries of one name
      {"a(1)", {"a1"}},                 // a pattern character makes it a pattern
      {".", {"."}},                     // a dot is no pattern character
      {"other", {"other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Export(c.name);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    auto entries = Entries(ReadText(target_));
    std::vector<std::string> want;
    for (const auto& n : c.entries) want.push_back(Entry(n));
    want.push_back("Velder-README.json");
    EXPECT_EQ(Names(entries), want);
    EXPECT_EQ(entries.back().second, Manifest("Churn", "p-1", c.entries));
    fs::remove(target_);
  }

  struct Refused {
    const char* name;
    std::string context;
    std::string error;  // empty: any
  };
  const std::string missing_context = std::string(GetParam().not_found) + "missing";
  const Refused refused[] = {
      {"zz.*", "Failed to match with zz.*", "Nothing to export"},
      {"*", "Failed to match with *", ""},
      {"missing", missing_context, ""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    Outcome o = Export(r.name);
    EXPECT_EQ(o.run.status, 1);
    if (!r.error.empty()) {
      EXPECT_TRUE(o.run.err.ends_with(Failure(r.context, r.error))) << o.run.err;
    } else {
      EXPECT_NE(o.run.err.find("FAILED\n" + r.context + ":\n"), std::string::npos) << o.run.err;
    }
    EXPECT_FALSE(fs::exists(target_)) << "nothing is created before the selection is known";
    if (r.name == std::string("*")) {
      for (const auto& q : o.api)
        EXPECT_FALSE(std::string(GetParam().read_path).starts_with(q.path)) << "listed before compiling: " << q.target;
    }
  }
}

TEST_P(VelJobExport, NamesThatLeaveTheirFolder) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"b-1", "../x"}, {"b-2", "/abs"}, {"b-3", "a\\b"}, {"b-4", std::string("bell\x07")}, {"b-5", "a/../../x"}};
  for (const auto& [id, name] : bad) Add(id, name);
  Add("g-1", "a/b");
  Add("g-2", "fine");
  Outcome o = Export(".*");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "5 of 7 selected assets could not be exported")))
      << o.run.err;
  const std::string failed = GetParam().write_failed;
  for (const char* line : {"../x: a path outside the target directory", "/abs: a path outside the target directory",
                           "a\\b: a path outside the target directory",
                           "a/../../x: a path outside the target directory"})
    EXPECT_NE(o.run.out.find(failed + line + "\n"), std::string::npos) << o.run.out;
  EXPECT_NE(o.run.out.find(failed + "bell"), std::string::npos) << o.run.out;
  EXPECT_EQ(o.run.out.find('\x07'), std::string::npos) << "a control character is shown escaped";
  auto entries = Entries(ReadText(target_));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{Entry("a/b"), Entry("fine"), "Velder-README.json"}));
  EXPECT_EQ(entries.back().second, Manifest("Churn", "p-1", {"a/b", "fine"}));

  // Nothing written: no archive of the manifest alone takes the place of what the target held.
  const std::string before = ReadText(target_);
  Outcome none = Export("^/abs$");
  EXPECT_EQ(none.run.status, 1);
  EXPECT_TRUE(none.run.err.ends_with(Failure("Error exporting", "1 of 1 selected assets could not be exported")))
      << none.run.err;
  EXPECT_EQ(ReadText(target_), before);
}

TEST_P(VelJobExport, FailedReadLeavesTheAssetOut) {
  Add("r-1", "one");
  Add("r-2", "two");
  Add("r-3", "three");
  Route("GET", std::string(GetParam().read_path) + "r-2", Answer::Json(500, R"({"errors":[{"message":"broken"}]})"));
  Outcome o = Export(".*");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.out.find(std::string(GetParam().read_failed) + " two\n"), std::string::npos) << o.run.out;
  EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "1 of 3 selected assets could not be exported")))
      << o.run.err;
  EXPECT_EQ(o.run.out.find("Status code = 0"), std::string::npos) << o.run.out;
  auto entries = Entries(ReadText(target_));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{Entry("one"), Entry("three"), "Velder-README.json"}));
  EXPECT_EQ(entries.back().second, Manifest("Churn", "p-1", {"one", "three"}));
}

// Only a 200 that holds the asset asked is its entry: any other answer leaves the asset out,
// and with nothing else selected the old file stays as it was.
TEST_P(VelJobExport, AnswerThatIsNotTheAssetKeepsTheOldFile) {
  Add("t-1", "T");
  const struct {
    const char* what;
    Answer answer;
  } cases[] = {
      {"204", Answer::Text(204, "")},
      {"200 {}", Answer::Json(200, "{}")},
      {"200 without the object", Answer::Json(200, R"({"metadata":{"asset_id":"t-1","name":"T"}})")},
      {"another asset", Answer::Json(200, R"({"metadata":{"asset_id":"x-9","name":"T"},"entity":{},"attachments":{}})")},
      {"no id", Answer::Json(200, R"({"metadata":{"name":"T"},"entity":{},"attachments":{}})")},
      {"203", Answer::Json(203, R"({"metadata":{"asset_id":"t-1","name":"T"},"entity":{},"attachments":{}})")},
      {"404", Answer::Json(404, R"({"errors":[{"message":"gone"}]})")},
      {"500", Answer::Json(500, R"({"errors":[{"message":"broken"}]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target_) << "OLD\n";
    Route("GET", std::string(GetParam().read_path) + "t-1", c.answer);
    Outcome o = Export("T");
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.out.find(std::string(GetParam().read_failed) + " T\n"), std::string::npos) << o.run.out;
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "1 of 1 selected assets could not be exported")))
        << o.run.err;
    EXPECT_EQ(ReadText(target_), "OLD\n");
  }
}

TEST_P(VelJobExport, FirstReadFailingStopsNothing) {
  // The first asset of the pass unreadable: the ones after it are still written.
  Add("q-1", "one");
  Add("q-2", "two");
  Add("q-3", "three");
  Route("GET", std::string(GetParam().read_path) + "q-1", Answer::Json(500, R"({"errors":[{"message":"broken"}]})"));
  Outcome o = Export(".*");
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.out.find(std::string(GetParam().read_failed) + " one\n"), std::string::npos) << o.run.out;
  EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "1 of 3 selected assets could not be exported")))
      << o.run.err;
  auto entries = Entries(ReadText(target_));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{Entry("two"), Entry("three"), "Velder-README.json"}));
  EXPECT_EQ(entries.back().second, Manifest("Churn", "p-1", {"two", "three"}));
}

TEST_P(VelJobExport, TargetThatCannotBeWritten) {
  Add("a-1", "orders");
  const std::string file = WriteFile("plain.txt", "x");
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"a missing folder", Home() + "/no/such/out.zip"},
      {"a folder that is a file", file + "/out.zip"},
      {"an empty name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target_ = c.target;
    Outcome o = Export("orders");
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("FAILED\nError creating zip file to write:\n"), std::string::npos) << o.run.err;
    EXPECT_FALSE(fs::exists(c.target));
    // The file is opened first: no asset was read for it.
    for (const auto& r : o.api) EXPECT_FALSE(r.target.starts_with(GetParam().read_path)) << r.target;
  }
  // A folder the user may not write: only an ordinary user is refused.
  if (::geteuid() != 0) {
    const std::string dir = Home() + "/locked";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0500);
    target_ = dir + "/out.zip";
    Outcome o = Export("orders");
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_NE(o.run.err.find("FAILED\nError creating zip file to write:\n"), std::string::npos) << o.run.err;
    EXPECT_TRUE(Listing(dir).empty());
  }
}

TEST_P(VelJobExport, FullFileSystem) {
  // Entries that do not shrink, past a file-size limit of the program's: its writes fail as on
  // a full disk.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 96 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  for (int i = 0; i < 4; ++i) {
    const std::string id = "f-" + std::to_string(i), name = "big" + std::to_string(i);
    AddWith(id, name,
            std::string(GetParam().folder) == "parameter_set" ? json::array({json{{"name", "n"}, {"value", noise}}})
                                                              : Body(json{{"noise", noise}}));
  }
  const std::string dir = Home() + "/full";
  fs::create_directory(dir);
  target_ = dir + "/out.zip";
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 128 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  Outcome o = Export("big.*");
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\n"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.out.find("Status code = 0"), std::string::npos) << o.run.out;
  EXPECT_TRUE(Listing(dir).empty()) << "no archive and no temporary file";
  // The first failed write ends the reading: the later assets are not asked for.
  size_t reads = 0;
  for (const auto& r : o.api) reads += r.target.starts_with(std::string(GetParam().read_path) + "f-") ? 1 : 0;
  EXPECT_LT(reads, 4u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VelJobExport, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
}  // namespace tessel::e2e
