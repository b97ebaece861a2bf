// Data sets, file sets and message handlers on the real program against the local platform:
// the twins' differences in one table, and the message-handler rules, listing, delete and
// default.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/generic_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

using nlohmann::json;
using AssetItem = fake::GenericAssetsStore::Item;

// Asset type of message handlers, used both to seed them in the store and to check the asset_type
// of a created one.
constexpr const char* kHandler = "data_intg_message_handler";

// Tests here seed assets with Add, replace single answers with Route, run the program, and then
// check the exit status, the printed text and the requests recorded in the Outcome.
class VelJobStoredData : public VelJobAssetWorkspace {
 protected:
  void SetUp() override {
    VelJobAssetWorkspace::SetUp();
  }
  // Puts the project flags straight after the command name, so {"list-datasets"} runs as
  // list-datasets -P p-1. The list must hold at least the command, since the insert position is
  // begin() + 1. Commands aimed at a space call VelJob directly instead.
  static Outcome In(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args);
  }
  // Filters on method and path prefix but returns the full target, so callers can compare the
  // query string as well. Order is that of the recorded requests, and an empty result means that
  // no such request was sent.
  static std::vector<std::string> To(const Outcome& o, const std::string& method, const std::string& prefix) {
    std::vector<std::string> t;
    for (const auto& r : o.api)
      if (r.method == method && r.path.starts_with(prefix)) t.push_back(r.target);
    return t;
  }
  // Needs the exact path, unlike To, and takes the first match. Without a match it returns an
  // empty text, which json::parse rejects by throwing, so a request that was never sent still
  // fails the calling test.
  static std::string BodyOf(const Outcome& o, const std::string& method, const std::string& path) {
    for (const auto& r : o.api)
      if (r.method == method && r.path == path) return r.decoded_body;
    return "";
  }
};

// Each twin in turn: the same commands, the other type and noun, and the Part's differences.
TEST_F(VelJobStoredData, TwinShapes) {
  // The two entities differ in k, so the text printed by a get shows which of the twins was read.
  Add({.id = "d-1", .name = "sales", .type = "data_intg_data_set", .entity = json{{"k", 1}}});
  Add({.id = "f-1", .name = "logs", .type = "data_intg_file_set", .entity = json{{"k", 2}}});
  struct Twin {
    const char* noun;   // "dataset"
    const char* shown;  // "DataSet"
    const char* mine;   // a name of this kind
    const char* mine_id;
    const char* other_id;  // an id of the other kind
    const char* get_failed;
    const char* entity;
  };
  const Twin twins[] = {
      {"dataset", "DataSet", "sales", "d-1", "f-1", "Error getting asset", "{\n    \"k\": 1\n}"},
      {"fileset", "FileSet", "logs", "f-1", "d-1", "Error getting FileSet", "{\n    \"k\": 2\n}"},
  };
  for (const Twin& t : twins) {
    SCOPED_TRACE(t.noun);
    // Copied into std::string because the expected texts are built with +, which cannot join two C
    // strings.
    const std::string noun = t.noun, shown = t.shown;
    Outcome list = In({"list-" + noun + "s"});
    ASSERT_EQ(list.run.status, 0) << list.run.err;
    // The store holds one asset of each type, so a total of 1 also shows that the other twin is
    // left out of the list.
    EXPECT_EQ(list.run.out, "...\n-------\n" + shown + "\n-------\n  " + t.mine + "\n\nTotal: 1 " + noun +
                                "s\n\nStatus code = 0\n");

    // The get ends with its status line in every form.
    Outcome get = In({"get-" + noun, "-n", t.mine, "--output", "json"});
    ASSERT_EQ(get.run.status, 0) << get.run.err;
    EXPECT_EQ(get.run.out, std::string(t.entity) + "\n\nStatus code = 0\n");
    Outcome missing = In({"get-" + noun, "-n", "nope"});
    EXPECT_EQ(missing.run.status, 1);
    EXPECT_NE(missing.run.err.find("FAILED\nError finding " + shown + " with name nope:\n"), std::string::npos)
        << missing.run.err;
    // Set only after the successful get above, which needs the real answer. The asset is then
    // asked for by id, so the 500 hits the read itself and not a search by name; this is where the
    // twins' messages differ.
    Route("GET", std::string(kAssetsPath) + "/" + t.mine_id, Answer::Json(500, R"({"errors":[{"message":"gone"}]})"));
    Outcome unread = In({"get-" + noun, "--id", t.mine_id, "--output", "json"});
    EXPECT_EQ(unread.run.status, 1);
    EXPECT_NE(unread.run.err.find(std::string("FAILED\n") + t.get_failed + ":\n"), std::string::npos)
        << unread.run.err;

    // Nothing named: no notice; an id of the other kind: reported, status 0.
    Outcome none = In({"delete-" + noun});
    EXPECT_EQ(none.run.status, 0) << none.run.err;
    EXPECT_EQ(none.run.out, "...\n\nStatus code =  0\n");
    // An id that cannot be found does not change the exit status, while a missing name further
    // down makes it 1. The DELETE check shows that the other twin's asset is not touched.
    Outcome other = In({"delete-" + noun, "--id", t.other_id});
    EXPECT_EQ(other.run.status, 0) << other.run.err;
    EXPECT_EQ(other.run.out, "...\nFailed to find " + shown + " ID:  " + t.other_id + "\n\nStatus code =  0\n");
    EXPECT_TRUE(To(other, "DELETE", kAssetsPath).empty());
    // Comes last in the round because it removes the asset that the earlier steps read. The
    // missing name is reported first although it is given second, the found one is still deleted,
    // and standard output then carries no status line.
    Outcome named = In({"delete-" + noun, "-n", t.mine, "-n", "nope"});
    EXPECT_EQ(named.run.status, 1);
    EXPECT_EQ(named.run.out,
              "...\nFailed to find " + shown + ":  nope\nDeleted " + shown + ":  " + t.mine + "\n");
  }
}

// The data-browse GET: its "{}" body and query; the answer re-indented as it came (member
// order and number texts kept), or as the sample table.
TEST_F(VelJobStoredData, DescribeAndView) {
  // The location and instance_id become the path and pxinstance_id of the browse query. The file
  // set below has no entity, so its query shows the other case: path stays present but empty, and
  // pxinstance_id is left out.
  Add({.id = "d-9", .name = "sales", .type = "data_intg_data_set",
       .entity = json{{"location", "dir/sales.ds"}, {"instance_id", "px-1"}}});
  Add({.scope = "space_id=s-1", .id = "f-9", .name = "logs", .type = "data_intg_file_set"});
  spaces_->Add("s-1", "Scoring");
  const std::string browse = "/data_intg/v3/flows_runtime/data_browse";
  // Chosen so that reading and rewriting the values would show: 1.50 could become 1.5, 1e3 could
  // become 1000.0, and sorted members would put a before z.
  Route("GET", browse, Answer::Json(200, R"({"z":1.50,"a":[1e3,{"c":"x"}]})"));
  const std::string indented = "{\n    \"z\": 1.50,\n    \"a\": [\n        1e3,\n        {\n            \"c\": \"x\"\n"
                               "        }\n    ]\n}\n";
  // The target is compared as a whole, so parameter order and escaping count: the slash in
  // dir/sales.ds is sent as %2F and the commas of the fetch list as %2C. A describe fetches
  // metadata only, a view also interaction_data and data.
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const Case cases[] = {
      {{"describe-dataset", "-P", "p-1", "-n", "sales"},
       browse + "?fetch=metadata&limit=10000&offset=1&path=dir%2Fsales.ds&project_id=p-1&pxinstance_id=px-1"},
      {{"describe-fileset", "-S", "s-1", "--id", "f-9"}, browse + "?fetch=metadata&limit=10000&offset=1&path=&space_id=s-1"},
      {{"view-dataset", "-P", "p-1", "-n", "sales", "--output", "json"},
       browse + "?fetch=interaction_data%2Cmetadata%2Cdata&limit=10000&offset=1&path=dir%2Fsales.ds&project_id=p-1"
                "&pxinstance_id=px-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = VelJob(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // json output has no "..." line
    EXPECT_EQ(o.run.out, (c.args[0] == "view-dataset" ? "" : "...\n") + indented + "\nStatus code = 0\n");
    const auto sent = To(o, "GET", browse);
    // Must stop the test when it fails, because the next line reads sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.target);
    // The local platform drops a GET's body before recording it, so the program's own dump of
    // the request shows it.
    std::string traced = VelJob(c.args, {{"VelJobHTTPTrace", "true"}}).run.out;
    std::erase(traced, '\r');
    EXPECT_NE(traced.find("Content-Length: 2\nAccept-Encoding: gzip\n\n{}\nHTTP/1.1 200"), std::string::npos) << traced;
  }
  Outcome refused = In({"describe-dataset", "-n", "sales", "--output", "json"});
  EXPECT_EQ(refused.run.status, 1) << "describe has no --output";

  // Quoted commas and doubled quotes stay in one cell; widths are per run of lines.
  Route("GET", browse,
        Answer::Json(200, json{{"fields", json::array({{{"name", "a"}}, {{"name", "bb"}}})},
                               {"data", json::array({json::array({R"(1,"x, y","say ""hi""")"}),
                                                     json::array({"22,3,extra"}), json::array({"4"}),
                                                     json::array({"5,6,z"}), json::array({7})})}}
                              .dump()));
  // Without --output the rows become a table. The row 1,"x, y","say ""hi""" gives the three cells
  // 1, x, y and say "hi". The second column is 5 wide down to the row of 22, because "x, y" has 4
  // characters plus a blank. The row "4" has no second cell and ends that run, so the 6 below it
  // gets a width of 2. The last row is a number, not text, and its 7 is not printed.
  Outcome table = In({"view-dataset", "-n", "sales"});
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  EXPECT_EQ(table.run.out,
            "...\na  |bb   |\n1  |x, y |say \"hi\" |\n22 |3    |extra    |\n4  |\n5  |6 |z |\n\n\nStatus code = 0\n");
  // Two failures with different messages: an answer of 200 that is not JSON fails while it is
  // read, and an answer of 500 fails as the call itself.
  Route("GET", browse, Answer::Json(200, "not json"));
  Outcome bad = In({"view-dataset", "-n", "sales"});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("FAILED\nFailed to read DataSet:\n"), std::string::npos) << bad.run.err;
  Route("GET", browse, Answer::Json(500, R"({"errors":[{"message":"no engine"}]})"));
  Outcome down = VelJob({"view-fileset", "-S", "s-1", "--id", "f-9"});
  EXPECT_EQ(down.run.status, 1);
  EXPECT_NE(down.run.err.find("FAILED\nError invoking view FileSet:\n"), std::string::npos) << down.run.err;
}

TEST_F(VelJobStoredData, DownloadAndUpload) {
  // The length is given because the bytes contain a zero: built from the literal alone, the string
  // would end after "PK\3\4" and hold 4 bytes instead of 11.
  const std::string bytes("PK\3\4\0\xff data", 11);
  Add({.id = "d-1", .name = "sales", .type = "data_intg_data_set", .export_bytes = bytes});
  const std::string file = Home() + "/sales.zip";
  Outcome o = In({"download-dataset", "-n", "sales", "-f", file});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
  EXPECT_EQ(ReadText(file), bytes);
  // A cut body leaves no file.
  Route("GET", std::string(kAssetsPath) + "/d-1/export",
        Answer{.status = 200, .body = std::string(100000, 'z'), .close_mid_body = true});
  // The answer starts with status 200, so the failure can only show while the body is read. The
  // new file name matters, since sales.zip already exists from the download above.
  Outcome cut = In({"download-dataset", "--id", "d-1", "-f", Home() + "/cut.zip"});
  EXPECT_EQ(cut.run.status, 1);
  EXPECT_NE(cut.run.err.find("FAILED\nError downloading:\n"), std::string::npos) << cut.run.err;
  EXPECT_FALSE(std::filesystem::exists(Home() + "/cut.zip"));

  // An existing name: the notice, then the import all the same.
  Route("PUT", kAssetsPath, Answer::Json(200, R"({"metadata":{"asset_id":"up-1"}})"));
  const std::string archive = WriteFile("in.zip", "PK\3\4");
  // The name matches the data set seeded at the top, which brings the notice. The printed up-1 is
  // the asset_id from the routed PUT answer.
  Outcome up = In({"upload-dataset", "-n", "sales", "-f", archive});
  ASSERT_EQ(up.run.status, 0) << up.run.err;
  EXPECT_EQ(up.run.out, "...\nAsset with the name already exists  sales\nup-1\n\nStatus code = 0\n");
  EXPECT_EQ(To(up, "PUT", kAssetsPath),
            (std::vector<std::string>{"/data_intg/v3/assets?asset_type=data_intg_data_set&project_id=p-1"}));
  // With no name given there is no notice, and the id line follows directly.
  Outcome fresh = In({"upload-fileset", "-f", archive});
  ASSERT_EQ(fresh.run.status, 0) << fresh.run.err;
  EXPECT_EQ(fresh.run.out, "...\nup-1\n\nStatus code = 0\n");
}

TEST_F(VelJobStoredData, TwinUsageLines) {
  struct Case {
    std::vector<std::string> args;
    std::string part;  // a piece of the help text
  };
  // The twins' help texts are not the same with the noun swapped: one list command writes spaceid,
  // the other space-id. Each piece is therefore checked on its own.
  const Case cases[] = {
      {{"list-datasets", "--help"}, "{space SPACE | spaceid SPACEID}"},
      {{"list-filesets", "--help"}, "{space SPACE | space-id SPACEID}"},
      {{"export-fileset", "--help"}, "Export existing FileSet(s) into zip file compatible with import-zip."},
      {{"delete-dataset", "--help"}, "Delete a DataSet from a given project."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = VelJob(c.args);
    EXPECT_NE(o.run.out.find(c.part), std::string::npos) << o.run.out;
  }
}

TEST_F(VelJobStoredData, CreateMessageHandler) {
  // The members x and y are extra: the entity expected below has neither of them, inside the rule
  // or beside the messages.
  const std::string rules_file = WriteFile(
      "rules.json", R"({"messages":[{"msgID":"IIS-1","action":"demote","description":"d","id":"7","x":1}],"y":2})");
  const std::string kFromFile = R"({"messages":[{"msgID":"IIS-1","action":"demote","description":"d","id":"7"}]})";
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string printed;  // between the id line's absence and the id
    // Compared with the payload's entity as a string, so the entity must be sent as JSON text
    // inside a string and not as an object. That is why the order of members counts here.
    std::string entity;  // as sent: members in the record's order
  };
  // In the first case a rule's id is its position among the -r flags: A is 0, B is dropped but
  // still uses up 1, and C gets 2. Only the first two colons separate, so "keep: this" stays
  // whole. An unknown action such as Suppress is reported yet still sent.
  const Case cases[] = {
      {"rules, one malformed, one odd action",
       {"-r", "A:promote:keep: this", "-r", "B:demote", "-r", "C:Suppress:x"},
       "Cannot process rule, expecting format `msg:action:description`. Invalid rule:  B:demote\n"
       "Rule action should be one of promote,demote or suppress, Invalid rule:  C:Suppress:x\n",
       R"({"messages":[{"msgID":"A","action":"promote","description":"keep: this","id":"0"},)"
       R"({"msgID":"C","action":"Suppress","description":"x","id":"2"}]})"},
      {"from a file, members beyond the rule's dropped", {"-f", rules_file}, "", kFromFile},
      {"the file wins over rules", {"-f", rules_file, "-r", "A:promote:x"}, "", kFromFile},
      {"neither", {}, "", R"({"messages":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the store before each case, as every round creates a handler with the same name and
    // expects the id new-1.
    store_->Clear();
    std::vector<std::string> args{"create-message-handler", "-n", "h"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, c.printed + "new-1\n\nStatus code = 0\n");
    const json payload = json::parse(BodyOf(o, "POST", kAssetsPath));
    EXPECT_EQ(payload["asset_type"], kHandler);
    EXPECT_EQ(payload["entity"], c.entity);
  }
  // The id is a number here, where the good file has text. The whole command fails, unlike a
  // malformed -r rule, which is only reported and skipped.
  const std::string bad = WriteFile("bad.json", R"({"messages":[{"msgID":"a","id":3}]})");
  Outcome o = In({"create-message-handler", "-n", "h", "-f", bad});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("FAILED\nFailed to marshal rules:\n"), std::string::npos) << o.run.err;
}

TEST_F(VelJobStoredData, DefaultMessageHandler) {
  const std::string settings = std::string(kAssetsPath) + "/velder_settings";
  // The asset_id in this answer names the path of the write that follows, so the PUT must go to
  // velder_settings/set-1.
  Route("GET", settings,
        Answer::Json(200, R"({"metadata":{"asset_id":"set-1"},"entity":{"project":{"runMessageHandlerId":"old"}}})"));
  Route("PUT", settings + "/set-1", Answer::Json(200, "{}"));
  Outcome o = In({"create-message-handler", "-n", "h", "--default"});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "new-1\n\nStatus code = 0\n");
  // The body written back has project at its top level, without the metadata and entity around it
  // that the GET answer has. The old handler id is replaced by that of the handler just created.
  const json put = json::parse(BodyOf(o, "PUT", settings + "/set-1"));
  EXPECT_EQ(put["project"]["runMessageHandlerId"], "new-1");

  // A settings write that fails: the id line, then the failure.
  Route("PUT", settings + "/set-1", Answer::Json(500, R"({"errors":[{"message":"locked"}]})"));
  // The id is new-2 because the first handler is still in the store. It is printed before the
  // settings are written, so a failure there leaves the new handler's id on standard output with
  // no status line after it.
  Outcome failed = In({"create-message-handler", "-n", "h2", "--default"});
  EXPECT_EQ(failed.run.status, 1);
  EXPECT_EQ(failed.run.out, "new-2\n");
  EXPECT_NE(failed.run.err.find("locked"), std::string::npos) << failed.run.err;
}

TEST_F(VelJobStoredData, MessageHandlerListGetDelete) {
  // zeta is added before alpha, so a list sorted by name would fail the check below.
  Add({.id = "m-2", .name = "zeta", .type = kHandler, .entity = json{{"messages", json::array()}}});
  Add({.id = "m-1", .name = "alpha", .type = kHandler});
  Outcome list = In({"list-message-handlers"});
  ASSERT_EQ(list.run.status, 0) << list.run.err;
  EXPECT_EQ(list.run.out, "...\n  zeta\n  alpha\n\nStatus code = 0\n") << "the service's order, no total";

  Outcome get = In({"get-message-handler", "-n", "zeta", "--output", "json"});
  ASSERT_EQ(get.run.status, 0) << get.run.err;
  EXPECT_EQ(get.run.out, "{\n    \"messages\": []\n}\n") << "no status line after json";
  const std::string file = Home() + "/h.json";
  Outcome saved = In({"get-message-handler", "--id", "m-2", "--output", "file", "-f", file});
  ASSERT_EQ(saved.run.status, 0) << saved.run.err;
  // The saved file holds the same text as the printed json but without the newline at its end.
  EXPECT_EQ(ReadText(file), "{\n    \"messages\": []\n}");
  Outcome table = In({"get-message-handler", "--id", "m-2"});
  EXPECT_TRUE(table.run.out.ends_with("\nStatus code = 0\n")) << table.run.out;

  struct Case {
    const char* what;
    std::vector<std::string> flags;
    int status;
    std::string out;
  };
  // The cases share one store and run in this order, so each asset can be deleted only once: m-1
  // in the third case, zeta in the fourth. As with the twins, a missing id leaves the status at 0
  // and a missing name makes it 1, but here the status line is printed in both cases.
  const Case cases[] = {
      {"nothing", {}, 0, "...\nNo Message Handlers specified to delete\n\nStatus code =  0\n"},
      {"a bad id only reported", {"--id", "zz"}, 0, "...\nFailed to find Message Handler ID:  zz\n\nStatus code =  0\n"},
      {"an id and a missing name", {"--id", "m-1", "-n", "nope"}, 1,
       "...\nDeleted Message Handler ID:  m-1\nFailed to find Message Handler:  nope\n\nStatus code =  1\n"},
      {"by name", {"-n", "zeta"}, 0, "...\nDeleted Message Handler:  zeta\n\nStatus code =  0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"delete-message-handler"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(o.run.out, c.out);
  }
}

}  // namespace
}  // namespace tessel::e2e
