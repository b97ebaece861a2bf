// Remote engines and storage volumes on the real program against the local platform: the
// engine table in local time and its JSON as it came, removal by name, the volume paths each
// one escaped segment, the multipart parts, the sorts, the directory listing, and downloads
// written whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace_fixture.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

// Each test gives the local platform its answers with Route, runs the program through VelJob and
// checks the Outcome: run holds the exit status and both output streams, api the requests that
// this one run sent. A second Route for the same method and pattern takes the place of the first,
// so it must come before the run that needs it. Relative paths on the command line resolve under
// Home(), where the tests also plant input files and read results back. Commands that must fail
// early are checked by an empty api as well as by status 1.
constexpr const char* kRegister = "/data_intg/v3/flows_runtime/remote_engine/register";
// A zone of fixed offset that needs no zone files.
const Env kZone = {{"TZ", "ABC-2"}};

// The two engines share a display name, so a lookup by "East" is ambiguous while the ids stay
// distinct. last_updated is in milliseconds: 1500 is one and a half seconds after the epoch. The
// "extra" member appears in the JSON output but has no column in the table.
const std::string kEngines =
    R"([{"id":"re-1","display_name":"East","target_conductor_version":"4.8","hostname":"east.local","last_updated":1500,)"
    R"("extra":{"kept":[1,2]}},{"id":"re-2","display_name":"East","target_conductor_version":"4.9","hostname":"e2",)"
    R"("last_updated":1700000000000}])";

using VelJobVolumes = VelJobWorkspace;

// Sorted because directory_iterator gives entries in no set order. Subfolders are listed beside
// files, and a folder that does not exist throws.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(VelJobVolumes, RemoteEnginesAsTableAndJSON) {
  Route("GET", kRegister, Answer::Json(200, kEngines));
  // POSIX TZ offsets count westward, so "ABC-2" is two hours ahead of UTC and prints as +0200.
  // Without the zone the expected times would depend on the machine.
  Outcome table = VelJob({"list-remote-engines"}, kZone);
  ASSERT_EQ(table.run.status, 0) << table.run.err;
  // Columns are as wide as their longest cell, header included, and the last one is not padded.
  // 1500 ms prints as 02:00:01, the half second dropped; 1700000000000 ms is 22:13:20 UTC on 14
  // November, hence the next day here.
  EXPECT_EQ(table.run.out,
            "...\n"
            "Name | ID   | Version | Host Name  | Update Time\n"
            "East | re-1 | 4.8     | east.local | 1970-01-01 02:00:01 +0200 ABC\n"
            "East | re-2 | 4.9     | e2         | 2023-11-15 00:13:20 +0200 ABC\n"
            "\nStatus code = 0\n");
  ASSERT_EQ(table.api.size(), 1u);
  EXPECT_EQ(table.api[0].target, kRegister);

  // The answer re-indented, its undeclared members kept: never decoded into engines.
  Outcome json_out = VelJob({"list-remote-engines", "--output", "json"});
  ASSERT_EQ(json_out.run.status, 0) << json_out.run.err;
  EXPECT_TRUE(json_out.run.out.starts_with("[\n    {\n        \"id\": \"re-1\",")) << json_out.run.out;
  // Four spaces for each level: "extra" sits two levels deep at 8, its array's elements four
  // levels deep at 16.
  EXPECT_NE(json_out.run.out.find("        \"extra\": {\n            \"kept\": [\n                1,"), std::string::npos);
  EXPECT_TRUE(json_out.run.out.ends_with("    }\n]\n\nStatus code = 0\n")) << json_out.run.out;

  // Number texts and string escapes as the service wrote them.
  Route("GET", kRegister,
        Answer::Json(200, R"([{"id":"re-3","w":1.50,"e":1.5e3,"t":"a<b\u00e9","big":18446744073709551616,"huge":1e400}])"));
  // These values would not survive a numeric type: 18446744073709551616 is 2^64, one more than an
  // unsigned 64-bit integer holds, 1e400 is beyond a double, and 1.50 would lose its zero.
  Outcome as_sent = VelJob({"list-remote-engines", "--output", "json"});
  ASSERT_EQ(as_sent.run.status, 0) << as_sent.run.err;
  EXPECT_TRUE(as_sent.run.out.starts_with(
      "[\n    {\n        \"id\": \"re-3\",\n        \"w\": 1.50,\n        \"e\": 1.5e3,\n"
      "        \"t\": \"a<b\\u00e9\",\n        \"big\": 18446744073709551616,\n        \"huge\": 1e400\n    }\n]\n"))
      << as_sent.run.out;

  // An output format the command does not know is refused before the engines are asked for.
  Outcome refused = VelJob({"list-remote-engines", "--output", "file"});
  EXPECT_EQ(refused.run.status, 1);
  EXPECT_TRUE(refused.api.empty());
}

// A name has to be resolved through the listing first, while an id goes straight into the DELETE.
// The request lists therefore also prove that a failed lookup removes nothing.
TEST_F(VelJobVolumes, RemoveRemoteEngineByNameOrID) {
  Route("GET", kRegister, Answer::Json(200, kEngines));
  Route("DELETE", kRegister, Answer::Text(200, "removed"));
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> requests;
    std::string error;  // empty: removed
  };
  // "East" matches both engines and must not pick one of them. "east" matches none, as names
  // compare with case. "re-9" is not in the listing, yet it is sent as given, without a GET to
  // check it.
  const Case cases[] = {
      {{"--name", "East"}, {"GET " + std::string(kRegister)}, R"("East" names 2 remote engines: re-1, re-2; give the id)"},
      {{"-N", "re-9"}, {"DELETE " + std::string(kRegister) + "?engine_id=re-9"}, ""},
      {{"--name", "east"}, {"GET " + std::string(kRegister)}, "Unable to find the engine with name east"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags[1]);
    std::vector<std::string> args = {"remove-remote-engine"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    // The whole list is compared, so a stray DELETE after an ambiguous or unknown name fails here.
    EXPECT_EQ(Targets(o), c.requests);
    if (c.error.empty()) {
      EXPECT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.run.out, "...\nremoved\n\nStatus code = 0\n");
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.err, Failure("Failed to resolve remote engine name " + c.flags[1], c.error));
    }
  }
}

TEST_F(VelJobVolumes, ListVolumesInEachOrder) {
  // Builds one instance as JSON by plain joining, so the arguments must not hold quotes or
  // backslashes.
  auto volume = [](const std::string& id, const std::string& name, const std::string& created, const std::string& size) {
    return R"({"id":")" + id + R"(","display_name":")" + name + R"(","created_at":")" + created +
           R"(","addon_type":"volumes","metadata":{"storageClass":"nfs","storageSize":")" + size +
           R"(","volume_type":"local","file_server":{"start":true}}})";
  };
  // The route is given without a query, yet it answers the request that carries
  // ?addon_type=volumes; the query itself is checked in the loop below.
  Route("GET", "/calyx-data/v3/service_instances",
        Answer::Json(200, R"({"total_count":3,"service_instances":[)" + volume("v-1", "alpha", "2026-12-01T10:00:00Z", "10Gi") +
                              "," + volume("v-2", "beta", "2026-12-03T10:00:00.5Z", "5Gi") + "," +
                              volume("v-3", "gamma", "2026-12-02T10:00:00Z", "20Gi") + "]}"));
  // 10:00 UTC shows as 12:00 in kZone. A fraction of a second is kept when the service sends one,
  // as in beta's 12:00:00.5.
  const std::string alpha = "alpha v-1 2026-12-01 12:00:00 +0200 ABC nfs 10Gi local\n";
  const std::string beta = "beta v-2 2026-12-03 12:00:00.5 +0200 ABC nfs 5Gi local\n";
  const std::string gamma = "gamma v-3 2026-12-02 12:00:00 +0200 ABC nfs 20Gi local\n";
  struct Case {
    std::string flag;
    std::string out;
  };
  // Without a flag the service's order stands; each sort runs downwards. Sizes compare by their
  // first differing character, so 5Gi, 20Gi, 10Gi; names go from gamma to alpha, and times from 3
  // December back to 1 December.
  const Case cases[] = {
      {"", alpha + beta + gamma},
      {"--sort-by-size", beta + gamma + alpha},  // as text: 5Gi before 10Gi
      {"--sort", gamma + beta + alpha},
      {"--sort-by-time", beta + gamma + alpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    std::vector<std::string> args = {"list-volumes"};
    if (!c.flag.empty()) args.push_back(c.flag);
    Outcome o = VelJob(args, kZone);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n" + c.out);
    ASSERT_EQ(o.api.size(), 1u);
    ExpectRequest(o.api[0], "GET", "/calyx-data/v3/service_instances?addon_type=volumes");
  }
  // Two sort flags together are an error, found before any request.
  Outcome both = VelJob({"list-volumes", "--sort", "--sort-by-size"});
  EXPECT_EQ(both.run.status, 1);
  EXPECT_TRUE(both.api.empty());
}

TEST_F(VelJobVolumes, ListVolumeFilesPathsAndDirectories) {
  const std::string rule(35, '-');
  // The tree mixes "directory" with "Directory" to show that the type compares with case. The root
  // in directoryInfo is not printed, only what lies under directoryContents.
  Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}",
        Answer::Json(200, R"({"responseObject":{"directoryInfo":{"path":"/","type":"directory"},"directoryContents":[)"
                          R"({"path":"docs","type":"directory","directoryContents":[{"path":"docs/a.txt","type":"file"},)"
                          R"({"path":"docs/sub","type":"Directory","directoryContents":[{"path":"docs/sub/b","type":"file"}]}]},)"
                          R"({"path":"top.csv","type":"file"}]}})"));
  struct Case {
    std::vector<std::string> flags;
    std::string target;
  };
  // Without --path the listing asks for ".", sent as %2E. A slash becomes %2F and a question mark
  // %3F; left bare, they would split the segment or begin the query.
  const Case cases[] = {
      {{"--name", "vol1"}, "/calyx-volumes/vol1/v1/volumes/directories/%2E?include_details=true&recursive=true"},
      {{"--name", "vol1", "--path", "a/b"}, "/calyx-volumes/vol1/v1/volumes/directories/a%2Fb?include_details=true&recursive=true"},
      {{"-n", "a/b?c", "--path", "x y"}, "/calyx-volumes/a%2Fb%3Fc/v1/volumes/directories/x%20y?include_details=true&recursive=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> args = {"list-volume-files"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    ASSERT_EQ(o.api.size(), 1u);
    ExpectRequest(o.api[0], "GET", c.target);
    // Only "directory" exactly gets the rules.
    EXPECT_EQ(o.run.out, "...\n" + rule + "\ndocs\n" + rule + "\ndocs/a.txt\ndocs/sub\ndocs/sub/b\ntop.csv\n");
  }
  // An answer that is no listing lists nothing, and is no failure.
  Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}", Answer::Text(200, "<html>"));
  Outcome odd = VelJob({"list-volume-files", "--name", "vol1"});
  EXPECT_EQ(odd.run.status, 0) << odd.run.err;
  EXPECT_EQ(odd.run.out, "...\n");
  // A path holding a byte that is no UTF-8, and a size no double holds, are read as any answer
  // is: both entries are listed.
  Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}",
        Answer::Json(200, "{\"responseObject\":{\"directoryContents\":[{\"path\":\"caf\x82.csv\",\"type\":\"file\","
                          "\"size\":1e400},{\"path\":\"top.csv\",\"type\":\"file\"}]}}"));
  // The stray byte 0x82 comes out as the four characters \x82, so the output stays printable text.
  Outcome bytes = VelJob({"list-volume-files", "--name", "n-1", "--path", "/"});
  EXPECT_EQ(bytes.run.status, 0) << bytes.run.err;
  EXPECT_EQ(bytes.run.out, "...\ncaf\\x82.csv\ntop.csv\n");
}

// A tree nested past the levels the listing reads is a failure naming them, with nothing
// printed; one at the bound prints whole.
TEST_F(VelJobVolumes, ListVolumeFilesDeeperThanTheBoundFails) {
  // Nests one entry per level, each holding the next in its directoryContents: chain(2) gives l1
  // containing l2, whose own contents are the empty array. The entries are of type "file", so no
  // rules are printed, and the listing must still descend into them.
  auto chain = [](int levels) {
    std::string open, close;
    for (int i = 1; i <= levels; ++i) {
      open += R"([{"path":"l)" + std::to_string(i) + R"(","type":"file","directoryContents":)";
      close += "}]";
    }
    return R"({"responseObject":{"directoryContents":)" + open + "[]" + close + "}}";
  };
  Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}", Answer::Json(200, chain(451)));
  Outcome deep = VelJob({"list-volume-files", "--name", "vol1"});
  EXPECT_EQ(deep.run.status, 1);
  // Only the opening line is out, though 450 of the levels could be read: the depth must be known
  // before the first name is printed.
  EXPECT_EQ(deep.run.out, "...\n");
  EXPECT_NE(deep.run.err.find("the directory tree is nested deeper than 450 levels"), std::string::npos)
      << deep.run.err;
  Route("GET", "/calyx-volumes/{name}/v1/volumes/directories/{path}", Answer::Json(200, chain(450)));
  Outcome at = VelJob({"list-volume-files", "--name", "vol1"});
  ASSERT_EQ(at.run.status, 0) << at.run.err;
  std::string want = "...\n";
  for (int i = 1; i <= 450; ++i) want += "l" + std::to_string(i) + "\n";
  EXPECT_EQ(at.run.out, want);
}

TEST_F(VelJobVolumes, DirectoriesAndUploadsAsMultipart) {
  Route("PUT", "/calyx-volumes/{name}/v1/volumes/files/{path}", Answer::Json(200, R"({"message":"done"})"));
  Route("DELETE", "/calyx-volumes/{name}/v1/volumes/files/{path}", Answer::Text(200, "not json"));
  // The length is given because the data starts with a NUL, at which a plain C string would end at
  // once. The 15 bytes also hold a line break followed by two dashes, which resembles a multipart
  // boundary, and 0xff, which is never valid UTF-8.
  const std::string bytes = std::string("\x00\x01payload\r\n--x\xff", 15);
  const std::string file = WriteFile("up.bin", bytes);

  Outcome made = VelJob({"create-volume-dir", "--name", "vol1", "--dir-name", "new dir/sub"});
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  EXPECT_EQ(made.run.out, "...\ndone\n\nStatus code = 0\n");
  ASSERT_EQ(made.api.size(), 1u);
  EXPECT_EQ(made.api[0].target, "/calyx-volumes/vol1/v1/volumes/files/new%20dir%2Fsub");
  // Creating a directory is a PUT to the files path with a single empty part that has no file
  // name; the directory's name travels only in the URL.
  ASSERT_EQ(made.api[0].parts.size(), 1u) << made.api[0].decode_error;
  EXPECT_EQ(made.api[0].parts[0].name, "upFile");
  EXPECT_EQ(made.api[0].parts[0].filename, "");
  EXPECT_EQ(made.api[0].parts[0].content_type, "multipart/form-data");
  EXPECT_EQ(made.api[0].parts[0].data, "");

  // An answer without a message prints an empty line.
  Outcome deleted = VelJob({"delete-volume-dir", "--name", "vol1", "-f", "old"});
  ASSERT_EQ(deleted.run.status, 0) << deleted.run.err;
  // The body is not JSON, so the message is empty: its line stays blank, followed by the usual
  // blank line before the status. The command still succeeds.
  EXPECT_EQ(deleted.run.out, "...\n\n\nStatus code = 0\n");
  ASSERT_EQ(deleted.api.size(), 1u);
  ExpectRequest(deleted.api[0], "DELETE", "/calyx-volumes/vol1/v1/volumes/files/old");

  for (bool extract : {false, true}) {
    SCOPED_TRACE(extract);
    std::vector<std::string> args = {"upload-volume-files", "--name", "vol1", "--path", "in/box", "--file-name", file};
    if (extract) args.push_back("--extract");
    Outcome up = VelJob(args);
    ASSERT_EQ(up.run.status, 0) << up.run.err;
    EXPECT_EQ(up.run.out, "...\ndone\n\nStatus code = 0\n");
    ASSERT_EQ(up.api.size(), 1u);
    // extract is sent both ways, as an explicit false when the flag is absent.
    EXPECT_EQ(up.api[0].target,
              std::string("/calyx-volumes/vol1/v1/volumes/files/in%2Fbox?extract=") + (extract ? "true" : "false"));
    ASSERT_EQ(up.api[0].parts.size(), 1u) << up.api[0].decode_error;
    EXPECT_EQ(up.api[0].parts[0].name, "upFile");
    EXPECT_EQ(up.api[0].parts[0].filename, file);  // as typed
    EXPECT_EQ(up.api[0].parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(up.api[0].parts[0].data, bytes);
  }
  // The local file is opened before the platform is contacted, so a missing one sends no request.
  Outcome missing = VelJob({"upload-volume-files", "--name", "vol1", "--path", "in", "--file-name", "absent.bin"});
  EXPECT_EQ(missing.run.status, 1);
  EXPECT_TRUE(missing.api.empty());
  // Only the start is compared, since the reason that follows is left open.
  EXPECT_TRUE(missing.run.err.starts_with("FAILED\nError opening file 'absent.bin':\n")) << missing.run.err;
}

TEST_F(VelJobVolumes, DownloadsAndTheirNames) {
  Route("GET", "/calyx-volumes/{name}/v1/volumes/files/{path}", Answer::Text(200, "file bytes\x01"));
  struct Case {
    std::vector<std::string> flags;
    std::string target, written;
  };
  // With a file name, path and name are joined and then escaped as one segment: "." and
  // "report.csv" give %2E%2Freport.csv. Without one, the directory itself is asked for with
  // compress=zip and saved as the volume's name plus .zip, unless -o names the file.
  const Case cases[] = {
      {{"--name", "vol1", "--file-name", "report.csv"}, "/calyx-volumes/vol1/v1/volumes/files/%2E%2Freport.csv", "report.csv"},
      {{"--name", "vol1"}, "/calyx-volumes/vol1/v1/volumes/files/%2E?compress=zip", "vol1.zip"},
      {{"--name", "vol1", "--path", "a/b", "-f", "x y.txt", "-o", "out.bin"},
       "/calyx-volumes/vol1/v1/volumes/files/a%2Fb%2Fx%20y.txt", "out.bin"},
      {{"--name", "a/b?c", "--path", "d", "-o", "odd.zip"}, "/calyx-volumes/a%2Fb%3Fc/v1/volumes/files/d?compress=zip", "odd.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> args = {"download-volume-files"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = VelJob(args);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.out, "...\n\nStatus code = 0\n");
    ASSERT_EQ(o.api.size(), 1u);
    EXPECT_EQ(o.api[0].target, c.target);
    // Asks for the body without compression, so that the bytes saved are the file's own. A missing
    // header gives an empty optional and fails the comparison.
    EXPECT_EQ(o.api[0].header("Accept-Encoding"), std::optional<std::string>("identity"));
    EXPECT_EQ(ReadText(Home() + "/" + c.written), "file bytes\x01");
    fs::remove(Home() + "/" + c.written);
  }
}

// A body cut short, an error answer far over the read bound and a target that cannot be written:
// each fails with status 1 and leaves no file, nor a temporary one; a file already there keeps
// its bytes.
TEST_F(VelJobVolumes, FailedDownloadsLeaveNoFile) {
  const std::string dir = Home() + "/downloads";
  fs::create_directories(dir);
  WriteFile("downloads/kept.bin", "old");
  // The status is already 200 when the connection closes, so success can only be decided once the
  // body has ended.
  Answer cut = Answer::Text(200, std::string(256 * 1024, 'c'));
  cut.close_mid_body = true;
  Answer large = Answer::Text(500, std::string(200 * 1024, 'e'));
  struct Case {
    std::string name;
    Answer answer;
    std::string target;
  };
  // The second case would lose the old bytes if the target were opened for writing before the
  // download was complete. In the last, the answer is good and only the target's folder is absent;
  // it must not be created either, as Files would list "none".
  const Case cases[] = {
      {"cut short", cut, dir + "/cut.bin"},
      {"cut over a file", cut, dir + "/kept.bin"},
      {"large error", large, dir + "/err.bin"},
      {"no such folder", Answer::Text(200, "x"), dir + "/none/x.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route("GET", "/calyx-volumes/{name}/v1/volumes/files/{path}", c.answer);
    Outcome o = VelJob({"download-volume-files", "--name", "vol1", "-f", "x", "-o", c.target});
    EXPECT_EQ(o.run.status, 1) << o.run.out;
    EXPECT_TRUE(o.run.err.starts_with("FAILED\n")) << o.run.err;
    // The error body is 200 KiB, so a message under 140 KiB shows that it was not carried over
    // whole.
    EXPECT_LT(o.run.err.size(), 140u * 1024);
    // kept.bin must be the only entry, so a partial or temporary file left in this folder shows up
    // as an extra name.
    EXPECT_EQ(Files(dir), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(ReadText(dir + "/kept.bin"), "old");
  }
}

}  // namespace
}  // namespace tessel::e2e
