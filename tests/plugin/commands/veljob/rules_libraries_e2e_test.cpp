// Standardization rules and XML schema libraries on the real program against the local
// platform: the rule tree's listings and lookups, the rule commands' requests, the library
// lookups by folder and name, the list layouts, the gets in each output form, the deletes, and
// the file upload and download with what a cut download leaves.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/zip/archive.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

// Prefix of the rule tree and of the create, copy, get and delete requests. The zip downloads of
// the export tests live under "/data_intg/v3/rules" instead, so a filter on this prefix does not
// see them.
constexpr const char* kRules = "/data_intg/v3/tidewell/rules";
constexpr const char* kLibraries = "/data_intg/v3/schema_libraries";
// The empty line and status line that end most successful output. delete-library prints two spaces
// before the 0, so its expectations spell the line out instead of using this constant.
const std::string kStatus = "\nStatus code = 0\n";

// Rules outside the two folders, in both, below a nested folder, and a rule whose own children
// are not walked.
constexpr const char* kTree = R"({"label":"root","type":"folder","children":[
  {"label":"Other Standardization Rules","type":"folder","location":"","children":[
    {"label":"USNAME","type":"rule","id":"o-1","location":"Other Standardization Rules/USA","files":[{"name":"a"}]}]},
  {"label":"Customized Standardization Rules","type":"folder","children":[
    {"label":"Mine","type":"rule","id":"c-1","location":"Customized Standardization Rules/","description":"d",
     "files":[{"name":"a","size":3},{"name":"b"}]},
    {"label":"Addr","type":"folder","children":[
      {"label":"Street","type":"rule","id":"c-2","location":"Customized Standardization Rules/Addr",
       "children":[{"label":"Hidden","type":"rule","id":"h","location":"Nowhere"}]}]}]},
  {"label":"Regions","type":"folder","children":[
    {"label":"Peru","type":"rule","id":"r-1","location":"Regions/South America/Peru"}]}]})";

// Four libraries: one in folder f, one of the same name without folder, one in folder a, one
// whose own name holds two "/".
std::string Library(const std::string& id, const std::string& name, const std::string& folder,
                    const std::string& modified) {
  // Without a folder the member is left out altogether, not written as an empty string.
  // Library("L-x", "x", "", ...) starts with {"library_id":"own-L-x","name":"x".
  const std::string folder_member = folder.empty() ? "" : R"("folder":")" + folder + R"(",)";
  // The two ids differ on purpose: library_id is "own-" plus the id, metadata.asset_id is the id
  // itself. The expected listings and request paths can therefore tell which of the two the
  // program used. The arguments are pasted into the JSON without escaping, so they must hold no
  // quote or backslash.
  return "{" + folder_member + R"("library_id":"own-)" + id + R"(","name":")" + name + R"(","metadata":{"asset_id":")" +
         id + R"(","name":")" + name +
         R"(","create_time":"2026-01-01T00:00:00Z","usage":{"access_count":1,"last_access_time":"2026-01-01T00:00:00Z",)"
         R"("last_accessor_id":"u","last_modification_time":")" +
         modified + R"(","last_modifier_id":"u"}}})";
}
// The listed order is f/x, x, a/c, a/b/c. By name it is a/b/c, a/c, f/x, x, and by time, newest
// first, x, a/b/c, f/x, a/c. All three differ, so a layout that forgets to sort, or sorts by the
// wrong key, fails its test. Changing a date or the order here changes the expectations of
// LibrariesListed.
const std::string kLibraryList = R"({"total":4,"libraries":[)" + Library("L-fx", "x", "f", "2026-03-01T00:00:00Z") +
                                 "," + Library("L-x", "x", "", "2026-05-01T00:00:00Z") + "," +
                                 Library("L-ac", "c", "a", "2026-02-01T00:00:00Z") + "," +
                                 Library("L-abc", "a/b/c", "", "2026-04-01T00:00:00Z") + "]}";

// SetUp registers the answers shared by the tests. A test that needs another answer registers the
// same method and path again, and the later registration is the one its expectations rely on.
class VelJobRulesLibraries : public VelJobWorkspace {
 protected:
  // The base class is set up before the project and the routes are added. The project has to be
  // p-1, because In passes that id with each command.
  void SetUp() override {
    VelJobWorkspace::SetUp();
    AddProject("p-1", "Churn");
    Platform().AddRoute("GET", kRules, {Answer::Json(200, kTree)});
    Platform().AddRoute("GET", kLibraries, {Answer::Json(200, kLibraryList)});
    // Any id gets an answer, whether or not kLibraryList holds it, which is why ids such as
    // L-given and L-1 can be fetched. The name "x<y" is there for the escaping checks, and it
    // differs from the listed names, so output built from the answer can be told from output built
    // from the listing.
    Platform().AddHandler("GET", std::string(kLibraries) + "/{id}", [](const fake::RecordedRequest& r) {
      return Answer::Json(200, Library(r.path_params.at("id"), "x<y", "f", "2026-03-01T00:00:00Z"));
    });
  }
  static Outcome In(std::vector<std::string> args, Env env = {}) {
    // The project flag goes right behind the command name: {"list-rules", "--custom-only"} becomes
    // {"list-rules", "-P", "p-1", "--custom-only"}. The vector must hold at least the command,
    // since begin() + 1 is not valid on an empty one.
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args, env);
  }
  // Method and target of the requests under a prefix.
  static std::vector<std::string> To(const Outcome& o, const std::string& prefix) {
    // The prefix is compared with the path, while the text collected is the target with its query.
    // Requests stay in the order they were recorded, and most callers compare the whole vector, so
    // an extra or reordered request under the prefix fails the test.
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.path.starts_with(prefix)) t.push_back(r.method + " " + r.target);
    return t;
  }
  static std::string Fresh(const std::string& name) {
    // Removes what stands at that name, directories included, and creates nothing. Callers rely on
    // both: a target's later existence proves that the program made it, and a path below a fresh
    // name has no parent directory, which gives the unwritable cases.
    const std::string path = Home() + "/" + name;
    std::filesystem::remove_all(path);
    return path;
  }
};

// ---- rules ----

TEST_F(VelJobRulesLibraries, RuleTreeListed) {
  Outcome all = In({"list-rules"});
  ASSERT_EQ(all.run.status, 0) << all.run.err;
  // Rules are grouped by their own location member, not by their place in the tree: Peru sits
  // directly in Regions but is listed under Regions/South America/Peru. Groups outside the two
  // known folders come first, then the customized and then the other ones, although the tree has
  // them the other way round. A rule without a files member counts 0 files, and Hidden is missing
  // from the total of 4.
  EXPECT_EQ(all.run.out,
            "...\n"
            "-------------\n Regions/South America/Peru \n------------\n"
            "  Peru,\tRegions/South America/Peru, \tFiles: 0\n"
            "-------------\n Customized Standardization Rules/ \n------------\n"
            "  Mine,\tCustomized Standardization Rules/, \tFiles: 2\n"
            "-------------\n Customized Standardization Rules/Addr \n------------\n"
            "  Street,\tCustomized Standardization Rules/Addr, \tFiles: 0\n"
            "-------------\n Other Standardization Rules/USA \n------------\n"
            "  USNAME,\tOther Standardization Rules/USA, \tFiles: 1\n"
            "\nTotal: 4 rules\n" +
                kStatus);
  // One read of the tree is enough for the whole listing; the folders are not fetched one by one.
  EXPECT_EQ(To(all, kRules), std::vector<std::string>{std::string("GET ") + kRules + "?project_id=p-1"});

  // The custom form prints a line for the location and then one line per rule as location, dash,
  // label. Peru and USNAME drop out because they lie outside the customized folder, and there is
  // no total.
  Outcome custom = In({"list-rules", "--custom-only"});
  ASSERT_EQ(custom.run.status, 0) << custom.run.err;
  EXPECT_EQ(custom.run.out,
            "...\nCustomized Standardization Rules/\n"
            "Customized Standardization Rules/  -  Mine\n"
            "Customized Standardization Rules/Addr\n"
            "Customized Standardization Rules/Addr  -  Street\n" +
                kStatus);
}

// A failed listing ends both forms with status 1; the custom form keeps the error's line. An
// answer other than 200 lists nothing.
TEST_F(VelJobRulesLibraries, RuleListingFailures) {
  struct Case {
    std::string name;
    Answer answer;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Status 500 and status 202 part ways here. The first is an error and ends with exit status 1
  // and no status line; the second counts as an empty result, so the command still ends with 0
  // even though the body holds the full tree.
  const Case cases[] = {
      {"failed tree", Answer::Json(500, R"({"errors":[{"message":"tree broke"}]})"), {"list-rules"}, 1, "...\n"},
      {"failed custom tree",
       Answer::Json(500, R"({"errors":[{"message":"tree broke"}]})"),
       {"list-rules", "--custom-only"},
       1,
       "...\ntree broke\n"},
      {"answered 202", Answer::Json(202, kTree), {"list-rules"}, 0, "...\n\nTotal: 0 rules\n" + kStatus},
      {"custom answered 202", Answer::Json(202, kTree), {"list-rules", "--custom-only"}, 0, "...\n" + kStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer from SetUp, and the one of the previous case, for the same route.
    Platform().AddRoute("GET", kRules, {c.answer});
    Outcome o = In(c.args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    if (c.status != 0) { EXPECT_NE(o.run.err.find("FAILED\nFailed to list rules:\n"), std::string::npos) << o.run.err; }
  }
}

TEST_F(VelJobRulesLibraries, RuleRequests) {
  // The name placeholder takes one path segment, so a label with "/" reaches these routes only
  // when it is sent encoded as %2F.
  Platform().AddRoute("POST", std::string(kRules) + "/{name}", {Answer::Json(200, R"({"id":"new-1","label":"n"})")});
  Platform().AddRoute("POST", std::string(kRules) + "/{name}/copy",
                      {Answer::Json(200, R"({"id":"c-9","label":"n2","type":"rule","register":true})")});
  Platform().AddRoute("DELETE", std::string(kRules) + "/{name}", {Answer::Json(200, "")});
  const std::string base = std::string(kRules) + "/";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string target, out;
    // Empty means that the write is the only request expected under the rules path. The default
    // lets the cases without a read leave the member out.
    std::string read = "";  // a read of the rules before the write
  };
  // In the targets the query keys stand in alphabetical order, a space is "+" and "/" is %2F.
  // create-rule puts the customized folder before a location unless the text already begins with
  // it; the check is on the plain text, so "RulesX" passes unchanged. copy-rule sends its
  // destination as given, Addr staying Addr. create-rule sends an empty description, while
  // copy-rule leaves out new_name and to_location when they are not given.
  const Case cases[] = {
      {"created at the folder",
       {"create-rule", "--name", "n"},
       "POST " + base + "n?description=&location=Customized+Standardization+Rules&project_id=p-1",
       "...\nnew-1\n" + kStatus},
      {"created below the folder",
       {"create-rule", "--name", "n", "--location", "Addr", "--description", "about"},
       "POST " + base + "n?description=about&location=Customized+Standardization+Rules%2FAddr&project_id=p-1",
       "...\nnew-1\n" + kStatus},
      {"a location beginning with the folder goes as it is",
       {"create-rule", "--name", "n", "--location", "Customized Standardization RulesX"},
       "POST " + base + "n?description=&location=Customized+Standardization+RulesX&project_id=p-1",
       "...\nnew-1\n" + kStatus},
      {"a label holding / is one segment",
       {"delete-rule", "--name", "a/b", "--location", "L"},
       "DELETE " + base + "a%2Fb?location=L&project_id=p-1",
       "...\n" + kStatus,
       // The location is read first: a name of two rules there is refused before the delete.
       "GET " + std::string(kRules) + "?project_id=p-1"},
      {"copied without a destination",
       {"copy-rule", "--name", "n", "--location", "L"},
       "POST " + base + "n/copy?from_location=L&project_id=p-1",
       "...\n{\n    \"id\": \"c-9\",\n    \"label\": \"n2\",\n    \"register\": true,\n    \"type\": \"rule\"\n}\n" +
           kStatus},
      {"copied with a destination",
       {"copy-rule", "--name", "n", "--location", "L", "--dest", "n2", "--dest-location", "Addr"},
       "POST " + base + "n/copy?from_location=L&new_name=n2&project_id=p-1&to_location=Addr",
       "...\n{\n    \"id\": \"c-9\",\n    \"label\": \"n2\",\n    \"register\": true,\n    \"type\": \"rule\"\n}\n" +
           kStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = In(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    std::vector<std::string> sent{c.target};
    // The read goes in front because the order of the two requests is part of the check.
    if (!c.read.empty()) sent.insert(sent.begin(), c.read);
    EXPECT_EQ(To(o, kRules), sent);
  }
}

TEST_F(VelJobRulesLibraries, RuleGetInEachForm) {
  // The file entry carries a member "extra" that the expected text lacks, so passing the
  // platform's answer straight through would fail. The members are also answered in another order
  // than the sorted one that is printed.
  Platform().AddRoute("GET", std::string(kRules) + "/{name}",
                      {Answer::Json(200, R"({"label":"Mine","files":[{"name":"a","size":3,"extra":1}],"id":"c-1"})")});
  // No newline at the end: the printed forms add one after the JSON, and the file form writes
  // exactly this text.
  const std::string json =
      "{\n    \"files\": [\n        {\n            \"name\": \"a\",\n            \"size\": 3\n"
      "        }\n    ],\n    \"id\": \"c-1\",\n    \"label\": \"Mine\"\n}";
  for (const std::string format : {"json", "table"}) {
    SCOPED_TRACE(format);
    const std::string confirm = format == "json" ? "" : "...\n";
    Outcome o =
        In({"get-rule", "--name", "Mine", "--location", "Customized Standardization Rules/", "--output", format});
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // "json" keeps the "..." line back.
    EXPECT_EQ(o.run.out, confirm + json + "\n" + kStatus);
    // A single request: get-rule asks for the rule by name and location without reading the tree
    // first, unlike delete-rule.
    EXPECT_EQ(To(o, kRules),
              std::vector<std::string>{std::string("GET ") + kRules +
                                       "/Mine?location=Customized+Standardization+Rules%2F&project_id=p-1"});
  }
  const std::string file = Fresh("rule.json");
  Outcome written = In({"get-rule", "--name", "Mine", "--location", "L", "--output", "file", "--file-name", file});
  ASSERT_EQ(written.run.status, 0) << written.run.err;
  EXPECT_EQ(written.run.out, "...\n" + kStatus);
  EXPECT_EQ(ReadText(file), json);
  // A write that cannot be made is a failure.
  Outcome unwritable = In({"get-rule", "--name", "Mine", "--location", "L", "--output", "file", "--file-name",
                           Fresh("no-dir") + "/rule.json"});
  // The parent directory does not exist, since Fresh removed it and nothing made it again. The
  // platform's answer was good, so the exit status comes from the write alone.
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get Rule:\n"), std::string::npos) << unwritable.run.err;
  // The core's --output-file takes what the core prints; the rule and the status line stay on
  // standard output.
  const std::string out = Fresh("rule.out");
  // With no --output given the command behaves as in the table form, so there is a "..." line to
  // be captured.
  Outcome captured = In({"get-rule", "--name", "Mine", "--location", "L", "--output-file", out});
  ASSERT_EQ(captured.run.status, 0) << captured.run.err;
  EXPECT_EQ(ReadText(out), "...\n");
  EXPECT_EQ(captured.run.out, json + "\n" + kStatus);
  // The other rule commands have no --output-file.
  Outcome refused = In({"delete-rule", "--name", "Mine", "--location", "L", "--output-file", out});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_NE(refused.run.err.find("unknown flag: --output-file"), std::string::npos) << refused.run.err;
}

// ---- XML schema libraries ----

TEST_F(VelJobRulesLibraries, LibrariesListed) {
  const std::string total = "\nTotal: 4 libraries\n" + kStatus;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  // A library with a folder is shown as folder/name, so "a/c" is c in folder a while "a/b/c" is
  // one whole name. The plain layout has no header; --sort, --with-id and --sort-by-time add one.
  // Each column but the last is padded to its widest text: "XML Library Name" has 16 characters,
  // so "f/x" gets 13 spaces. Times are printed with milliseconds, 00:00:00Z becoming
  // 00:00:00.000Z.
  const Case cases[] = {
      {"plain", {"list-libraries"}, "...\nf/x\nx\na/c\na/b/c\n" + total},
      {"sorted by the name after the folder",
       {"list-libraries", "--sort"},
       "...\nXML Library Name\n----------------\na/b/c\na/c\nf/x\nx\n" + total},
      {"with ids",
       {"list-libraries", "--with-id"},
       "...\nXML Library Name|XML Library ID\n----------------|--------------\n"
       "f/x             |L-fx\nx               |L-x\na/c             |L-ac\na/b/c           |L-abc\n" +
           total},
      {"newest first",
       {"list-libraries", "--sort-by-time", "--with-id"},
       "...\nXML Library Name|XML Library ID|Updated At\n----------------|--------------|----------\n"
       "x               |L-x           |2026-05-01T00:00:00.000Z\n"
       "a/b/c           |L-abc         |2026-04-01T00:00:00.000Z\n"
       "f/x             |L-fx          |2026-03-01T00:00:00.000Z\n"
       "a/c             |L-ac          |2026-02-01T00:00:00.000Z\n" +
           total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = In(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
    // The request is the same for each layout, so sorting and column choice happen in the program
    // and not through query parameters.
    EXPECT_EQ(To(o, kLibraries), std::vector<std::string>{std::string("GET ") + kLibraries + "?project_id=p-1"});
  }
  // As with the rules, an answer of 202 is no error but lists nothing, even with four libraries in
  // its body.
  Platform().AddRoute("GET", kLibraries, {Answer::Json(202, kLibraryList)});
  Outcome none = In({"list-libraries"});
  ASSERT_EQ(none.run.status, 0) << none.run.err;
  EXPECT_EQ(none.run.out, "...\n\nTotal: 0 libraries\n" + kStatus);
}

// The lookup by folder and name, seen through the library each get reads.
TEST_F(VelJobRulesLibraries, LibraryLookups) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string id;  // empty: not found
  };
  // A name with one "/" is split into folder and name, one with two is taken whole. A bare name
  // matches a library without folder and nothing else: "x" finds L-x although f/x has the same
  // name, and "c" finds nothing because c lies in folder a.
  const Case cases[] = {
      {"bare name without folder", {"--name", "x"}, "L-x"},
      {"folder/name", {"--name", "f/x"}, "L-fx"},
      {"name and folder", {"--name", "x", "--folder", "f"}, "L-fx"},
      {"Nil is no folder", {"--name", "x", "--folder", "Nil"}, "L-x"},
      {"two slashes: one whole name", {"--name", "a/b/c"}, "L-abc"},
      {"a/c splits", {"--name", "a/c"}, "L-ac"},
      {"a name in a folder needs it", {"--name", "c"}, ""},
      {"the id as given", {"--id", "L-given"}, "L-given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"get-library", "--output", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    std::vector<std::string> sent = To(o, kLibraries);
    // The expected text names the library c, so it fits the one case without an id. A second case
    // that finds nothing would need its own text.
    if (c.id.empty()) {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.err,
                "FAILED\nError running veljob: Finding XML Library, Name, Folder provided may not match criteria:\n"
                "Failed to find the XML Library c\n\n");
      continue;
    }
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // back() on an empty vector is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(sent.empty());
    // The last request shows which library was chosen. Reads made before it to find the library
    // are left unchecked.
    EXPECT_EQ(sent.back(), std::string("GET ") + kLibraries + "/" + c.id + "?project_id=p-1");
  }
}

TEST_F(VelJobRulesLibraries, LibraryGetInEachForm) {
  // L-1 is not in the library listing, so an id given directly does not have to be found there.
  Outcome bare = In({"get-library", "--id", "L-1", "--output", "json"});
  ASSERT_EQ(bare.run.status, 0) << bare.run.err;
  // No status line in the JSON forms; < > & escaped; the metadata only when asked.
  EXPECT_EQ(bare.run.out,
            "{\n    \"folder\": \"f\",\n    \"library_id\": \"own-L-1\",\n    \"name\": \"x\\u003cy\"\n}\n");
  Outcome full = In({"get-library", "--id", "L-1", "--output", "json", "--with-metadata"});
  ASSERT_EQ(full.run.status, 0) << full.run.err;
  // The metadata holds the plain id L-1, whereas the library_id next to it is own-L-1.
  EXPECT_NE(full.run.out.find("\"metadata\": {\n        \"asset_id\": \"L-1\""), std::string::npos) << full.run.out;
  EXPECT_NE(full.run.out.find("\"create_time\": \"2026-01-01T00:00:00.000Z\""), std::string::npos) << full.run.out;

  // Called for its removal alone; the path is not needed. create_directory then starts from
  // nothing, and no x.json of an earlier run can satisfy the check below.
  Fresh("f");
  std::filesystem::create_directory(Home() + "/f");
  // With an empty file name the file is called after the library, here f/x plus ".json", which
  // puts it in the directory f made above. The answer's own name is "x<y", so the file name does
  // not come from the fetched body.
  Outcome file = In({"get-library", "--name", "f/x", "--output", "file", "--file-name", ""});
  ASSERT_EQ(file.run.status, 0) << file.run.err;
  EXPECT_EQ(file.run.out, "...\n");
  EXPECT_EQ(ReadText(Home() + "/f/x.json"),
            "{\n    \"folder\": \"f\",\n    \"library_id\": \"own-L-fx\",\n    \"name\": \"x\\u003cy\"\n}");
  Outcome unwritable = In({"get-library", "--id", "L-1", "--output", "file", "--file-name", Fresh("none") + "/a.json"});
  EXPECT_EQ(unwritable.run.status, 1);
  EXPECT_NE(unwritable.run.err.find("FAILED\nFailed to get XML Library:\n"), std::string::npos) << unwritable.run.err;

  // The table is checked loosely, by its status line and the id in it, so its layout can change
  // without breaking this test.
  Outcome table = In({"get-library", "--id", "L-1"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_TRUE(table.run.out.ends_with(kStatus)) << table.run.out;
  EXPECT_NE(table.run.out.find("own-L-1"), std::string::npos) << table.run.out;
}

TEST_F(VelJobRulesLibraries, LibraryCreated) {
  // The answer holds both own-L-new and L-new; the command is expected to print the second, the
  // asset_id in the metadata.
  Platform().AddRoute("POST", kLibraries, {Answer::Json(200, Library("L-new", "n", "", "2026-01-01T00:00:00Z"))});
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // A description or folder that was not given is still sent, as an empty parameter. All values
  // travel in the query of the POST.
  const Case cases[] = {
      {{"create-library", "--name", "n"}, "?description=&folder=&name=n&project_id=p-1"},
      {{"create-library", "--name", "n", "--folder", "f", "--description", "d"},
       "?description=d&folder=f&name=n&project_id=p-1"},
  };
  for (const Case& c : cases) {
    Outcome o = In(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\nL-new\n" + kStatus);
    EXPECT_EQ(To(o, kLibraries), std::vector<std::string>{std::string("POST ") + kLibraries + c.target});
  }
  Outcome refused = In({"create-library", "--name", "n", "--folder", "a\\b"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_EQ(refused.run.err,
            "FAILED\nError creating XML Library:\nInvalid Folder name, must not contain '/': a\\b\n\n");
  // The folder is checked before anything is sent, so a refused name leaves no library behind.
  EXPECT_TRUE(To(refused, kLibraries).empty());
}

TEST_F(VelJobRulesLibraries, LibrariesDeleted) {
  listing_->AddAsset({.scope = "project_id=p-1", .id = "L-x", .name = "x", .type = "vel_xml_schema_library"});
  // An asset of the same project but of another type. It makes the --id J-1 case below about the
  // type and not about an unknown id.
  listing_->AddAsset({.scope = "project_id=p-1", .id = "J-1", .name = "j", .type = "vel_java_library"});
  Platform().AddRoute("DELETE", std::string(kLibraries) + "/{id}", {Answer::Json(204, "")});
  // The folder belongs to the name and not to the id. The command therefore deletes two libraries,
  // first L-x by its id and then x in folder f, which is L-fx.
  Outcome ok = In({"delete-library", "--id", "L-x", "--name", "x", "--folder", "f"});
  ASSERT_EQ(ok.run.status, 0) << ok.run.err;
  EXPECT_EQ(ok.run.out, "...\nDeleted XML Library ID:  L-x\nDeleted XML Library:  f/x\n\nStatus code =  0\n");
  // The lookups also read under the library path, so the deletes are picked out before the lists
  // are compared.
  std::vector<std::string> deletes;
  for (const std::string& t : To(ok, kLibraries))
    if (t.starts_with("DELETE")) deletes.push_back(t);
  EXPECT_EQ(deletes, (std::vector<std::string>{std::string("DELETE ") + kLibraries + "/L-x?project_id=p-1",
                                               std::string("DELETE ") + kLibraries + "/L-fx?project_id=p-1"}));

  // A wrong id and a missing name fail their items; the others still go.
  Outcome bad = In({"delete-library", "--id", "J-1", "--name", "a/c", "--name", "zz"});
  // One failed item is enough for exit status 1 and for leaving out the status line, yet a/c
  // between the two failures is still deleted.
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_EQ(bad.run.out,
            "...\nFailed to find XML Library:  J-1\nDeleted XML Library:  a/c\nFailed to find XML Library:  zz\n");

  // Nothing to delete is not a failure. The notice comes ahead of the "..." line.
  Outcome nothing = In({"delete-library"});
  ASSERT_EQ(nothing.run.status, 0) << nothing.run.err;
  EXPECT_EQ(nothing.run.out, "No XML Libraries specified to delete\n...\n\nStatus code =  0\n");
}

// A name that leaves nothing once "folder/" is split off, or a folder that holds no library of
// that name, selects no library: each command fails after the listing and writes nothing (the
// first library listed used to be deleted, replaced or exported).
TEST_F(VelJobRulesLibraries, NamesThatSelectNoLibrary) {
  // Writes to any path are answered with success. An exit status of 1 must then come from the
  // selection and cannot come from a write that the platform turned down.
  Platform().AddRoute("DELETE", "/*", {Answer::Json(204, "")});
  Platform().AddRoute("PUT", "/*", {Answer::Json(200, "{}")});
  Platform().AddRoute("POST", "/*", {Answer::Json(200, "{}")});
  const std::string zip = Fresh("none.zip");
  // Each of these six commands is run with each of the five selections below, 30 runs in all. A
  // new command that selects a library by name can be covered by adding a line here.
  const std::vector<std::string> commands[] = {
      {"delete-library"},
      {"get-library", "--output", "json"},
      {"upload-library-file", "--file-name", WriteFile("up.xsd", "<xsd/>")},
      {"delete-library-file", "--file-name", "a.xsd"},
      {"download-library-file", "--file-name", "a.xsd"},
      {"export-library", "--file-name", zip},
  };
  // "/" leaves both folder and name empty, and "f/" leaves an empty name in a folder that does
  // exist. In the last two the name x exists, but not in the folder given: nosuch is not there and
  // a holds just c.
  const std::vector<std::string> selections[] = {
      {"--name", "/"}, {"--name", "f/"}, {"--name", "f/", "--folder", "f"}, {"--folder", "nosuch", "--name", "x"},
      {"--folder", "a", "--name", "x"},
  };
  for (const auto& command : commands) {
    for (const auto& selection : selections) {
      std::vector<std::string> args = command;
      args.insert(args.end(), selection.begin(), selection.end());
      SCOPED_TRACE(What(args));
      Outcome o = In(args);
      EXPECT_EQ(o.run.status, 1) << o.run.out;
      for (const auto& r : o.api) EXPECT_EQ(r.method, "GET") << r.target;
      // Concerns export-library, the one command given this path; for the others it holds
      // trivially.
      EXPECT_FALSE(std::filesystem::exists(zip));
    }
  }
  // The report repeats the name as typed, with its trailing "/", and not the parts it was split
  // into.
  Outcome o = In({"delete-library", "--name", "f/"});
  EXPECT_EQ(o.run.out, "...\nFailed to find XML Library:  f/\n");
}

TEST_F(VelJobRulesLibraries, LibraryFiles) {
  // The library that the name f/x resolves to in kLibraryList. The routes below are fixed to its
  // id, so a command that picked another library would miss them.
  const std::string library = std::string(kLibraries) + "/L-fx";
  Platform().AddRoute("PUT", library, {Answer::Json(200, R"({"library_id":"L-fx","total_attachment":1})")});
  Platform().AddRoute("GET", library + "/file", {Answer::Text(200, "<xsd/>")});
  Platform().AddRoute("DELETE", library + "/file", {Answer::Json(200, "")});
  std::filesystem::create_directories(Home() + "/dir");
  const std::string local = WriteFile("dir/a.xsd", "<schema/>");

  Outcome up = In({"upload-library-file", "--name", "f/x", "--file-name", local});
  ASSERT_EQ(up.run.status, 0) << up.run.err;
  EXPECT_EQ(up.run.out, "...\n{\n    \"library_id\": \"L-fx\",\n    \"total_attachment\": 1\n}\n" + kStatus);
  // Guards the back() on the next line. The reference taken there points into up.api and stays
  // valid because up lives to the end of the test.
  ASSERT_FALSE(up.api.empty());
  const fake::RecordedRequest& put = up.api.back();
  EXPECT_EQ(put.method, "PUT");
  // The path goes to the platform as typed, directory part included, and the file's bytes are the
  // whole body, not wrapped in a form.
  EXPECT_EQ(put.QueryParam("file_name"), std::optional<std::string>(local));
  EXPECT_EQ(put.body, "<schema/>");
  EXPECT_EQ(put.header("Content-Type"), std::optional<std::string>("application/octet-stream"));

  // Clears the local name, so the file read below was written by this download.
  Fresh("a.xsd");
  // The given name serves twice: all of "dir/a.xsd" goes into the query as the file to fetch,
  // while the local file takes just its last element and lands as a.xsd in the home directory.
  Outcome down = In({"download-library-file", "--name", "f/x", "--file-name", "dir/a.xsd"});
  ASSERT_EQ(down.run.status, 0) << down.run.err;
  EXPECT_EQ(down.run.out, "...\n" + kStatus);
  EXPECT_EQ(ReadText(Home() + "/a.xsd"), "<xsd/>");
  EXPECT_EQ(To(down, kLibraries).back(), "GET " + library + "/file?file_name=dir%2Fa.xsd&project_id=p-1");

  // A body cut short leaves the earlier file as it was; a name without a last element is refused.
  Answer cut = Answer::Text(200, std::string(64 * 1024, 'z'));
  cut.close_mid_body = true;
  // From here on the file route gives the cut body; the complete "<xsd/>" answer no longer
  // applies.
  Platform().AddRoute("GET", library + "/file", {cut});
  Outcome broken = In({"download-library-file", "--name", "f/x", "--file-name", "a.xsd"});
  EXPECT_EQ(broken.run.status, 1);
  EXPECT_EQ(ReadText(Home() + "/a.xsd"), "<xsd/>");
  // Nor does one leave a file, or a part of one, where there was none.
  Fresh("b.xsd");
  Outcome fresh_cut = In({"download-library-file", "--name", "f/x", "--file-name", "b.xsd"});
  EXPECT_EQ(fresh_cut.run.status, 1);
  EXPECT_FALSE(std::filesystem::exists(Home() + "/b.xsd"));
  // Looks for b.xsd anywhere in the names, so a temporary file named after the target, with
  // something added before or after, is caught as well.
  for (const auto& entry : std::filesystem::directory_iterator(Home()))
    EXPECT_EQ(entry.path().filename().string().find("b.xsd"), std::string::npos) << entry.path();
  // The last elements are empty, ".." and ".", none of which can name a local file. The refusal
  // comes before the library is even looked up, so no request under the library path is expected.
  for (const std::string name : {"dir/", "dir/..", "."}) {
    SCOPED_TRACE(name);
    Outcome refused = In({"download-library-file", "--name", "f/x", "--file-name", name});
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_TRUE(To(refused, kLibraries).empty());
  }

  // The list goes out as one DELETE with the comma encoded as %2C, not as one request per file.
  // Because the id is given, no listing is read first.
  Outcome removed = In({"delete-library-file", "--id", "L-fx", "--file-name", "a.xsd,b.xsd"});
  ASSERT_EQ(removed.run.status, 0) << removed.run.err;
  EXPECT_EQ(removed.run.out, "...\nID  L-fx\n" + kStatus);
  EXPECT_EQ(To(removed, kLibraries),
            std::vector<std::string>{"DELETE " + library + "/file?file_names=a.xsd%2Cb.xsd&project_id=p-1"});
}

// ---- exports ----

using Entries = std::vector<std::pair<std::string, std::string>>;

// The archive read back with the program's own reader: names in order and their bytes.
Entries ReadZip(const std::string& bytes) {
  Entries out;
  auto a = lib::zip::Archive::FromBuffer(bytes);
  // A failure is returned as an entry of its own. The comparison in the test then fails and prints
  // the reason, and the callers need no separate error handling.
  if (!a) return {{"unreadable", a.error().message()}};
  for (uint64_t i = 0; i < a->Count(); ++i) {
    auto e = a->At(i);
    auto s = a->Open(i);
    // Both the entry's description and its reader are needed: the first gives the name, the second
    // the bytes.
    if (!e || !s) return {{"unreadable entry", ""}};
    std::string got;
    char buf[4096];
    for (;;) {
      // Reads pieces of at most 4096 bytes until one comes back empty, so an entry larger than the
      // buffer is put together from several reads.
      auto n = (*s)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    out.emplace_back(e->name, std::move(got));
  }
  return out;
}

// The manifest's assets as "type name location" texts.
std::vector<std::string> ManifestAssets(const Entries& entries) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : entries) {
    if (name != "Velder-README.json") continue;
    // parse and at() throw on malformed JSON or a missing member, which ends the test as failed.
    // The location may be missing and becomes "-": the library a/b/c gives "vel_xml_schema_library
    // a/b/c -".
    const nlohmann::json manifest = nlohmann::json::parse(bytes);
    for (const auto& a : manifest.at("assets"))
      out.push_back(a.at("type").get<std::string>() + " " + a.at("name").get<std::string>() + " " +
                    a.value("location", std::string("-")));
  }
  return out;
}

// Customized rules for the exports: two plain ones, one whose label holds "/", one whose label
// would leave its folder once unpacked.
constexpr const char* kExportTree = R"({"label":"root","type":"folder","children":[
  {"label":"Customized Standardization Rules","type":"folder","children":[
    {"label":"Mine","type":"rule","id":"c-1","location":"Customized Standardization Rules/"},
    {"label":"Street","type":"rule","id":"c-2","location":"Customized Standardization Rules/Addr/"},
    {"label":"a/b","type":"rule","id":"c-3","location":"Customized Standardization Rules/"},
    {"label":"../../../evil","type":"rule","id":"c-4","location":"Customized Standardization Rules/"},
    {"label":"Cut","type":"rule","id":"c-5","location":"Customized Standardization Rules/"}]},
  {"label":"Other Standardization Rules","type":"folder","children":[
    {"label":"Mine","type":"rule","id":"o-1","location":"Other Standardization Rules/"}]}]})";

// Selection first, then the archive: exact names and patterns, what is left out and counted,
// and the failures that leave no file.
TEST_F(VelJobRulesLibraries, RulesExported) {
  // Replaces kTree by the export tree, in which Mine exists in both folders and most locations end
  // in "/".
  Platform().AddRoute("GET", kRules, {Answer::Json(200, kExportTree)});
  Platform().AddHandler("GET", "/data_intg/v3/rules/{label}/zip", [](const fake::RecordedRequest& r) {
    // The label arrives still encoded, which is why the entry for a/b is expected to hold "zip of
    // a%2Fb".
    const std::string label = r.path_params.at("label");
    if (label == "Street") return Answer::Json(500, R"({"errors":[{"message":"zip broke"}]})");
    if (label == "Cut") {
      // The whole length announced, the answer closed halfway through.
      Answer cut = Answer::Text(200, std::string(201000, 'c'));
      cut.close_mid_body = true;
      return cut;
    }
    return Answer::Text(200, "zip of " + label);
  });
  // The rule's location ends in "/", yet the entry path has a single "/" before Mine.zip.
  const std::string mine = "standardization_rule/Customized Standardization Rules/Mine.zip";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    Entries entries;                 // empty: no file
    std::vector<std::string> zips;   // the download targets asked for
    std::vector<std::string> manifest;
  };
  const std::string loc = "Customized Standardization Rules/";
  // A location given without its final "/" still matches, and the request carries the tree's
  // spelling with it. A pattern takes the customized Mine and not the one in the other folder. One
  // failed download gives exit status 1 but keeps the archive of the rest. The evil label would
  // give "standardization_rule/Customized Standardization Rules/../../../evil.zip", two levels
  // down and three up, so it is refused before any download.
  const Case cases[] = {
      {"exact name",
       {"--name", "Mine", "--location", "Customized Standardization Rules"},
       0,
       {{mine, "zip of Mine"}},
       {"/data_intg/v3/rules/Mine/zip?location=Customized+Standardization+Rules%2F&project_id=p-1"},
       {"standardization_rule Mine " + loc}},
      {"pattern, a failed download left out",
       {"--name", "^(Mine|Street)$"},
       1,
       {{mine, "zip of Mine"}},
       {"/data_intg/v3/rules/Mine/zip?location=Customized+Standardization+Rules%2F&project_id=p-1",
        "/data_intg/v3/rules/Street/zip?location=Customized+Standardization+Rules%2FAddr%2F&project_id=p-1"},
       {"standardization_rule Mine " + loc}},
      {"a label holding / is one segment",
       {"--name", "a/b", "--location", loc},
       0,
       {{"standardization_rule/Customized Standardization Rules/a/b.zip", "zip of a%2Fb"}},
       {"/data_intg/v3/rules/a%2Fb/zip?location=Customized+Standardization+Rules%2F&project_id=p-1"},
       {"standardization_rule a/b " + loc}},
      {"a download cut short leaves no entry",
       {"--name", "^(Mine|Cut)$"},
       1,
       {{mine, "zip of Mine"}},
       {"/data_intg/v3/rules/Mine/zip?location=Customized+Standardization+Rules%2F&project_id=p-1",
        "/data_intg/v3/rules/Cut/zip?location=Customized+Standardization+Rules%2F&project_id=p-1"},
       {"standardization_rule Mine " + loc}},
      {"a label leaving its folder refused", {"--name", "../../../evil", "--location", loc}, 1, {}, {}, {}},
      {"default location finds nothing", {"--name", "Mine"}, 1, {}, {}, {}},
      {"pattern matching nothing", {"--name", "^zz*$"}, 1, {}, {}, {}},
      {"pattern that does not compile", {"--name", "(Mine"}, 1, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a file left by the previous one cannot pass for this one's
    // archive.
    const std::string target = Fresh("rules.zip");
    std::vector<std::string> args{"export-rule", "--file-name", target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    std::vector<std::string> zips;
    for (const auto& r : o.api)
      if (r.path.ends_with("/zip")) zips.push_back(r.target);
    EXPECT_EQ(zips, c.zips);
    // Nothing exported: no archive of the manifest alone.
    const bool kept = !c.entries.empty();
    // Stops the test on a mismatch, since the checks below read the file.
    ASSERT_EQ(std::filesystem::exists(target), kept) << o.run.out << o.run.err;
    if (!kept) {
      EXPECT_EQ(o.run.out.find("Status code = 0"), std::string::npos);
      continue;
    }
    // Exactly read and write for the owner, with nothing for group and others. The mask drops bits
    // outside the ordinary permissions before comparing.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Entries got = ReadZip(ReadText(target));
    // Takes all but the last entry, which is the manifest. Nothing is subtracted when the list is
    // empty, because end() - 1 would then be invalid, and the check for emptiness comes after this
    // line.
    Entries assets(got.begin(), got.end() - (got.empty() ? 0 : 1));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().first, "Velder-README.json") << "the manifest comes last";
    EXPECT_EQ(assets, c.entries);
    EXPECT_EQ(ManifestAssets(got), c.manifest);
    // A partial export keeps its file but prints no status line, so the line has to be there
    // exactly when the exit status is 0.
    EXPECT_EQ(o.run.out.ends_with(kStatus), c.status == 0) << o.run.out;
  }
  // A failed pattern selection names its pattern; a failed lookup names the rule.
  Outcome none = In({"export-rule", "--file-name", Fresh("n.zip"), "--name", "^zz*$"});
  EXPECT_NE(none.run.err.find("FAILED\nFailed to match with ^zz*$:\nNothing to export"), std::string::npos)
      << none.run.err;
  // Without --location the lookup uses a location shown as rule-set, where the export tree has no
  // Mine. The notice about it goes to standard output, the failure itself to standard error.
  Outcome missing = In({"export-rule", "--file-name", Fresh("n.zip"), "--name", "Mine"});
  EXPECT_NE(missing.run.out.find("Returned no match for rule Mine at location rule-set\n"), std::string::npos);
  EXPECT_NE(missing.run.err.find("FAILED\nFailed to find the rule with name Mine:\n"), std::string::npos);
  // The listing fails: nothing is made.
  Platform().AddRoute("GET", kRules, {Answer::Json(500, R"({"errors":[{"message":"tree broke"}]})")});
  const std::string target = Fresh("broken.zip");
  Outcome broken = In({"export-rule", "--file-name", target, "--name", "M*"});
  EXPECT_EQ(broken.run.status, 1);
  EXPECT_NE(broken.run.err.find("FAILED\nError fetching Rules:\n"), std::string::npos) << broken.run.err;
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(VelJobRulesLibraries, LibrariesExported) {
  // The download is addressed by the library's name with the folder as a query parameter, not by
  // its id as in the other library requests.
  const std::string lib_zip = std::string(kLibraries) + "/{name}/zip";
  Platform().AddHandler("GET", lib_zip, [](const fake::RecordedRequest& r) {
    const std::string name = r.path_params.at("name");
    if (name == "c") return Answer::Json(500, R"({"errors":[{"message":"zip broke"}]})");
    return Answer::Text(200, "lib " + name);
  });
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    Entries entries;  // empty: no file
    std::vector<std::string> zips;
    std::vector<std::string> manifest;
  };
  // The pattern is matched against folder/name, so "^a/" takes a/c and also the library whose
  // whole name is a/b/c. The download of the latter asks for b/c in folder a, split at the first
  // "/", while the entry and the manifest keep the whole name and no location. For a library with
  // a folder the entry is named without it: f/x becomes x.zip.
  const Case cases[] = {
      {"folder/name",
       {"--name", "f/x"},
       0,
       {{"vel_xml_schema_library/x.zip", "lib x"}},
       {"/data_intg/v3/schema_libraries/x/zip?folder=f&project_id=p-1"},
       {"vel_xml_schema_library x f"}},
      {"name and folder flag",
       {"--name", "x", "--folder", "f"},
       0,
       {{"vel_xml_schema_library/x.zip", "lib x"}},
       {"/data_intg/v3/schema_libraries/x/zip?folder=f&project_id=p-1"},
       {"vel_xml_schema_library x f"}},
      {"pattern over folder/name, a failed download left out",
       {"--name", "^a/"},
       1,
       {{"vel_xml_schema_library/a/b/c.zip", "lib b%2Fc"}},
       {"/data_intg/v3/schema_libraries/b%2Fc/zip?folder=a&project_id=p-1",
        "/data_intg/v3/schema_libraries/c/zip?folder=a&project_id=p-1"},
       {"vel_xml_schema_library a/b/c -"}},
      {"no such library", {"--name", "f/zz"}, 1, {}, {}, {}},
      {"pattern matching nothing", {"--name", "^zz*"}, 1, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Fresh("libs.zip");
    std::vector<std::string> args{"export-library", "--file-name", target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    std::vector<std::string> zips;
    for (const auto& r : o.api)
      if (r.path.ends_with("/zip")) zips.push_back(r.target);
    // The listing has a/c before a/b/c. Sorting leaves the order of the downloads out of the
    // check, unlike in the rules test.
    std::sort(zips.begin(), zips.end());
    EXPECT_EQ(zips, c.zips);
    ASSERT_EQ(std::filesystem::exists(target), !c.entries.empty()) << o.run.out << o.run.err;
    // The cases without entries are done here: no file was made, so there is no archive to open.
    if (c.entries.empty()) continue;
    Entries got = ReadZip(ReadText(target));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().first, "Velder-README.json");
    EXPECT_EQ(Entries(got.begin(), got.end() - 1), c.entries);
    EXPECT_EQ(ManifestAssets(got), c.manifest);
    EXPECT_EQ(o.run.out.ends_with(kStatus), c.status == 0) << o.run.out;
  }
}

// An export whose every selected asset failed leaves the target as it was: no archive of the
// manifest alone is put in its place.
TEST_F(VelJobRulesLibraries, ExportOfNothingKeepsTheOldFile) {
  // The export tree is needed for the pattern below, which then selects exactly one rule, the
  // customized Mine.
  Platform().AddRoute("GET", kRules, {Answer::Json(200, kExportTree)});
  Platform().AddRoute("GET", "/data_intg/v3/rules/{label}/zip", {Answer::Json(404, R"({"errors":[{"message":"gone"}]})")});
  Platform().AddRoute("GET", std::string(kLibraries) + "/{name}/zip", {Answer::Json(404, R"({"errors":[{"message":"gone"}]})")});
  // One command selects by pattern and the other by exact name, so both ways of selecting reach
  // the same end. Each selects a single asset, hence the "1 of 1" in the failure text.
  const std::vector<std::string> commands[] = {{"export-rule", "--name", "^Mine$"},
                                               {"export-library", "--name", "f/x"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // The stream on the next line lives in a block of its own, so the old content is flushed and
    // closed before the program runs.
    const std::string target = Fresh("e.zip");
    { std::ofstream(target) << "OLD\n"; }
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--file-name", target});
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.ends_with(Failure("Error exporting", "1 of 1 selected assets could not be exported")))
        << o.run.err;
    EXPECT_EQ(ReadText(target), "OLD\n");
  }
}

// A close that fails (a file-size limit of the program's, as on a full disk) is a failure report
// and leaves nothing at the target, nor a temporary file.
TEST_F(VelJobRulesLibraries, LibraryExportCloseFails) {
  // The content must not compress below the file-size limit. With about 90 equally likely byte
  // values a byte carries some 6.5 bits, so 262144 of them need about 212000 bytes, well over the
  // limit of 131072. Repetitive text would shrink under it and the export would succeed.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 256 * 1024; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, and the fixed start value gives the same
    // content in each run.
    x = x * 1103515245u + 12345u;
    // Uses the upper bits, since the low bits of such a generator repeat quickly. The results run
    // from '!' to 'z': the first x is 3554416254, shifted it is 54236, the remainder by 90 is 56,
    // and '!' + 56 is 'Y'.
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  Platform().AddRoute("GET", std::string(kLibraries) + "/{name}/zip", {Answer::Text(200, noise)});
  // A directory for this test alone, so that finding it empty at the end also rules out a
  // temporary file beside the target.
  const std::string dir = Fresh("full");
  std::filesystem::create_directory(dir);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // Lowers the soft limit and leaves the hard one, so the old value can be put back without
  // special rights. The limit applies to the test process as well, which is why it is set just
  // around the run and restored before any check.
  small.rlim_cur = 128 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The pattern selects all four libraries, and each download gives the same content, so one of
  // them alone is already too large.
  Outcome o = In({"export-library", "--name", ".*", "--file-name", dir + "/out.zip"});
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\n"), std::string::npos) << o.run.err;
  EXPECT_EQ(o.run.out.find("Status code = 0"), std::string::npos) << o.run.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no archive and no temporary file";
}

}  // namespace
}  // namespace tessel::e2e
