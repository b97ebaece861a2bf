// Asset attachments, the custom-stage round and copy-match-spec on the real program against the
// local platform: what each upload, download and delete sends, and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeplatform/generic_assets.h"
#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using AssetItem = fake::GenericAssetsStore::Item;


// Fixture for the attachment and stage commands: one build stage, b-1, whose attachments cover the
// awkward cases, plus helpers to run a command in project p-1, find what it sent and write input
// files.
class VelJobAttachments : public VelJobAssetWorkspace {
 protected:
  void SetUp() override {
    VelJobAssetWorkspace::SetUp();
    // a-0 has no name, a-1 and a-2 share the name lib.jar, and a-3 is named but has no bytes.
    // Tests rely on this order, as a get by name takes the first match.
    Add({.id = "b-1",
         .name = "cleanse",
         .type = "data_intg_build_stage",
         .attachments = {{.id = "a-0"}, {.id = "a-1", .name = "lib.jar", .bytes = "jar bytes"},
                         {.id = "a-2", .name = "lib.jar", .bytes = "second"}, {.id = "a-3", .name = "empty.bin"}}});
    // The catalog's search of an asset name over every generic type.
    Route("POST", "/v2/asset_types/asset/search",
          Answer::Json(200, json{{"total_rows", 1},
                                 {"results", json::array({json{{"metadata", {{"name", "cleanse"}, {"asset_id", "b-1"}}}}})}}
                                .dump()));
  }
  // Puts the project scope right after the command name, so the list must not be empty. Tests that
  // need a command without a scope call VelJob instead.
  static Outcome In(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-P", "p-1"});
    return VelJob(args);
  }
  // Recorded requests with this method whose path ends in the suffix: "/b-1" finds reads of the
  // asset itself but not those of /b-1/attachments. The pointers lead into the Outcome's own list,
  // so the Outcome has to be a variable that outlives them.
  static std::vector<const fake::RecordedRequest*> Sent(const Outcome& o, const std::string& method,
                                                        const std::string& suffix) {
    std::vector<const fake::RecordedRequest*> out;
    for (const auto& r : o.api)
      if (r.method == method && r.path.ends_with(suffix)) out.push_back(&r);
    return out;
  }
  // Creates or replaces a file in the home directory and returns its path. Binary mode keeps the
  // bytes as given, and the temporary stream is closed before the path is returned, so a command
  // can read the file at once.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Home() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(VelJobAttachments, CreateSendsTheFileAsOctetStreamWithTheAttachmentType) {
  // Deliberately not JSON: the --is-json case must send it all the same, which shows that the flag
  // does not check the content.
  const std::string text = "not json at all\n";
  const std::string file = Write("upload.bin", text);
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    const char* type;
  };
  const Case cases[] = {
      {"plain", {}, "application%2Foctet-stream"},
      {"--is-json only changes the type", {"--is-json"}, "application%2Fjson"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route("POST", std::string(kAssetsPath) + "/b-1/attachments",
          Answer::Json(201, R"({"id":"new-a","name":"up","size":16})"));
    std::vector<std::string> args{"create-attachment", "--asset-name", "cleanse", "-n", "up", "-f", file};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    // The service's compact answer is printed again with a four-space indent, followed by the
    // status line.
    EXPECT_EQ(o.run.out, "...\n{\n    \"id\": \"new-a\",\n    \"name\": \"up\",\n    \"size\": 16\n}\n\nStatus code = 0\n");
    auto posts = Sent(o, "POST", "/attachments");
    // Stops the test unless there is exactly one upload, since the checks below index the first
    // element.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]->body, text);
    // The request's own content type stays octet-stream with --is-json as well; only the
    // attachment_type parameter in the query differs.
    EXPECT_EQ(posts[0]->header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    EXPECT_NE(posts[0]->query.find(std::string("attachment_type=") + c.type), std::string::npos) << posts[0]->query;
    EXPECT_NE(posts[0]->query.find("attachment_name=up"), std::string::npos) << posts[0]->query;
    EXPECT_NE(posts[0]->query.find("project_id=p-1"), std::string::npos) << posts[0]->query;
  }
}

TEST_F(VelJobAttachments, CreateStreamsALargeFileWhole) {
  const std::string file = Home() + "/large.bin";
  {
    // The inner scope closes the stream, so all blocks are on disk before the command opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) {
      // Marks the start of each 1 MiB block with a letter that cycles through the alphabet, so a
      // block that is lost or out of place can be noticed.
      block[0] = static_cast<char>('a' + i % 26);
      out << block;
    }
  }
  Route("POST", std::string(kAssetsPath) + "/b-1/attachments", Answer::Json(201, R"({"id":"big"})"));
  Outcome o = In({"create-attachment", "-A", "b-1", "-n", "big", "-f", file});
  // Removed before the first assertion, because a failing ASSERT leaves the test at once and would
  // leave 100 MiB behind.
  fs::remove(file);
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  auto posts = Sent(o, "POST", "/attachments");
  ASSERT_EQ(posts.size(), 1u);
  // 100 blocks of 1048576 bytes make 104857600. This has to hold before the next line reads a byte
  // at a fixed offset.
  ASSERT_EQ(posts[0]->body.size(), size_t{100} << 20);
  // Offset 99 MiB is the first byte of the last block; 99 % 26 is 21, so it must be "v".
  EXPECT_EQ(posts[0]->body[size_t{99} << 20], 'a' + 99 % 26);
}

// The file is opened before anything is uploaded: a path that does not exist ends in an error with
// no POST and no status line.
TEST_F(VelJobAttachments, CreateOfAFileThatCannotBeOpenedSendsNothing) {
  Outcome o = In({"create-attachment", "-A", "b-1", "-n", "x", "-f", Home() + "/no-such-file"});
  EXPECT_EQ(o.run.status, 1);
  EXPECT_NE(o.run.err.find("Failed to create attachment"), std::string::npos) << o.run.err;
  EXPECT_TRUE(Sent(o, "POST", "/attachments").empty());
  EXPECT_EQ(o.run.out.find("Status code"), std::string::npos);
}

TEST_F(VelJobAttachments, GetWritesTheWholeBodyOrNoFile) {
  const std::string out = Home() + "/got.bin";
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    int status;
    // An empty string is not the same as none: it asks for a file of zero bytes, as the attachment
    // empty.bin must give.
    std::optional<std::string> file;  // none: no file left
    // Part of the error text expected on failure. It tells the stages apart: finding the id,
    // reading the body or writing the file.
    const char* context = "";
  };
  // Each row ends with the output path, which the loop depends on. An empty name is refused as a
  // flag error, so it cannot fall through to the unnamed a-0.
  const Case cases[] = {
      {"by name: the first of that name", {"-n", "lib.jar", "-f", out}, 0, "jar bytes"},
      {"by id", {"-N", "a-2", "-f", out}, 0, "second"},
      {"an empty body gives an empty file", {"-n", "empty.bin", "-f", out}, 0, ""},
      {"names are compared exactly", {"-n", "LIB.jar", "-f", out}, 1, std::nullopt, "Error finding attachment id"},
      {"an empty name names no attachment, not even an unnamed one", {"-n", "", "-f", out}, 1, std::nullopt,
       "required flag \"name\" is given but empty"},
      {"a failed write is reported", {"-N", "a-1", "-f", Home() + "/missing/dir/got.bin"}, 1, std::nullopt,
       "Failed to write attachment"},
      {"an unknown id", {"-N", "zz", "-f", out}, 1, std::nullopt, "Error invoking Get rule"},
      {"a body cut short is the read's failure, not the file's", {"-N", "cut", "-f", out}, 1, std::nullopt,
       "Error invoking Get rule"},
  };
  // 64 KiB of body on a connection that closes before the end: bytes do arrive, yet the command
  // must fail and leave no file.
  Answer cut = Answer::Text(200, std::string(64 << 10, 'x'));
  cut.close_mid_body = true;
  Route("GET", "/data_intg/v3/assets/b-1/attachments/cut", cut);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the result of the previous case, which would otherwise make a failing case look as if
    // it had written a file. Removing a file that is not there is no error.
    fs::remove(out);
    std::vector<std::string> args{"get-attachment", "-a", "cleanse"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    // The value of -f, always the last flag; one case points into a directory that does not exist.
    const std::string target = c.flags.back();
    if (c.file) {
      EXPECT_EQ(ReadText(target), *c.file);
      EXPECT_TRUE(o.run.out.ends_with("\nStatus code = 0\n")) << o.run.out;
    } else {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_NE(o.run.err.find(c.context), std::string::npos) << o.run.err;
      // The status line is printed on success only.
      EXPECT_EQ(o.run.out.find("Status code"), std::string::npos);
    }
  }
}

TEST_F(VelJobAttachments, GetOverwritesAnExistingFile) {
  // The old content is 25 bytes and the new one 9, so writing without truncating would leave a
  // visible tail.
  const std::string out = Write("old.bin", "a much longer old content");
  Outcome o = In({"get-attachment", "-A", "b-1", "-N", "a-1", "-f", out});
  ASSERT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(ReadText(out), "jar bytes");
}

TEST_F(VelJobAttachments, DeleteByIdOrByName) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    int status;
    // Counts GETs whose path ends in /b-1. A delete by name needs one to find the attachment's id;
    // a delete by id must do without.
    int reads;                 // reads of the asset's record
    const char* deleted;       // attachment_ids sent; empty: no delete
  };
  // The id a-9 belongs to no attachment of the asset and is sent regardless, as nothing is read to
  // check it. The shared name lib.jar is an error here, while get-attachment takes the first
  // match: a deletion does not choose between two.
  const Case cases[] = {
      {"by id, without reading the asset", {"-N", "a-9"}, 0, 0, "attachment_ids=a-9"},
      {"by name: the one of that name", {"-n", "empty.bin"}, 0, 1, "attachment_ids=a-3"},
      // Two of the name: neither is deleted.
      {"a name of two attachments sends no delete", {"-n", "lib.jar"}, 1, 1, ""},
      {"a name not found sends no delete", {"-n", "nope"}, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route("DELETE", std::string(kAssetsPath) + "/b-1/attachments", Answer::Text(204, ""));
    std::vector<std::string> args{"delete-attachment", "-A", "b-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    EXPECT_EQ(o.run.status, c.status) << o.run.err;
    EXPECT_EQ(Sent(o, "GET", "/b-1").size(), static_cast<size_t>(c.reads));
    auto deletes = Sent(o, "DELETE", "/attachments");
    // Tests for the empty string by its terminator, which marks the cases that must not send a
    // delete.
    if (*c.deleted == 0) {
      EXPECT_TRUE(deletes.empty());
      EXPECT_NE(o.run.err.find("Failed to delete attachment from Asset"), std::string::npos) << o.run.err;
    } else {
      ASSERT_EQ(deletes.size(), 1u);
      EXPECT_NE(deletes[0]->query.find(c.deleted), std::string::npos) << deletes[0]->query;
      EXPECT_TRUE(o.run.out.ends_with("\nStatus code = 0\n")) << o.run.out;
    }
  }
}

TEST_F(VelJobAttachments, IdsWithASlashAreOnePathSegment) {
  const std::string out = Home() + "/slash.bin";
  // Both ids contain a slash, which unescaped would split the path into more segments.
  Add({.id = "x/1", .name = "odd", .type = "data_intg_custom_stage",
       .attachments = {{.id = "at/2", .name = "f", .bytes = "slashed"}}});
  Outcome o = In({"get-attachment", "-A", "x/1", "-N", "at/2", "-f", out});
  // Guards the call to back() below, which is undefined on an empty list.
  ASSERT_FALSE(o.api.empty());
  // The download is the last request. The "?" directly behind the second id shows that the path
  // ends there, with both slashes sent as %2F.
  EXPECT_TRUE(o.api.back().target.starts_with(std::string(kAssetsPath) + "/x%2F1/attachments/at%2F2?"))
      << o.api.back().target;
}

TEST_F(VelJobAttachments, CopyMatchSpecByNameAndById) {
  Add({.id = "m-1", .name = "rules", .type = "vel_match_specification"});
  struct Case {
    const char* what;
    std::vector<std::string> flags;
  };
  // Both ways have to end in a clone of m-1; the name is first turned into that id.
  const Case cases[] = {{"by name", {"-n", "rules"}}, {"by id, no lookup", {"-N", "m-1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer lists z before a on purpose, so sorted output can be told from output in the
    // order received.
    Route("POST", std::string(kAssetsPath) + "/m-1/clone",
          Answer::Json(201, R"({"entity":{"z":1,"a":{"y":2,"b":3}},"metadata":{"name":"rules copy","asset_id":"m-2"}})"));
    std::vector<std::string> args{"copy-match-spec"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = In(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    auto clones = Sent(o, "POST", "/clone");
    ASSERT_EQ(clones.size(), 1u);
    // An exact match: the clone request carries the project and no other parameter.
    EXPECT_EQ(clones[0]->query, "project_id=p-1");
    // Skips what is printed before the JSON, so the checks below see the document and the status
    // line after it.
    const auto start = o.run.out.find('{');
    ASSERT_NE(start, std::string::npos) << o.run.out;
    const std::string printed = o.run.out.substr(start);
    EXPECT_LT(printed.find("\"entity\""), printed.find("\"metadata\""));
    EXPECT_LT(printed.find("\"a\""), printed.find("\"z\"")) << "entity members sorted by name";
    EXPECT_NE(printed.find("\n    \"entity\": {"), std::string::npos) << printed;
    // Cuts at the last brace because the status line follows the document and would make the parse
    // fail.
    EXPECT_EQ(json::parse(printed.substr(0, printed.rfind('}') + 1))["metadata"]["asset_id"], "m-2");
    EXPECT_TRUE(printed.ends_with("}\n\nStatus code = 0\n")) << printed;
  }
  // An unknown name fails at the lookup, with a message of its own.
  Outcome none = In({"copy-match-spec", "-n", "absent"});
  EXPECT_EQ(none.run.status, 1);
  EXPECT_NE(none.run.err.find("Error finding Match Specification ID"), std::string::npos) << none.run.err;
}

// Takes one custom stage through its life: create, list, get, export, delete. Each step uses what
// an earlier one left behind, so the order is fixed and the failures that would spoil later steps
// end the test.
TEST_F(VelJobAttachments, CustomStageRound) {
  const std::string entity = Write("entity.json", R"({"operator":"op"})");
  Outcome made = In({"create-custom-stage", "-n", "mine", "-f", entity});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  auto posts = Sent(made, "POST", kAssetsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0]->body)["asset_type"], "data_intg_custom_stage");
  // The stage just created is the last one in the store, and its id is needed for the listing and
  // the deletion.
  const std::string id = store_->Ids().back();
  // The test enters the new stage in the listing itself, under the id the store gave it, before
  // any command has to list it.
  listing_->AddAsset({.scope = "project_id=p-1", .id = id, .name = "mine", .type = "data_intg_custom_stage"});

  Outcome listed = In({"list-custom-stages"});
  ASSERT_EQ(listed.run.status, 0) << listed.run.err;
  EXPECT_NE(listed.run.out.find("mine"), std::string::npos) << listed.run.out;
  // The plural kind appears in the output as well as the stage's name.
  EXPECT_NE(listed.run.out.find("custom-stages"), std::string::npos) << listed.run.out;

  Outcome got = In({"get-custom-stage", "-n", "mine", "--output", "json"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_NE(got.run.out.find("\"operator\""), std::string::npos) << got.run.out;

  const std::string zip = Home() + "/mine.zip";
  Outcome exported = In({"export-custom-stage", "-n", "mine", "-f", zip});
  EXPECT_EQ(exported.run.status, 0) << exported.run.err;
  EXPECT_TRUE(fs::exists(zip));

  // Deletes by id, and the message must name that same id.
  Outcome gone = In({"delete-custom-stage", "-N", id});
  ASSERT_EQ(gone.run.status, 0) << gone.run.err;
  EXPECT_NE(gone.run.out.find("Deleted Custom Stage ID:  " + id + "\n"), std::string::npos) << gone.run.out;
}

// Each command's usage line, and that it runs (not a pending leaf): without a scope every one
// is refused by the argument check, not by the pending-leaf failure.
TEST_F(VelJobAttachments, UsageLines) {
  // The scope part is the same for all of these commands, so it is written once and joined into
  // each expected line.
  const std::string scope = "{{--project PROJECT | --project-id PROJID} | {--space SPACE | --space-id SPACEID}}";
  struct Row {
    const char* command;
    const char* rest;  // the usage line after the command and the scope
  };
  // The text is compared character by character, including the double space between the two groups
  // of get-attachment and delete-attachment.
  const Row rows[] = {
      {"create-custom-stage", " --name NAME [--description DESCRIPTION] --file-name ENTITYFILE"},
      {"create-wrapped-stage", " --name NAME [--description DESCRIPTION] --file-name ENTITYFILE"},
      {"list-custom-stages", " [--sort | --sort-by-time] [--with-id]"},
      {"get-custom-stage", " {--name NAME | --id ID} [--output json|file] [--file-name FILENAME] [--with-metadata]"},
      {"delete-custom-stage", " {--name NAME | --id ID}..."},
      {"export-custom-stage", " --name NAME --file-name ZIPFile"},
      {"list-wrapped-stages", " [--sort | --sort-by-time] [--with-id]"},
      {"get-wrapped-stage", " {--name NAME | --id ID} [--output json|file] [--file-name FILENAME] [--with-metadata]"},
      {"delete-wrapped-stage", " {--name NAME | --id ID}..."},
      {"export-wrapped-stage", " --name NAME --file-name ZIPFile"},
      {"list-match-specs", " [--sort | --sort-by-time] [--with-id]"},
      {"get-match-spec", " {--name NAME | --id ID} [--output json|file] [--file-name FILENAME] [--with-metadata]"},
      {"delete-match-spec", " {--name NAME | --id ID}..."},
      {"export-match-spec", " --name NAME --file-name ZIPFile"},
      {"copy-match-spec", " {--name NAME | --id ID}"},
      {"create-attachment", " {--asset-name NAME | --asset-id ID} --name ATTACHMENTNAME [--is-json] --file-name FILENAME"},
      {"get-attachment", " {--asset-name NAME | --asset-id ID}  {--name NAME | --id ID} --file-name FILENAME"},
      {"generate-build-stage", " {--name NAME | --id ID}"},
      {"generate-wrapped-stage", " {--name NAME | --id ID}"},
      {"delete-attachment", " {--asset-name NAME | --asset-id ID}  {--name NAME | --id ID}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    Outcome help = VelJob({r.command, "--help"});
    // The leading spaces and the closing newline pin the whole line: a flag missing from the end
    // of a row would be noticed, not just one in the middle.
    EXPECT_NE(help.run.out.find(std::string("   tessel veljob ") + r.command + " " + scope + r.rest + "\n"),
              std::string::npos)
        << help.run.out;
    // Run without In, so that no scope is supplied.
    Outcome bare = VelJob({r.command});
    EXPECT_EQ(bare.run.status, 1);
    // Which of the two messages comes depends on the argument that is checked first, so either is
    // accepted.
    EXPECT_TRUE(bare.run.err.find("must be specified") != std::string::npos ||
                bare.run.err.find("required flag(s)") != std::string::npos)
        << bare.run.err;
    // The refusal comes before any request is made.
    EXPECT_TRUE(bare.api.empty());
  }
}

TEST_F(VelJobAttachments, GenerationVerdicts) {
  // The command is given the name cleanse, but the generation request goes to the asset's id.
  const char* path = "/data_intg/v3/vel_codegen/generateBuildOp/b-1";
  Answer other = Answer::Text(200, "<html/>");
  // Replaces the headers so that a 200 arrives as HTML, which must count as a failure whatever its
  // body says.
  other.headers = {{"Content-Type", "text/html"}};
  // What arrives would claim success; the broken connection has to outweigh it.
  Answer cut = Answer::Json(200, R"({"message":{"result":"success"}})");
  cut.close_mid_body = true;
  struct Case {
    const char* what;
    Answer answer;
    int status;
    std::string out_tail;   // the end of standard output on success
    std::string err;        // a part of standard error on failure
  };
  // A 200 is a success only if its JSON says the result is "success". 201, 202 and 204 are
  // accepted without that check, so "queued", an empty object and no body all pass. For a 400 the
  // text of the exception goes into the error line; the 500 with a plain message shows nothing of
  // it there.
  const Case cases[] = {
      {"success", Answer::Json(200, R"({"message":{"result":"success"},"type":"x"})"), 0,
       "Successfully generated code\n\nStatus code = 0\n", ""},
      {"a failed generation in a 200", Answer::Json(200, R"({"message":{"result":"compile failed"}})"), 1, "",
       "Error creating BuildStage: :\ncompile failed"},
      {"a 200 without a result", Answer::Json(200, R"({"message":{}})"), 1, "", "Error creating BuildStage: :\n"},
      {"201", Answer::Json(201, R"({"message":{"result":"queued"}})"), 0, "...\n\nStatus code = 0\n", ""},
      {"202", Answer::Json(202, "{}"), 0, "...\n\nStatus code = 0\n", ""},
      {"204", Answer::Text(204, ""), 0, "...\n\nStatus code = 0\n", ""},
      {"a 200 that does not parse", Answer::Json(200, "{not json"), 1, "", "Error creating BuildStage: :\n"},
      {"a 200 of another content type", other, 1, "", "Error creating BuildStage: :\n"},
      {"400 with exceptions",
       Answer::Json(400, R"({"message":{"exceptions":[{"error_message":"bad operator"}]}})"), 1, "",
       "Error creating BuildStage: bad operator:\n"},
      {"500 with a text message", Answer::Json(500, R"({"message":"down"})"), 1, "", "Error creating BuildStage: :\n"},
      {"an answer cut short", cut, 1, "", "Error creating BuildStage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route("POST", path, c.answer);
    Outcome o = In({"generate-build-stage", "-n", "cleanse"});
    EXPECT_EQ(o.run.status, c.status) << o.run.out << o.run.err;
    // Exactly one request in every case: a failed generation is not tried again.
    EXPECT_EQ(Sent(o, "POST", "/generateBuildOp/b-1").size(), 1u);
    if (c.status == 0) {
      EXPECT_TRUE(o.run.out.ends_with(c.out_tail)) << o.run.out;
      // Holds only if both texts contain the word or neither does, so 201, 202 and 204 must not
      // claim that code was generated. The tail check alone would miss it, as the message could
      // stand earlier in the output.
      EXPECT_EQ(o.run.out.find("Successfully") == std::string::npos, c.out_tail.find("Successfully") == std::string::npos);
    } else {
      EXPECT_NE(o.run.err.find(c.err), std::string::npos) << o.run.err;
      EXPECT_EQ(o.run.out.find("Status code"), std::string::npos) << o.run.out;
    }
  }
}

TEST_F(VelJobAttachments, GenerationSendsOnlyTheDefinedDefinition) {
  // Mixes members that are sent with ones that must be dropped, at the top level and inside
  // general, build, wrapped and the properties list. Having both a build and a wrapped section
  // lets one entity serve both commands.
  const json entity = {
      {"general", {{"class_name", "Op"}, {"secret_extra", "x"}}},
      {"build", {{"interfaces", json::object()}, {"not_a_member", 1}}},
      {"wrapped", {{"interfaces", json::object()}, {"command", "ls"}}},
      {"properties", json::array({json{{"property_name", "p"}, {"deep_extra", {{"a", 1}}}}})},
      {"schemas", json::array({json{{"kept", {{"as", "is"}}}}})},
      {"creator", "me"}, {"ui_data", {{"x", 1}}}, {"runtime_type", "r"}, {"unknown", true}};
  Add({.id = "w-1", .name = "wrap", .type = "data_intg_wrapped_stage", .entity = entity});
  Add({.id = "b-2", .name = "built", .type = "data_intg_build_stage", .entity = entity});
  // A boolean where the property's name should be text, to make reading the definition fail.
  Add({.id = "b-3", .name = "wrongkind", .type = "data_intg_build_stage",
       .entity = {{"properties", json::array({json{{"property_name", true}}})}}});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* path;
    json body;  // what the service is sent
  };
  const json general = {{"class_name", "Op"}};
  // deep_extra is gone: the filtering reaches into each element of the list.
  const json properties = json::array({json{{"property_name", "p"}}});
  // Taken over from the entity unchanged, because the content of schemas is not filtered.
  const json schemas = entity["schemas"];
  // The type and the section follow from the command, not from the asset: b-2 is a build stage,
  // yet generate-wrapped-stage sends its wrapped section with type "wrapped". In that case the id
  // also wins over the name x, which no asset has.
  const Case cases[] = {
      {"a build stage: its build section", {"generate-build-stage", "-n", "built"}, "/generateBuildOp/b-2",
       {{"general", general}, {"build", {{"interfaces", json::object()}}}, {"properties", properties},
        {"schemas", schemas}, {"type", "buildop"}}},
      {"a wrapped stage: its wrapped section", {"generate-wrapped-stage", "-n", "wrap"}, "/generateBuildOp/w-1",
       {{"general", general}, {"wrapped", {{"interfaces", json::object()}}}, {"properties", properties}, {"schemas", schemas},
        {"type", "wrapped"}}},
      {"an id of another kind goes as this command's kind", {"generate-wrapped-stage", "-N", "b-2", "-n", "x"},
       "/generateBuildOp/b-2",
       {{"general", general}, {"wrapped", {{"interfaces", json::object()}}}, {"properties", properties}, {"schemas", schemas},
        {"type", "wrapped"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route("POST", std::string("/data_intg/v3/vel_codegen") + c.path, Answer::Json(200, R"({"message":{"result":"success"}})"));
    Outcome o = In(c.args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    auto sent = Sent(o, "POST", c.path);
    ASSERT_EQ(sent.size(), 1u);
    // Compares parsed values, so member order does not matter, but one extra or missing member
    // fails the case.
    EXPECT_EQ(json::parse(sent[0]->body), c.body) << sent[0]->body;
    EXPECT_EQ(sent[0]->query, "project_id=p-1");
  }
  Outcome wrong = In({"generate-build-stage", "-n", "wrongkind"});
  EXPECT_EQ(wrong.run.status, 1);
  EXPECT_NE(wrong.run.err.find("Failed to parse asset details"), std::string::npos) << wrong.run.err;
  // The definition is checked before sending, so the service never sees the malformed one.
  EXPECT_TRUE(Sent(wrong, "POST", "/generateBuildOp/b-3").empty());
}

}  // namespace
}  // namespace tessel::e2e
