// Java libraries on the real program against the local platform: what create-java-library
// sends to the JIS endpoint and as the entity, the attachments in order, the incomplete asset
// removed when an upload fails, and the temporary entity file gone on every way out; function
// libraries' create and update.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/generic_assets.h"
#include "lib/codec/codec.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJISPath = "/data_intg/v3/flows_runtime/generate_jis_json";

class VelJobJavaLibraries : public VelJobAssetWorkspace {
 protected:
  void SetUp() override {
    VelJobAssetWorkspace::SetUp();
    tmp_ = Home() + "/tmp";
    fs::create_directories(tmp_);
    fs::create_directories(Home() + "/lib");
    Route("POST", kJISPath,
          Answer::Json(200, json{{"json_file_content", R"({"com/acme/Core":{"classes":["A"]}})"},
                                 {"status", "ok"}}
                                .dump()));
  }
  Outcome In(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, {{"TMPDIR", tmp_}});
  }
  static std::vector<const fake::RecordedRequest*> Sent(const Outcome& o, const std::string& method,
                                                        const std::string& suffix) {
    std::vector<const fake::RecordedRequest*> out;
    for (const auto& r : o.api)
      if (r.method == method && r.path.ends_with(suffix)) out.push_back(&r);
    return out;
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Home() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Whatever the command ended with, no temporary entity file is left.
  void ExpectNoTempFiles() const {
    for (const auto& e : fs::directory_iterator(tmp_)) ADD_FAILURE() << "left behind: " << e.path();
  }
  std::string tmp_;
};

TEST_F(VelJobJavaLibraries, CreateSendsShortNamesAndBase64ThenAttachesInOrder) {
  const std::string primary = Write("lib/Core.Util.jar", std::string("PK\x03\x04primary", 11));
  const std::string dep1 = Write("lib/dep-1.2.jar", "first dependency");
  const std::string dep2 = Write("other.jar", "x");
  Route("POST", std::string(kAssetsPath) + "/new-1/attachments", Answer::Json(201, R"({"id":"att"})"));
  Outcome o = In({"create-java-library", "-n", "core", "-f", primary, "-j", dep1, "--dep-jar", dep2});
  ASSERT_EQ(o.run.status, 0) << o.run.err << o.run.out;

  auto jis = Sent(o, "POST", kJISPath);
  ASSERT_EQ(jis.size(), 1u);
  EXPECT_NE(jis[0]->query.find("asset_name=core"), std::string::npos) << jis[0]->query;
  EXPECT_NE(jis[0]->query.find("space_id="), std::string::npos) << jis[0]->query;
  const json request = json::parse(jis[0]->body);
  const json want_request = {
      {"jars",
       {{{"action_type", "create"}, {"jar_file_type", "primary"}, {"jar_file_name", "Core"},
         {"jar_file_content", lib::codec::Base64Encode(std::string("PK\x03\x04primary", 11))}},
        {{"action_type", "create"}, {"jar_file_type", "secondary"}, {"jar_file_name", "dep-1"},
         {"jar_file_content", lib::codec::Base64Encode("first dependency")}},
        {{"action_type", "create"}, {"jar_file_type", "secondary"}, {"jar_file_name", "other"},
         {"jar_file_content", lib::codec::Base64Encode("x")}}}}};
  EXPECT_EQ(request, want_request);

  auto created = Sent(o, "POST", kAssetsPath);
  ASSERT_EQ(created.size(), 1u);
  const json payload = json::parse(created[0]->body);
  EXPECT_EQ(payload["asset_type"], "data_intg_java_library");
  const json entity = json::parse(payload["entity"].get<std::string>());
  EXPECT_EQ(entity["primary_data"], json::parse(R"({"com/acme/Core":{"classes":["A"]}})"));
  EXPECT_EQ(entity["primary_jar_content"], want_request["jars"][0]["jar_file_content"]);
  EXPECT_EQ(entity["secondary"],
            json::parse(R"([{"jar_file_name":"dep-1.2.jar","jar_file_content":")" +
                        lib::codec::Base64Encode("first dependency") + R"("},{"jar_file_name":"other.jar",)"
                        R"("jar_file_content":")" + lib::codec::Base64Encode("x") + "\"}]"));

  auto uploads = Sent(o, "POST", "/attachments");
  ASSERT_EQ(uploads.size(), 3u);
  const char* names[] = {"attachment_name=Core&", "attachment_name=dep-1.2.jar&", "attachment_name=other.jar&"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NE((uploads[i]->query + "&").find(names[i]), std::string::npos) << uploads[i]->query;
  EXPECT_EQ(uploads[0]->body, std::string("PK\x03\x04primary", 11));
  EXPECT_TRUE(o.run.out.ends_with("new-1\n\nStatus code = 0\n")) << o.run.out;
  ExpectNoTempFiles();
}

TEST_F(VelJobJavaLibraries, DescriptionThatIsNotAnObjectLeavesPrimaryDataEmpty) {
  const std::string primary = Write("a.jar", "a");
  Route("POST", kJISPath, Answer::Json(200, R"({"json_file_content":"not json"})"));
  Route("POST", std::string(kAssetsPath) + "/new-1/attachments", Answer::Json(201, R"({"id":"att"})"));
  Outcome o = In({"create-java-library", "-n", "a", "-f", primary});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  auto created = Sent(o, "POST", kAssetsPath);
  ASSERT_EQ(created.size(), 1u);
  const json entity = json::parse(json::parse(created[0]->body)["entity"].get<std::string>());
  EXPECT_EQ(entity, json::parse(R"({"primary_data":{},"primary_jar_content":"YQ==","secondary":[]})"));
  EXPECT_EQ(Sent(o, "POST", "/attachments").size(), 1u);
}

TEST_F(VelJobJavaLibraries, FailuresEndWithStatusOneAndLeaveNothingBehind) {
  const std::string primary = Write("a.jar", "a");
  const std::string dep = Write("b.jar", "b");
  // Sparse jars whose base64 alone passes the 64 MiB an entity may take: refused unread.
  auto sparse = [&](const std::string& name, std::uintmax_t bytes) {
    const std::string path = Write(name, "");
    fs::resize_file(path, bytes);
    return path;
  };
  const std::string huge = sparse("huge.jar", std::uintmax_t{49} << 20);
  const std::string half = sparse("half.jar", std::uintmax_t{30} << 20);
  const std::string other_half = sparse("other-half.jar", std::uintmax_t{20} << 20);
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    bool upload_fails;
    std::string err;        // in the failure report
    std::string out;        // in standard output
    size_t assets_created;  // creation requests
    size_t assets_left;     // in the store afterwards
  };
  const Case cases[] = {
      {"an unreadable primary jar", {"-f", Home() + "/missing.jar"}, false, "Failed to open library file", "", 0, 0},
      {"an unreadable dependent jar", {"-f", primary, "-j", Home() + "/none.jar"}, false, "Failed to open library file",
       "", 0, 0},
      {"a primary jar too large to send", {"-f", huge}, false, "at most 67108864 bytes are sent", "", 0, 0},
      {"jars too large to send together", {"-f", half, "-j", other_half}, false, "Error preparing the payload", "", 0,
       0},
      {"a failing upload deletes the new asset", {"-f", primary, "-j", dep}, true, "Failed to create attachment",
       "Deleted the incomplete Java Library ID: new-1", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_->Clear();
    Route("POST", std::string(kAssetsPath) + "/new-1/attachments",
          c.upload_fails ? Answer::Json(500, R"({"errors":[{"message":"disk full"}]})")
                         : Answer::Json(201, R"({"id":"att"})"));
    std::vector<std::string> args{"create-java-library", "-n", "a"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, 1) << o.run.out;
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
    if (!c.out.empty()) { EXPECT_NE(o.run.out.find(c.out), std::string::npos) << o.run.out; }
    EXPECT_EQ(o.run.out.find("Status code = 0"), std::string::npos) << o.run.out;
    EXPECT_EQ(Sent(o, "POST", kAssetsPath).size(), c.assets_created);
    EXPECT_EQ(store_->Ids().size(), c.assets_left);
    if (c.assets_created == 0) { EXPECT_TRUE(Sent(o, "POST", kJISPath).empty()); }
    ExpectNoTempFiles();
  }
}

TEST_F(VelJobJavaLibraries, GetWritesJarsUnderTheirBaseNamesOrNothing) {
  const std::string good_dep = lib::codec::Base64Encode("dep bytes");
  struct Case {
    const char* what;
    json entity;
    std::string err;  // empty: succeeds
    std::vector<std::pair<std::string, std::string>> files;  // written, relative to the working folder
  };
  const std::vector<Case> cases = {
      {"names from primary_data and the stored base names",
       {{"primary_data", {{"com/acme/Core.jar", json::object()}}},
        {"primary_jar_content", lib::codec::Base64Encode("main")},
        {"secondary", json::array({json{{"jar_file_name", "sub/dep.jar"}, {"jar_file_content", good_dep}}})}},
       "",
       {{"Core.jar", "main"}, {"dep.jar", "dep bytes"}}},
      {"no primary data and no --name: the whole name is .jar",
       {{"primary_data", json::object()}, {"primary_jar_content", lib::codec::Base64Encode("m")}, {"secondary", json::array()}},
       "",
       {{".jar", "m"}}},
      {"a bad base64 writes nothing",
       {{"primary_data", json::object()}, {"primary_jar_content", lib::codec::Base64Encode("m")},
        {"secondary", json::array({json{{"jar_file_name", "dep.jar"}, {"jar_file_content", "ZGVw*mFk"}}})}},
       "illegal base64 data at input byte 4",
       {}},
      {"a stored name ../ is refused",
       {{"primary_data", json::object()},
        {"secondary", json::array({json{{"jar_file_name", "../"}, {"jar_file_content", good_dep}}})}},
       "names no file to write",
       {}},
      {"a stored name holding controls is refused",
       {{"primary_data", json::object({{"dir/Core\x1b]0;x\a.jar", json::object()}})},
        {"primary_jar_content", lib::codec::Base64Encode("m")}, {"secondary", json::array()}},
       "names no file to write",
       {}},
      {"a stored name holding a bidi control is refused",
       {{"primary_data", json::object()},
        {"secondary", json::array({json{{"jar_file_name", "dep\u202egpj.jar"}, {"jar_file_content", good_dep}}})}},
       "names no file to write",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_->Clear();
    listing_->AddAsset({.scope = "project_id=p-1", .id = "j-1", .name = "lib1", .type = "data_intg_java_library"});
    store_->Add({.id = "j-1", .name = "lib1", .type = "data_intg_java_library", .entity = c.entity});
    // The program runs in the home folder: jars land there, never above it.
    const fs::path work = Home();
    const fs::path entity_file = work / "out" / "entity.json";
    fs::remove_all(work / "out");
    fs::create_directories(work / "out");
    for (const char* name : {".jar", "Core.jar", "dep.jar"}) fs::remove(work / name);
    Outcome o = In({"get-java-library", "-N", "j-1", "--output", "file", "-f", entity_file.string()});
    std::vector<std::pair<std::string, std::string>> written;
    for (const char* name : {".jar", "Core.jar", "dep.jar"}) {
      if (!fs::exists(work / name)) continue;
      std::ifstream in(work / name, std::ios::binary);
      written.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.files);
    EXPECT_FALSE(fs::exists(work.parent_path() / "dep.jar"));
    if (c.err.empty()) {
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(json::parse(std::ifstream(entity_file)), c.entity);
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_NE(o.run.err.find("Error reading Java Library"), std::string::npos) << o.run.err;
      EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
      EXPECT_FALSE(fs::exists(entity_file));
    }
  }
}

// "json" prints the JSON text itself, members sorted at every depth of the entity.
TEST_F(VelJobJavaLibraries, GetAsJSON) {
  listing_->AddAsset({.scope = "project_id=p-1", .id = "j-1", .name = "lib1", .type = "data_intg_java_library"});
  // Written by hand: the members out of order at every depth.
  Route("GET", "/data_intg/v3/assets/j-1",
        fake::Answer::Json(200, R"({"metadata":{"asset_id":"j-1","name":"lib1","asset_type":"data_intg_java_library"},)"
                                R"("entity":{"z":1,"primary_data":{"b":"x\ny","a":[{"d":1,"c":2}]}}})"));
  Outcome o = In({"get-java-library", "-N", "j-1", "--output", "json"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  const std::string want =
      "{\n    \"primary_data\": {\n        \"a\": [\n            {\n                \"c\": 2,\n"
      "                \"d\": 1\n            }\n        ],\n        \"b\": \"x\\ny\"\n    },\n    \"z\": 1\n}\n";
  EXPECT_NE(o.run.out.find(want), std::string::npos) << o.run.out;
  EXPECT_EQ(o.run.out.find("\\n    "), std::string::npos) << "line breaks are line breaks";
}

// Both library kinds list without a heading block and delete through the shared shape with
// their own texts.
TEST_F(VelJobJavaLibraries, ListsAndDeletesOfBothKinds) {
  struct Case {
    const char* type;
    const char* list;
    const char* remove;
    const char* total;
    const char* deleted;
  };
  const Case cases[] = {
      {"data_intg_java_library", "list-java-libraries", "delete-java-library", "\nTotal: 1 Java Libraries\n",
       "Deleted Java Library:  one"},
      {"data_intg_parallel_function", "list-function-libs", "delete-function-lib",
       "\nTotal: 1 User Defined Functions\n", "Deleted User Defined Function:  one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    store_->Clear();
    listing_->AddAsset({.scope = "project_id=p-1", .id = std::string("x-") + c.type, .name = "one", .type = c.type});
    store_->Add({.id = std::string("x-") + c.type, .name = "one", .type = c.type});
    Outcome listed = In({c.list});
    ASSERT_EQ(listed.run.status, 0) << listed.run.err;
    EXPECT_EQ(listed.run.out, std::string("...\n  one\n") + c.total + "\nStatus code = 0\n");
    Outcome removed = In({c.remove, "-n", "one"});
    EXPECT_EQ(removed.run.status, 0) << removed.run.err;
    EXPECT_NE(removed.run.out.find(c.deleted), std::string::npos) << removed.run.out;
    EXPECT_TRUE(store_->Ids().empty());
  }
}

// Function libraries: the analysis request, the entity completed from this run's return types
// and aliases (and, on update, the stored ones), and the library attachment replaced only after
// the new one is stored.
constexpr const char* kAnalysisPath = "/data_intg/v3/flows_runtime/create_custom_function";

class VelJobFunctionLibraries : public VelJobJavaLibraries {
 protected:
  void Analysis(const std::string& status, json functions) {
    Route("POST", kAnalysisPath,
          Answer::Json(200, json{{"custom_functions", functions}, {"status", status}, {"message", "bad symbols"}}.dump()));
  }
  // The creation payload carries the entity as text.
  static json CreatedEntity(const fake::RecordedRequest& r) {
    return json::parse(json::parse(r.body)["entity"].get<std::string>());
  }
  // The time of the run is checked apart; the rest is compared whole.
  static json Stable(json functions) {
    for (json& f : functions) {
      EXPECT_TRUE(f["updated_on"].get<std::string>().ends_with("Z")) << f;
      f.erase("updated_on");
    }
    return functions;
  }
};

const json kFound = json::parse(R"([
  {"name":"addtwo","description":"adds","id":"7","return_type":"int","arguments":[{"data_type":"int","name":"a","description":"","id":"x"},{"data_type":"int","name":"b","description":"","id":"y"}]},
  {"name":"negate","description":"","id":"8","return_type":"int"}])");

TEST_F(VelJobFunctionLibraries, CreateCompletesTheFunctionsAndAttachesTheLibrary) {
  const std::string bytes("\x7f" "ELF\0so", 7);
  const std::string so = Write("lib/myfuncs.so", bytes);
  const std::string dep = Write("libdep.so", "dependency");
  const std::string types = Write("types.txt", "# comment\n\naddtwo=double,Add_Two\nnegate=,Negate\n");
  Route("POST", std::string(kAssetsPath) + "/new-1/attachments", Answer::Json(201, R"({"id":"att"})"));
  const json want_functions = json::parse(R"([
    {"name":"addtwo","description":"adds","display_name":"addtwo","id":"7","return_type":"float","routine_name":"addtwo",
     "arguments":[{"data_type":"int","name":"args_0","description":"","id":"0"},{"data_type":"int","name":"args_1","description":"","id":"1"}]},
    {"name":"negate","description":"","display_name":"Neg","id":"8","return_type":"int","routine_name":"negate","arguments":[]}])");
  const std::string b64 = lib::codec::Base64Encode(bytes);
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    json answer;
    json body;  // the analysis request
    json functions;
  };
  const Case cases[] = {
      // A value replaces the file's definition whole, alias included.
      {"file and flags, no dependency",
       {"-R", types, "-r", "addtwo=float", "--return-type", "negate=,Neg"},
       kFound,
       {{"so_file_content", b64}},
       want_functions},
      {"a dependency sends the list of files; no functions is null",
       {"-d", dep},
       json::array(),
       {{"so_file_content", ""},
        {"files",
         {{{"file_type", "primary"}, {"file_name", "myfuncs"}, {"base64_encoded_file_content", b64}},
          {{"file_type", "lib"}, {"file_name", "libdep"},
           {"base64_encoded_file_content", lib::codec::Base64Encode("dependency")}}}}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_->Clear();
    Analysis("Created", c.answer);
    std::vector<std::string> args{"create-function-lib", "-n", "funcs", "-f", so};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err << o.run.out;
    auto analysis = Sent(o, "POST", kAnalysisPath);
    ASSERT_EQ(analysis.size(), 1u);
    EXPECT_NE(analysis[0]->query.find("custom_function_name=libmyfuncs"), std::string::npos) << analysis[0]->query;
    EXPECT_NE(analysis[0]->query.find("project_id=p-1"), std::string::npos) << analysis[0]->query;
    EXPECT_EQ(json::parse(analysis[0]->body), c.body);
    auto created = Sent(o, "POST", kAssetsPath);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(json::parse(created[0]->body)["asset_type"], "data_intg_parallel_function");
    const json entity = CreatedEntity(*created[0]);
    EXPECT_EQ(entity["library_name"], "libmyfuncs");
    EXPECT_EQ(entity["type"], "functionlibrary");
    ASSERT_TRUE(entity.contains("functions"));
    EXPECT_EQ(entity["functions"].is_null() ? json() : Stable(entity["functions"]), c.functions);
    auto uploads = Sent(o, "POST", "/attachments");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE((uploads[0]->query + "&").find("attachment_name=libmyfuncs.so&"), std::string::npos);
    EXPECT_EQ(uploads[0]->body, bytes);
    EXPECT_TRUE(o.run.out.ends_with("new-1\n\nStatus code = 0\n")) << o.run.out;
    ExpectNoTempFiles();
  }
}

TEST_F(VelJobFunctionLibraries, LibraryNamesAndRefusals) {
  Route("POST", std::string(kAssetsPath) + "/new-1/attachments", Answer::Json(201, R"({"id":"att"})"));
  struct Case {
    const char* file;
    const char* status;   // the analysis answer's
    std::string library;  // empty: refused
    std::string err;
  };
  const Case cases[] = {
      {"x.so", "Created", "libx", ""},
      {"libm.so", "Created", "libm", ""},
      {"so", "Created", "", "too short"},
      {"libm.so", "Failed", "", "the analysis ended with status \"Failed\": bad symbols"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.status);
    store_->Clear();
    Analysis(c.status, kFound);
    Outcome o = In({"create-function-lib", "-n", "f", "-f", Write(c.file, "bytes")});
    if (c.library.empty()) {
      EXPECT_EQ(o.run.status, 1) << o.run.out;
      EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
      EXPECT_TRUE(Sent(o, "POST", kAssetsPath).empty());
      EXPECT_TRUE(store_->Ids().empty());
    } else {
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      auto analysis = Sent(o, "POST", kAnalysisPath);
      ASSERT_EQ(analysis.size(), 1u);
      EXPECT_NE((analysis[0]->query + "&").find("custom_function_name=" + c.library + "&"), std::string::npos);
      EXPECT_EQ(CreatedEntity(*Sent(o, "POST", kAssetsPath).at(0))["library_name"], c.library);
    }
    ExpectNoTempFiles();
  }
}

TEST_F(VelJobFunctionLibraries, UpdateKeepsStoredValuesAndReplacesTheAttachmentAfterTheUpload) {
  const std::string so = Write("libm.so", "new library");
  struct Case {
    const char* what;
    bool upload_fails;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"success", false, {"--description", "new words", "-r", "negate=float"}},
      {"a failed upload keeps the old files", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_->Clear();
    listing_->AddAsset({.scope = "project_id=p-1", .id = "f-1", .name = "flib", .type = "data_intg_parallel_function"});
    store_->Add({.id = "f-1", .name = "flib", .type = "data_intg_parallel_function",
                 .entity = json::parse(R"({"functions":[{"name":"addtwo","display_name":"Stored","return_type":"long"},
                                                        {"name":"gone","display_name":"G","return_type":"x"}],
                                           "library_name":"libold","type":"functionlibrary"})"),
                 .attachments = {{.id = "a-old", .name = "libold.so"}, {.id = "a-same", .name = "libm.so"}}});
    Analysis("Created", kFound);
    Route("PUT", std::string(kAssetsPath) + "/f-1", Answer::Json(200, R"({"metadata":{"asset_id":"f-1"},"entity":{}})"));
    Route("POST", std::string(kAssetsPath) + "/f-1/attachments",
          c.upload_fails ? Answer::Json(500, R"({"errors":[{"message":"disk full"}]})")
                         : Answer::Json(201, R"({"id":"a-new"})"));
    Route("DELETE", std::string(kAssetsPath) + "/f-1/attachments", Answer::Json(204, ""));
    std::vector<std::string> args{"update-function-lib", "-n", "flib", "-f", so};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    auto put = Sent(o, "PUT", "/f-1");
    ASSERT_EQ(put.size(), 1u) << o.run.err;
    const json body = json::parse(put[0]->body);
    EXPECT_EQ(body.value("description", json()), c.flags.empty() ? json() : json("new words"));
    EXPECT_FALSE(body.contains("name"));
    const json functions = Stable(body["entity"]["functions"]);
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0]["display_name"], "Stored");
    EXPECT_EQ(functions[0]["return_type"], "long");
    EXPECT_EQ(functions[1]["display_name"], "negate");
    EXPECT_EQ(functions[1]["return_type"], c.flags.empty() ? "int" : "float");
    EXPECT_EQ(body["entity"]["library_name"], "libm");
    // The attachment requests in order: the upload, then the old ids.
    std::vector<std::string> order;
    for (const auto& r : o.api)
      if (r.path.ends_with("/f-1/attachments")) order.push_back(r.method == "DELETE" ? "DELETE " + r.query : r.method);
    if (c.upload_fails) {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_NE(o.run.err.find("Failed to create attachment"), std::string::npos) << o.run.err;
      EXPECT_EQ(order, std::vector<std::string>{"POST"});
    } else {
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      ASSERT_EQ(order.size(), 3u);
      EXPECT_EQ(order[0], "POST");
      EXPECT_NE(order[1].find("attachment_ids=a-same"), std::string::npos) << order[1];
      EXPECT_NE(order[2].find("attachment_ids=a-old"), std::string::npos) << order[2];
      EXPECT_TRUE(o.run.out.ends_with("f-1\n\nStatus code = 0\n")) << o.run.out;
    }
    ExpectNoTempFiles();
  }
}

// The stored entity is written back whole: a read of it that is not the library's own (an
// error, no content, another library's record) ends the command before anything changes: no
// analysis upload, no update, no attachment touched.
TEST_F(VelJobFunctionLibraries, UpdateChangesNothingAfterAReadThatIsNotTheLibrarysOwn) {
  const std::string so = Write("libm.so", "new library");
  struct Case {
    const char* what;
    Answer read;
    std::string err;  // in the failure report, after the context
  };
  const Case cases[] = {
      {"500", Answer::Json(500, R"({"errors":[{"message":"try later"}]})"), "answered 500"},
      {"204", Answer::Text(204, ""), "the read of function library f-1 answered 204"},
      {"203", Answer::Json(203, R"({"metadata":{"asset_id":"f-1"},"entity":{"functions":[]}})"),
       "the read of function library f-1 answered 203"},
      {"another library's record",
       Answer::Json(200, R"({"metadata":{"asset_id":"f-9"},"entity":{"functions":[{"name":"addtwo","display_name":"Nine","return_type":"x"}]}})"),
       "the read of function library f-1 answered with function library id \"f-9\""},
      {"no entity", Answer::Json(200, R"({"metadata":{"asset_id":"f-1"}})"),
       "the read of function library f-1 answered 200 without entity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_->Clear();
    listing_->AddAsset({.scope = "project_id=p-1", .id = "f-1", .name = "flib", .type = "data_intg_parallel_function"});
    store_->Add({.id = "f-1", .name = "flib", .type = "data_intg_parallel_function",
                 .entity = json::parse(R"({"functions":[{"name":"addtwo","display_name":"Stored","return_type":"long"}],
                                           "library_name":"libold","type":"functionlibrary"})"),
                 .attachments = {{.id = "a-old", .name = "libold.so"}}});
    Analysis("Created", kFound);
    Route("GET", std::string(kAssetsPath) + "/f-1", c.read);
    Outcome o = In({"update-function-lib", "-n", "flib", "-f", so});
    EXPECT_EQ(o.run.status, 1) << o.run.out;
    EXPECT_NE(o.run.err.find("Failed to read function library flib"), std::string::npos) << o.run.err;
    EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
    EXPECT_TRUE(Sent(o, "POST", kAnalysisPath).empty());
    EXPECT_TRUE(Sent(o, "PUT", "/f-1").empty());
    for (const auto& r : o.api) EXPECT_EQ(r.path.find("/attachments"), std::string::npos) << r.method << " " << r.path;
    ExpectNoTempFiles();
  }
}

}  // namespace
}  // namespace tessel::e2e
