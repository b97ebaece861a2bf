// The `asset file` commands end to end: the real program against the asset-files service of
// the local platform. How --path and the scope resolve (one row per form), the listing, the
// download to a file or standard output, and the upload.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/cli_fixture.h"
#include "fakeplatform/asset_files.h"

namespace tessel::e2e {
namespace {

namespace fs = std::filesystem;

// Takes the list by value so the two leading words can be inserted in place; {"list", "--path",
// "dir"} becomes {"asset", "file", "list", "--path", "dir"}.
std::vector<std::string> File(std::vector<std::string> args) {
  args.insert(args.begin(), {"asset", "file"});
  return args;
}

// Binary mode keeps every byte as it is, which the gzip comparison below depends on. A file that
// cannot be opened gives an empty string, so a missing download shows up as a failed comparison
// with the expected content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One store and its routes serve the whole suite, while the files in it are reset before each
// test. A test may therefore add files freely, but it must not count on files that another test
// stored or uploaded.
class AssetFileCommands : public Cli {
 public:
  // The base setup runs first because Platform() is used right after it. The store has to be
  // installed before a test sends a request, and its contents are left to SetUp.
  static void SetUpTestSuite() {
    Cli::SetUpTestSuite();
    store_ = new fake::AssetFilesStore();
    store_->Install(Platform());
    // Answers for whatever project id is asked, so tests can use P without a route of their own.
    // Just the id p-git gets a storage record, which is what makes GitBasedProjectSendsUserfs see
    // userfs=true where the other tests see false.
    Platform().AddHandler("GET", "/v2/projects/{id}", [](const fake::RecordedRequest& r) {
      const std::string& id = r.path_params.at("id");
      // The fragment starts with its own comma, so the JSON stays valid either way: P gives
      // "entity":{"name":"n"}, and p-git gives "entity":{"name":"n","storage":{...}}.
      std::string storage = id == "p-git" ? R"(,"storage":{"type":"local_git_storage"})" : "";
      return Answer::Json(200, R"({"metadata":{"guid":")" + id + R"("},"entity":{"name":"n")" + storage + "}}");
    });
    // The connection names its type by id, and the route after it turns dt-vol into the name
    // "volumes". The volume v and the token t come back in ThroughAStorageVolumeConnection as the
    // path /calyx-volumes/v/ and the header "Bearer t", so the values must change together.
    Platform().AddRoute("GET", "/v2/connections/K",
                        {Answer::Json(200, R"({"entity":{"datasource_type":"dt-vol","properties":{"volume":"v","access_token":"t"}}})")});
    Platform().AddRoute("GET", "/v2/datasource_types/dt-vol", {Answer::Json(200, R"({"entity":{"name":"volumes"}})")});
  }
  static void TearDownTestSuite() {
    delete store_;
    // Cleared so that no stale pointer stays in the static member once the store is gone.
    store_ = nullptr;
    Cli::TearDownTestSuite();
  }

 protected:
  // The set is chosen to catch loose matching: dir/a.csv.bak starts with the whole name dir/a.csv,
  // dir/sub/b.csv lies one folder deeper, and top.txt has no folder. The contents are 4, 3, 2 and
  // 3 bytes long, and the listing tests expect those sizes.
  void SetUp() override {
    store_->Clear();
    store_->Put("project_id=P", "dir/a.csv", "a,b\n");
    store_->Put("project_id=P", "dir/a.csv.bak", "old");
    store_->Put("project_id=P", "dir/sub/b.csv", "bb");
    store_->Put("project_id=P", "top.txt", "top");
  }
  // The asset-files requests of a run (project reads left out).
  static std::vector<fake::RecordedRequest> FileRequests(const Outcome& o) {
    std::vector<fake::RecordedRequest> out;
    // The prefix takes in both the bare scope listing and the requests for a folder or a file. The
    // order of sending is kept, so a test can read [0] as the listing and [1] as the download that
    // follows it.
    for (const auto& r : o.api)
      if (r.path.starts_with("/v2/asset_files")) out.push_back(r);
    return out;
  }
  inline static fake::AssetFilesStore* store_ = nullptr;
};

// The rows of PathAndScopeResolution that have neither a scope flag nor a scope in the path expect
// this text in full, so a change of wording in the program has to be repeated here.
const std::string kScopeError =
    "The 'path' option must specify a scope: a project, a space, or a catalog. "
    "E.g. '/projects/11111111-1111-1111-1111-111111111111/files/dir/file'.";

// Reads the resolution off the request that `list` sends. A scope in the path beats the flag:
// projects/P with --space-id S still asks for project_id=P. A file path is listed through its
// parent folder with flat=true, so dir/a.csv asks for dir and a.csv asks for the root, %2F. A
// scope without a file path asks for the bare listing, with limit and offset present but empty.
TEST_F(AssetFileCommands, PathAndScopeResolution) {
  struct Case {
    std::string path;
    std::vector<std::string> scope;
    std::string target;  // the listing asked for; empty: the command fails
    // Compared as a prefix, which lets the last row stop before the changing end of its message
    // while the other failing rows give the whole text.
    std::string err_start;
  } cases[] = {
      {"oriel://default/projects/P/files/dir/a.csv", {}, "/v2/asset_files/dir?flat=true&project_id=P&userfs=false", ""},
      {"oriel://other/projects/P/files/dir/a.csv", {"--space-id", "S"}, "/v2/asset_files/dir?flat=true&project_id=P&userfs=false", ""},
      {"/spaces/S/files/a.csv", {"--project-id", "P"}, "/v2/asset_files/%2F?flat=true&space_id=S&userfs=false", ""},
      {"/catalogs/C", {}, "/v2/asset_files?catalog_id=C&limit=&offset=&userfs=false", ""},
      {"/files/dir/a.csv", {"--project-id", "P"}, "/v2/asset_files/dir?flat=true&project_id=P&userfs=false", ""},
      {"files/dir/a.csv", {"--space-id", "S"}, "/v2/asset_files/dir?flat=true&space_id=S&userfs=false", ""},
      {"a.csv", {"--project-id", "P"}, "/v2/asset_files/%2F?flat=true&project_id=P&userfs=false", ""},
      {"dir/a.csv", {"--project-id", "P"}, "/v2/asset_files/dir?flat=true&project_id=P&userfs=false", ""},
      {"/mnts/vol/a.csv", {"--project-id", "P"}, "/v2/asset_files/%2Fmnts%2Fvol?flat=true&project_id=P&userfs=false", ""},
      {"", {"--project-id", "P"}, "/v2/asset_files?limit=&offset=&project_id=P&userfs=false", ""},
      {"a.csv", {}, "", Failure("Path parsing error", kScopeError)},
      {"files/a.csv", {}, "", Failure("Path parsing error", kScopeError)},
      {"/files/a.csv", {}, "", Failure("Path parsing error", kScopeError)},
      {"", {}, "", Failure("Path parsing error", kScopeError)},
      {"dir/a.csv", {}, "", "FAILED\nPath parsing error:\ninvalid ORIEL Path (dir/a.csv) format: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = File({"list", "--output", "json"});
    // An empty path in a row means that --path is left out altogether, not that it is passed with
    // an empty value.
    if (!c.path.empty()) args.insert(args.end(), {"--path", c.path});
    args.insert(args.end(), c.scope.begin(), c.scope.end());
    SCOPED_TRACE(What(args));
    Outcome o = Run(args);
    auto files = FileRequests(o);
    // A refused path must stop the command before it reaches the files service, so a failing row
    // also checks that no such request went out.
    if (c.target.empty()) {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.starts_with(c.err_start)) << o.run.err;
      EXPECT_TRUE(files.empty());
      continue;
    }
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // Has to be fatal, because the next lines index files[0].
    ASSERT_EQ(files.size(), 1u) << o.run.err;
    EXPECT_EQ(files[0].target, c.target);
    EXPECT_EQ(files[0].header("Accept"), std::optional<std::string>(files[0].path == "/v2/asset_files" ? "application/json" : "*/*"));
  }
}

// The request covers the whole folder dir, and the command then narrows the answer to the path
// asked for. dir/a.csv.bak must drop out although its name begins with dir/a.csv, because a match
// has to be the path itself or something below it.
TEST_F(AssetFileCommands, ListKeepsThePathAndWhatLiesBelowIt) {
  Outcome o = Run(File({"list", "--path", "dir/a.csv", "--project-id", "P", "--output", "json", "-j", "resources[].path"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  \"dir/a.csv\"\n]\n");

  // Below dir the entries come as a.csv, a.csv.bak and sub/b.csv; skipping one and taking one
  // leaves a.csv.bak.
  o = Run(File({"list", "--path", "dir", "--project-id", "P", "--offset", "1", "--limit", "1", "--output", "json",
                "-j", "resources[].path"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  \"dir/a.csv.bak\"\n]\n");

  o = Run(File({"list", "--path", "dir/a.csv", "--project-id", "P"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // Without --output the entries print as a table after a line of dots. The size 4 is the length
  // of "a,b\n", and the e-4 beside it follows the same length.
  EXPECT_EQ(o.run.out,
            "...\n"
            "Path        Type   Size   Etag   Last Modified\n"
            "dir/a.csv   file   4      e-4    2026-12-01T10:00:00Z\n");

  // A folder the service cannot locate lists nothing.
  o = Run(File({"list", "--path", "nowhere/x", "--project-id", "P"}));
  // An unknown folder counts as an empty result, not as a failure, so the status stays 0.
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nNothing to show.\n");
  o = Run(File({"list", "--path", "nowhere/x", "--project-id", "P", "--output", "json"}));
  // With nothing to list, the JSON output is an empty object without a resources member, so a
  // script reading it cannot rely on that key being there.
  EXPECT_EQ(o.run.out, "{}\n");

  // A limit that is not a number is reported as a listing failure that quotes the value.
  o = Run(File({"list", "--path", "dir/a.csv", "--project-id", "P", "--limit", "ten"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nUnable to list files:\ninvalid limit \"ten\"")) << o.run.err;
}

// The first page of a scope of several pages prints as the same entries listed from their
// folder do, in every output, a zero size left out; an empty scope prints nothing.
TEST_F(AssetFileCommands, ScopePagePrintsAsTheFolderListingDoes) {
  // A file of zero bytes that falls third in the scope, after dir/a.csv and dir/a.csv.bak. With
  // --limit 3 it closes the first page, and dir/sub/b.csv and top.txt are left for later ones.
  // "resources[2]" below picks exactly this entry.
  store_->Put("project_id=P", "dir/empty", "");
  const std::vector<std::vector<std::string>> outputs = {
      {}, {"--output", "json"}, {"--output", "yaml"}, {"--output", "json", "-j", "resources[].[path, size]"},
      {"-j", "resources[2]"}};
  for (const auto& output : outputs) {
    std::vector<std::string> scope = File({"list", "--project-id", "P", "--limit", "3"});
    scope.insert(scope.end(), output.begin(), output.end());
    // Differs from the scope command by --path alone. Its first three entries are the same files,
    // so the two outputs can be compared byte for byte.
    std::vector<std::string> folder = File({"list", "--path", "dir", "--project-id", "P", "--limit", "3"});
    folder.insert(folder.end(), output.begin(), output.end());
    SCOPED_TRACE(What(scope));
    Outcome listed = Run(scope);
    EXPECT_EQ(listed.run.status, 0) << listed.run.err;
    auto pages = FileRequests(listed);
    // More entries remain in the scope, yet a single request is expected: without --all-pages the
    // command stops after one page.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].path, "/v2/asset_files");
    Outcome expected = Run(folder);
    EXPECT_EQ(expected.run.status, 0) << expected.run.err;
    EXPECT_EQ(listed.run.out, expected.run.out);
    EXPECT_EQ(listed.run.err, expected.run.err);
  }
  // The loop shows just that the two listings agree. This fixed table pins what they agree on,
  // above all the blank size of dir/empty beside its etag e-0.
  Outcome o = Run(File({"list", "--project-id", "P", "--limit", "3"}));
  EXPECT_EQ(o.run.out,
            "...\n"
            "Path            Type   Size   Etag   Last Modified\n"
            "dir/a.csv       file   4      e-4    2026-12-01T10:00:00Z\n"
            "dir/a.csv.bak   file   3      e-3    2026-12-01T10:00:00Z\n"
            "dir/empty       file          e-0    2026-12-01T10:00:00Z\n");
  // Nothing is stored under this space, which gives the scope listing the same empty forms that an
  // unknown folder has.
  o = Run(File({"list", "--space-id", "none", "--output", "json"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "{}\n");
  o = Run(File({"list", "--space-id", "none"}));
  EXPECT_EQ(o.run.out, "...\nNothing to show.\n");
}

// Five files with a limit of 2 make two full pages and a short one. The first run shows that a
// plain listing stops at 2 entries, the second that --all-pages joins the pages in order into one
// resources list.
TEST_F(AssetFileCommands, ListAllPagesWalksTheOffsets) {
  for (int i = 0; i < 5; ++i) store_->Put("space_id=S", "f" + std::to_string(i), "x");
  Outcome o = Run(File({"list", "--space-id", "S", "--limit", "2", "--output", "json", "-j", "length(resources)"}));
  EXPECT_EQ(o.run.out, "2\n") << o.run.err;

  o = Run(File({"list", "--space-id", "S", "--limit", "2", "--all-pages", "--output", "json", "-j", "resources[].path"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "[\n  \"f0\",\n  \"f1\",\n  \"f2\",\n  \"f3\",\n  \"f4\"\n]\n");
  std::vector<std::string> offsets;
  // The "-" stands for a request without the parameter, which keeps it apart from the first
  // request, where offset is sent but empty.
  for (const auto& r : FileRequests(o)) offsets.push_back(r.QueryParam("offset").value_or("-"));
  // The offsets grow by the limit: "" brings f0 and f1, 2 brings f2 and f3, 4 brings f4, and no
  // request for offset 6 follows.
  EXPECT_EQ(offsets, (std::vector<std::string>{"", "2", "4"}));
}

// A download to a file takes two requests: the listing of the parent folder, to find the file, and
// then the file itself. The first run covers the folder that has to be made, the second the flags
// that end up in the query or in the headers.
TEST_F(AssetFileCommands, DownloadToAFile) {
  const std::string out = Home() + "/dl/new/a.csv";
  // Clears the folder so that the run has to make dl/new itself; otherwise the mode checked below
  // could belong to a folder that was already there.
  fs::remove_all(Home() + "/dl");
  Outcome o = Run(File({"download", "--path", "dir/a.csv", "--project-id", "P", "--output-file", out, "--byte-limit", "3"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nOK\nOutput written to " + out + "\n");
  // All 4 bytes are expected despite --byte-limit 3: the limit goes out as byte_limit=3, the store
  // here sends the whole file, and the command writes what it receives without cutting it again.
  EXPECT_EQ(ReadAll(out), "a,b\n");
  struct stat st{};
  ASSERT_EQ(::stat((Home() + "/dl/new").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  auto files = FileRequests(o);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].target, "/v2/asset_files/dir?flat=true&project_id=P&userfs=false");
  // The slash in the file's path is sent as %2F, which makes the whole path one segment of the
  // URL.
  EXPECT_EQ(files[1].target, "/v2/asset_files/dir%2Fa.csv?byte_limit=3&project_id=P&userfs=false");

  // The flags that shape the answer reach the request.
  o = Run(File({"download", "--path", "dir/a.csv", "--project-id", "P", "--output-file", out, "--accept", "text/csv",
                "--byte-range", "0-1", "--size-limit", "2", "--signature", "sig", "--inflate=false", "--range", "bytes=0-1",
                "--output", "json"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  // With --output json the success notice gives way to an empty JSON string, so standard output
  // still parses as JSON.
  EXPECT_EQ(o.run.out, "\"\"\n");
  files = FileRequests(o);
  ASSERT_EQ(files.size(), 2u);
  // --byte-range and --range are separate flags: the first becomes the byte_range query parameter,
  // the second the Range header checked below. --accept travels as a header too. An explicit
  // --inflate=false is sent, not dropped as a default.
  EXPECT_EQ(files[1].target,
            "/v2/asset_files/dir%2Fa.csv?byte_range=0-1&inflate=false&project_id=P&signature=sig&size_limit=2&userfs=false");
  EXPECT_EQ(files[1].header("Accept"), std::optional<std::string>("text/csv"));
  EXPECT_EQ(files[1].header("Range"), std::optional<std::string>("bytes=0-1"));
}

// The superuser's download into a new folder of a user's (a home, run with `sudo -E`): the
// folder is made as the user, 0755, and the file is theirs.
TEST_F(AssetFileCommands, TheSuperusersDownloadIntoAUsersFolderIsTheirs) {
  // Changing the owner of a folder to another user needs superuser rights, so for anyone else the
  // setup below could not be done.
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser writes in another user's folder";
  const uid_t user = 65534;  // nobody
  const std::string theirs = Home() + "/their-home", out = theirs + "/newdir/a.csv";
  fs::remove_all(theirs);
  ASSERT_TRUE(fs::create_directory(theirs));
  // The owner is set before the run and newdir does not exist yet, so newdir and the file can get
  // their owner only from what the command does.
  ASSERT_EQ(::chown(theirs.c_str(), user, user), 0);
  Outcome o = Run(File({"download", "--path", "dir/a.csv", "--project-id", "P", "--output-file", out}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(ReadAll(out), "a,b\n");
  struct stat st{};
  ASSERT_EQ(::stat((theirs + "/newdir").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The folder and the file are checked one by one, because a right owner on the one says nothing
  // about the other.
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
}

// A file's bytes are written as stored: one kept gzip-encoded is asked for unencoded and not
// unzipped on the way, and a byte limit gives its first stored bytes.
TEST_F(AssetFileCommands, DownloadWritesTheStoredBytes) {
  std::string plain;
  for (int i = 0; i < 2000; ++i) plain += "line " + std::to_string(i) + " of a text kept compressed\n";
  const std::string gz = fake::Gzip(plain);
  // Makes sure that the limited case really cuts something; with 100 bytes or fewer, both cases
  // would expect the same content.
  ASSERT_GT(gz.size(), 100u);
  // The stored copy lets the listing find the file before the download. The handler below answers
  // the download request itself, with the encoding header.
  store_->Put("project_id=P", "web/plain.txt.gz", gz);
  // The service cuts at the byte limit itself.
  Platform().AddHandler("GET", "/v2/asset_files/web%2Fplain.txt.gz", [gz](const fake::RecordedRequest& r) {
    const auto limit = r.QueryParam("byte_limit");
    return Answer{.status = 200,
                  .headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                  .body = limit ? gz.substr(0, std::stoul(*limit)) : gz};
  });
  struct Case {
    std::vector<std::string> extra;
    std::string want;
  } cases[] = {{{}, gz}, {{"--byte-limit", "100"}, gz.substr(0, 100)}};
  const std::string out = Home() + "/peer.gz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "whole" : "limited");
    std::vector<std::string> args = {"download", "--project-id", "P", "--path", "web/plain.txt.gz", "--output-file", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome o = Run(File(args));
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    const std::string got = ReadAll(out);
    // Compares inside EXPECT_TRUE so that a failure prints the two sizes instead of thousands of
    // compressed bytes.
    EXPECT_TRUE(got == c.want) << got.size() << " bytes written, " << c.want.size() << " stored";
    auto files = FileRequests(o);
    ASSERT_FALSE(files.empty());
    // The download is the last request of the run, after the listing. "identity" asks the service
    // for no content encoding.
    EXPECT_EQ(files.back().header("Accept-Encoding"), std::optional<std::string>("identity"));
  }
}

// A storage-volume connection, in both path forms: the file path after the connection goes to
// the volumes service as one segment with the connection's token; the service sends whole
// files, so the byte limit cuts them here.
TEST_F(AssetFileCommands, ThroughAStorageVolumeConnection) {
  // Plays two parts by query: with dry_run=true it gives the details of the file in headers with
  // status 206, and otherwise the content with 200. It ignores any limit, so a shorter file on
  // disk must have been cut by the command.
  Platform().AddHandler("GET", "/calyx-volumes/v/v1/volumes/files/b%2Fdir%2Fa.csv", [](const fake::RecordedRequest& r) {
    if (r.QueryParam("dry_run") != std::optional<std::string>("true")) return Answer::Text(200, "a,b,c\n");
    Answer details = Answer::Text(206, "a,b,c\n");
    details.headers.push_back({"Resource-Type", "file"});
    details.headers.push_back({"Last-Modified", "2026-01-02T03:04:05Z"});
    return details;
  });
  const std::string out = Home() + "/vol/a.csv";
  for (const std::vector<std::string>& where : {std::vector<std::string>{"--path", "/projects/P/connections/K/files/b/dir/a.csv"},
                                                std::vector<std::string>{"--path", "connections/K/files/b/dir/a.csv",
                                                                         "--project-id", "P"}}) {
    SCOPED_TRACE(where[1]);
    // Puts the same path arguments behind each command, so all three commands run in both forms.
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), where.begin(), where.end());
      return Run(File(args));
    };
    Outcome o = with({"list", "--output", "json", "-j", "resources[].[path, size, type]"});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The path is shown from below the connection, b/dir/a.csv, and 6 is the length of "a,b,c\n".
    EXPECT_EQ(o.run.out, "[\n  [\n    \"b/dir/a.csv\",\n    6,\n    \"file\"\n  ]\n]\n");
    o = with({"download", "--output-file", out, "--byte-limit", "3"});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    // The service sends all 6 bytes, and the limit of 3 leaves "a,b".
    EXPECT_EQ(ReadAll(out), "a,b");
    o = with({"download", "--output-file", "-"});
    EXPECT_EQ(o.run.out, "a,b,c\n") << o.run.err;
    // The header checks sit behind a filter and would pass unnoticed if no request matched, so the
    // matches are counted. They cover the last run, the download to standard output.
    size_t volume_requests = 0;
    for (const auto& r : o.api) {
      if (!r.path.starts_with("/calyx-volumes/")) continue;
      ++volume_requests;
      EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer t"));
      EXPECT_EQ(r.header("Accept"), std::optional<std::string>("application/json"));
    }
    EXPECT_GE(volume_requests, 1u);
    // Files of a volume must not go through the asset-files service at all.
    EXPECT_TRUE(FileRequests(o).empty());
  }
}

// With "-" standard output holds the file alone, without the dots and the OK line, so it can be
// piped. The file is also fetched directly here, without the listing that goes before a download
// to disk.
TEST_F(AssetFileCommands, DownloadToStandardOutputPrintsOnlyTheBytes) {
  Outcome o = Run(File({"download", "--path", "top.txt", "--project-id", "P", "--output-file", "-"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "top");
  auto files = FileRequests(o);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].target, "/v2/asset_files/top.txt?project_id=P&userfs=false");
}

TEST_F(AssetFileCommands, DownloadFailures) {
  const std::string out = Home() + "/fail/a.bin";
  // Starts without the folder, which gives the check that the first run makes none its meaning.
  fs::remove_all(Home() + "/fail");
  // Not in the listing: no download request, no folder.
  Outcome o = Run(File({"download", "--path", "dir/zz.csv", "--project-id", "P", "--output-file", out}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err, Failure("Unable to download file", "File \"dir/zz.csv\" not found."));
  // The one request is the listing; it does not hold the name, so the command ends there.
  EXPECT_EQ(FileRequests(o).size(), 1u);
  EXPECT_FALSE(fs::exists(Home() + "/fail"));

  // A body cut short leaves no file behind, complete-looking or partial.
  store_->Put("project_id=P", "cut.bin", std::string(100000, 'c'));
  // Announces 100000 bytes and closes the connection partway. The file was stored just before so
  // that the listing finds it and the run gets as far as writing.
  Route("GET", "/v2/asset_files/cut.bin",
        Answer{.status = 200, .headers = {{"Content-Length", "100000"}}, .body = std::string(100000, 'c'), .close_mid_body = true});
  o = Run(File({"download", "--path", "cut.bin", "--project-id", "P", "--output-file", out}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError writing response to '" + out + "':\n")) << o.run.err;
  // The folder made for the download may stay, but it must be empty. This check is fatal because
  // is_empty throws when the folder does not exist.
  ASSERT_TRUE(fs::exists(Home() + "/fail"));
  EXPECT_TRUE(fs::is_empty(Home() + "/fail"));

  o = Run(File({"download", "--project-id", "P"}));
  EXPECT_EQ(o.run.status, 1);
  // Both missing flags are named in one message.
  EXPECT_EQ(o.run.err, Failure("Error executing command", "required flag(s) \"path\", \"output-file\" not set"));
}

// An upload sends a single request, without a listing before it. The store is read afterwards to
// see that the bytes arrived under the right scope and name, and that a refused upload left the
// old ones alone.
TEST_F(AssetFileCommands, Upload) {
  const std::string src = WriteFile("up.csv", "1,2\n");
  Outcome o = Run(File({"upload", "--path", "in/up.csv", "--file", src, "--project-id", "P"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  EXPECT_EQ(o.run.out, "...\nOK\n");
  auto files = FileRequests(o);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].target, "/v2/asset_files/in%2Fup.csv?project_id=P&userfs=false");
  // The content goes out as one part of a multipart body, typed application/octet-stream when no
  // type is given.
  ASSERT_EQ(files[0].parts.size(), 1u);
  EXPECT_EQ(files[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(store_->Get("project_id=P", "in/up.csv"), std::optional<std::string>("1,2\n"));

  // Standard input, a content type of its own.
  const std::string cmd = kTessel + " asset file upload --path in/stdin.txt --file - --file-content-type text/plain"
                          " --space-id S < " + src;
  // Run through a shell because the "<" in the command is what feeds the file to standard input.
  testing::RunResult r = testing::RunProgram("/bin/sh", {"-c", cmd}, BaseEnv(), Home());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(store_->Get("space_id=S", "in/stdin.txt"), std::optional<std::string>("1,2\n"));

  // --override=false keeps the existing file: the service refuses, nothing is lost.
  store_->Put("project_id=P", "keep.csv", "precious");
  o = Run(File({"upload", "--path", "keep.csv", "--file", src, "--project-id", "P", "--override=false", "--ensure-dir=false",
                "--inflate-mode", "skip"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError uploading file:\n")) << o.run.err;
  files = FileRequests(o);
  // The request is sent and the refusal comes from the service; the command does not look for an
  // existing file first.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].target, "/v2/asset_files/keep.csv?ensure_dir=false&inflate_mode=skip&override=false&project_id=P&userfs=false");
  EXPECT_EQ(store_->Get("project_id=P", "keep.csv"), std::optional<std::string>("precious"));

  // Without --file there is nothing to open, and the command fails before any request.
  o = Run(File({"upload", "--path", "x", "--project-id", "P"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_TRUE(o.run.err.starts_with("FAILED\nError opening file for upload:\n")) << o.run.err;
  EXPECT_TRUE(FileRequests(o).empty());
}

// The project read tells the command that p-git is kept in git, and the listing then carries
// userfs=true. The same call for P, in PathAndScopeResolution, carries userfs=false.
TEST_F(AssetFileCommands, GitBasedProjectSendsUserfs) {
  Outcome o = Run(File({"list", "--project-id", "p-git", "--output", "json"}));
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  auto files = FileRequests(o);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].target, "/v2/asset_files?limit=&offset=&project_id=p-git&userfs=true");
}

TEST_F(AssetFileCommands, TreeAndHelp) {
  Outcome o = Run({"asset", "--help"});
  EXPECT_NE(o.run.out.find("\n  file         Manage Asset Files API Docs.\n"), std::string::npos) << o.run.out;
  o = Run(File({"--help"}));
  // A reference into o, so the later assignment to o changes this text too; the checks on the
  // group's help have to come before it.
  const std::string& out = o.run.out;
  size_t d = out.find("\n  download "), l = out.find("\n  list "), u = out.find("\n  upload ");
  ASSERT_NE(d, std::string::npos) << out;
  EXPECT_LT(d, l);
  EXPECT_LT(l, u);
  // userfs is set from the project's storage and sent on its own, so the help must not offer it as
  // a flag.
  EXPECT_EQ(out.find("userfs"), std::string::npos);
  o = Run(File({"download", "--help"}));
  EXPECT_NE(o.run.out.find("   tessel asset-files asset-files download \\\n    --path=exampleString \\\n"), std::string::npos)
      << o.run.out;
  EXPECT_NE(o.run.out.find("--output-file=tempdir/example-output.txt"), std::string::npos);
  EXPECT_NE(o.run.out.find("Use '-' to print file contents to standard output."), std::string::npos);
}

}  // namespace
}  // namespace tessel::e2e
