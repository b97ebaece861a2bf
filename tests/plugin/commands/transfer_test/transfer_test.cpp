// `export download` and `import start` in process against the local test platform: the
// usage errors, downloads to a file and into a folder, interrupted downloads, and the
// archive a folder import puts on the wire.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/transfer.h"
#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/ui.h"
#include "utils/extended_utils.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

namespace fs = std::filesystem;
using fake::Answer;

// Drives the export and import commands in process and checks exit status, printed text, the files
// left on disk and the requests the local test platform recorded. Each test adds its routes, then
// calls the fixture's Exec, which clears the captured streams and the request log, builds the
// command group afresh and turns a ProcessExit into a status. MakeArchive and ListArchive convert
// between file contents and zip bytes held in memory, while Tree and Slurp look at the result on
// disk. Package state, properties and the wait interval are shared by the whole process, so SetUp
// prepares them and TearDown puts them back.
struct Entry {
  std::string name;
  std::string data;
  // The compression method as libzip reports it, kept so a test can tell a deflated entry from a
  // stored one.
  int method = 0;
};

// Opens the bytes in place: the third argument 0 leaves ownership with the caller, so the string
// must outlive the call. ZIP_CHECKCONS adds libzip's stricter consistency checks, so a malformed
// archive fails to open. The error text is written only on failure, so the caller passes in an
// empty string and reads empty as success. Entries come back in archive order, not sorted.
std::vector<Entry> ListArchive(const std::string& bytes, std::string* error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr) : nullptr;
  std::vector<Entry> out;
  if (z == nullptr) {
    *error = zip_error_strerror(&zerr);
    // zip_open_from_source takes over the source only when it succeeds, so after a failed open the
    // source still has to be freed here.
    if (src) zip_source_free(src);
    zip_error_fini(&zerr);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The data string is sized from the entry's recorded length up front, so the read below can
    // fill it in place.
    Entry e{st.name, std::string(st.size, '\0'), st.comp_method};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    // A read that returns fewer bytes than the recorded size, or an entry that can't be opened,
    // sets the error, but the entry is still listed and the loop goes on.
    if (f == nullptr || zip_fread(f, e.data.data(), st.size) != static_cast<zip_int64_t>(st.size)) *error = "short entry";
    if (f) zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Nothing was changed, so the archive is discarded rather than closed; this also releases the
  // source it took over.
  zip_discard(z);
  zip_error_fini(&zerr);
  return out;
}

// An archive of (name, content) pairs made with libzip.
std::string MakeArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  // zip_close gives up the archive's reference to the buffer. The extra reference taken here keeps
  // the buffer alive so the finished bytes can be read back afterwards.
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &zerr);
  for (const auto& [name, data] : files) {
    // The content is not copied, and libzip reads it only when zip_close writes the archive, so
    // the caller's strings must stay in place until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  // From here the buffer is read like a file: seek to the end, take the position as the size, go
  // back to the start and read it all.
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  const auto size = zip_source_tell(buf);
  zip_source_seek(buf, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  // Drops the reference taken by zip_source_keep, the last one left after zip_close.
  zip_source_free(buf);
  zip_error_fini(&zerr);
  return out;
}

// Lists files and folders below dir as relative paths, with each folder as an entry of its own: a
// file at out/a/b.json gives "out", "out/a" and "out/a/b.json". The result is sorted because
// directory iteration has no fixed order. A folder that doesn't exist gives an empty list, the
// same as an empty one.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that can't be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves both as the answer to the upload and as the answer to the later status request. Its id i1
// is what leads to /v2/asset_imports/i1, and its state is already completed, so one status request
// is enough.
constexpr std::string_view kImportRecord =
    R"({"metadata":{"id":"i1","space_id":"s1"},"entity":{"status":{"state":"completed"}}})";

// Gives each test a running platform, an empty work folder, a separate temporary folder and a UI
// whose output lands in string streams.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    clisdk::terminal::SetColorsEnabled(false);
    u = std::make_unique<utils::ExtendedUtils>(clisdk::terminal::NewUI(in, out, err));
    ASSERT_TRUE(platform_.Start());
    // The platform has to be running before its address can be stored, and package state is reset
    // so that nothing set up by an earlier test is reused with an old address.
    lib::props::Set("SPACE_URL", platform_.http_url());
    lib::props::Set("SPACE_AUTH_TYPE", "noauth");
    ResetPackageState();
    // The wait settings are global, so the old interval is remembered for TearDown. One
    // millisecond keeps the import tests from sleeping between status requests.
    saved_interval_ = utils::GetWaitSettings().interval;
    utils::GetWaitSettings().interval = std::chrono::milliseconds(1);
    work_ = home_.File("work");
    fs::create_directories(work_);
    // Archives unpacked into a folder are spooled here first.
    tmp_ = home_.File("tmp");
    fs::create_directories(tmp_);
    home_.Set("TMPDIR", tmp_);
  }
  void TearDown() override {
    utils::GetWaitSettings().interval = saved_interval_;
    lib::props::Unset("SPACE_URL");
    lib::props::Unset("SPACE_AUTH_TYPE");
    ResetPackageState();
  }

  // Runs `export ...` or `import ...` with the given output format; the exit status.
  int Exec(std::vector<std::string> args, const std::string& format = "table",
           const std::function<void()>& adjust = nullptr) {
    // Streams and recorded requests are emptied first, so after each run they hold that run alone.
    // Routes added before the call still answer.
    out.str("");
    err.str("");
    platform_.Clear();
    u->SetOutputFormat(format);
    const std::string group = args.front();
    // The first argument picks the group and is not passed on, so args must not be empty:
    // {"export", "download", ...} runs the export group with "download" in front.
    args.erase(args.begin());
    auto root = group == "export" ? GetExportGroup(*u) : GetImportGroup(*u);
    root->SetSilenceErrors(true);
    root->SetSilenceUsage(true);
    // Runs after the group is built and before it executes, the point at which a test can still
    // swap a runner's sender.
    if (adjust) adjust();
    try {
      root->Execute(args);
      return 0;
    } catch (const utils::ProcessExit& e) {
      return e.code;
    }
  }

  // The exact block expected on the error stream. Tests search for it rather than compare the
  // whole stream, since warnings may stand around it.
  std::string Failure(std::string_view context, std::string_view text) {
    return fmt::format("FAILED\n{}:\n{}\n", context, text);
  }

  // Declared before the utils object that is built over them, so the streams are destroyed after
  // it.
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<utils::ExtendedUtils> u;
  fake::TempHome home_;
  fake::Platform platform_;
  std::string work_, tmp_;
  std::chrono::milliseconds saved_interval_{};
};

// The catch-all route would answer a request with success, so a command that slipped past its
// checks would show up both in the status and in the request log.
TEST_F(Transfer, UsageErrorsSendNothing) {
  platform_.AddRoute("*", "/*", {Answer::Json(200, std::string(kImportRecord))});
  const std::string f = work_ + "/f.zip", d = work_ + "/d";
  fs::create_directories(d);
  struct Case {
    std::vector<std::string> args;
    std::string context, text;
  } cases[] = {
      {{"export", "download", "--export-id", "e1"}, "Usage error",
       "One of the flags --output-file or --output-dir must be specified."},
      {{"export", "download", "--export-id", "e1", "--output-file", f, "--output-dir", d}, "Usage error",
       "The flags --output-file and --output-dir are mutually exclusive."},
      {{"export", "download", "--output-file", f}, "Error executing command", "required flag(s) \"export-id\" not set"},
      {{"import", "start", "--space-id", "s1"}, "Usage error",
       "One of the flags --import-file or --import-dir must be specified."},
      {{"import", "start", "--import-file", f, "--import-dir", d}, "Usage error",
       "The flags --import-file and --import-dir are mutually exclusive."},
      {{"import", "start", "--import-file", work_ + "/missing.zip"}, "Error opening file '" + work_ + "/missing.zip'",
       "open " + work_ + "/missing.zip: no such file or directory"},
      {{"import", "start", "--import-dir", work_ + "/nowhere"}, "Error importing from '" + work_ + "/nowhere'",
       "stat " + work_ + "/nowhere: no such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(Exec(c.args), 1) << what;
    EXPECT_NE(err.str().find(Failure(c.context, c.text)), std::string::npos) << what << "\n" << err.str();
    EXPECT_TRUE(platform_.Requests().empty()) << what;
  }
  // Only the folder made above remains: none of the refused downloads created f.zip.
  EXPECT_EQ(Tree(work_), std::vector<std::string>{"d"});
}

// Runs the same download for each target and output format. With table the status lines are
// printed; json and yaml print an empty string value instead, and yaml adds one more newline. The
// --progress flag changes neither the printed text nor the files.
TEST_F(Transfer, DownloadToFileAndFolder) {
  const std::string archive = MakeArchive({{"a/b.json", R"({"b":1})"}, {"c.txt", "see"}});
  platform_.AddRoute("GET", "/v2/asset_exports/e1/content", {Answer{.status = 200, .body = archive}});
  const std::string file = work_ + "/export.zip", dir = work_ + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string format, printed;
    std::vector<std::string> tree;
  } cases[] = {
      {{"--output-file", file}, "table", "...\nOK\nOutput written to " + file + "\n", {"export.zip"}},
      {{"--output-file", file}, "json", "\"\"\n", {"export.zip"}},
      {{"--output-dir", dir}, "table", "...\nOK\nOutput written to " + dir + "\n", {"out", "out/a", "out/a/b.json", "out/c.txt"}},
      {{"--output-dir", dir}, "yaml", "\"\"\n\n", {"out", "out/a", "out/a/b.json", "out/c.txt"}},
      {{"--output-file", file, "--progress"}, "table", "...\nOK\nOutput written to " + file + "\n", {"export.zip"}},
      {{"--output-dir", dir, "--progress"}, "json", "\"\"\n", {"out", "out/a", "out/a/b.json", "out/c.txt"}},
  };
  for (const auto& c : cases) {
    // Starting each case from an empty folder makes the tree comparison show only what this run
    // wrote.
    fs::remove_all(work_);
    fs::create_directories(work_);
    std::vector<std::string> args = {"export", "download", "--export-id", "e1", "--space-id", "s1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string what = fmt::format("{} {}", c.format, fmt::join(c.args, " "));
    ASSERT_EQ(Exec(args, c.format), 0) << what << "\n" << err.str();
    EXPECT_EQ(out.str(), c.printed) << what;
    EXPECT_EQ(Tree(work_), c.tree) << what;
    auto r = platform_.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "/v2/asset_exports/e1/content?space_id=s1");
    EXPECT_EQ(r[0].header("Accept"), std::optional<std::string>("application/zip"));
  }
  EXPECT_EQ(Slurp(dir + "/a/b.json"), R"({"b":1})");
  // The spooled archive must be gone once its entries are unpacked.
  EXPECT_TRUE(Tree(tmp_).empty());
  fs::remove_all(work_);
  fs::create_directories(work_);
  ASSERT_EQ(Exec({"export", "download", "--export-id", "e1", "--output-file", file}), 0);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both binary archives.
  EXPECT_TRUE(Slurp(file) == archive);
}

// Entries the entry rule refuses are left out, each named, and the command fails once the others
// are written: an unpacked export missing files is no success.
TEST_F(Transfer, DownloadToFolderFailsOverEntriesLeftOut) {
  // Of the five entries, three have a path segment that is refused: "..", "." and an empty one in
  // a//b.json. The two plain names must still be written.
  const std::string archive = MakeArchive(
      {{"a/b.json", R"({"b":1})"}, {"../up.txt", "x"}, {"c/./d.txt", "x"}, {"c.txt", "see"}, {"a//b.json", "again"}});
  platform_.AddRoute("GET", "/v2/asset_exports/e1/content", {Answer{.status = 200, .body = archive}});
  const std::string dir = work_ + "/out";
  for (const char* format : {"table", "json"}) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    EXPECT_EQ(Exec({"export", "download", "--export-id", "e1", "--space-id", "s1", "--output-dir", dir}, format), 1)
        << format;
    EXPECT_EQ(out.str().find("OK"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("Output written"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find(Failure("Error writing response to '" + dir + "'",
                                     "3 archive entries not written: '../up.txt', 'c/./d.txt', 'a//b.json'")),
              std::string::npos)
        << err.str();
    EXPECT_EQ(Tree(work_), (std::vector<std::string>{"out", "out/a", "out/a/b.json", "out/c.txt"})) << format;
    // a//b.json names the same file as a/b.json on disk, so finding the first content shows that
    // the refused entry did not overwrite it.
    EXPECT_EQ(Slurp(dir + "/a/b.json"), R"({"b":1})");
  }
}

TEST_F(Transfer, InterruptedDownloadLeavesNothingThatLooksWhole) {
  // Random bytes hardly compress, which keeps the archive large enough to be cut in the middle.
  // The fixed seed gives the same bytes on each run.
  std::string noise(200000, '\0');
  std::mt19937 gen(7);
  for (auto& ch : noise) ch = static_cast<char>(gen());
  const std::string archive = MakeArchive({{"a/b.json", noise}});
  // The chunked case sends bytes 0 to 4999 and 5000 to 9999, so the archive must be longer than
  // 10000 for that to be a true part of it.
  ASSERT_GT(archive.size(), 10000u);
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"cut with a length", Answer{.status = 200, .body = archive, .close_mid_body = true}},
      {"cut while chunked",
       Answer{.status = 200, .chunked = {{archive.substr(0, 5000)}, {archive.substr(5000, 5000)}}, .close_mid_body = true}},
      {"error answer", Answer::Json(404, R"({"errors":[{"code":"not_found","message":"export e1 not found"}]})")},
  };
  const std::string file = work_ + "/export.zip";
  for (const auto& c : cases) {
    for (std::string target : {std::string("--output-file"), std::string("--output-dir")}) {
      fs::remove_all(work_);
      fs::create_directories(work_);
      // A download replaces an older file only when it is whole.
      if (target == "--output-file") std::ofstream(file) << "previous";
      platform_.AddRoute("GET", "/v2/asset_exports/e1/content", {c.answer});
      const std::string path = target == "--output-file" ? file : work_ + "/out";
      EXPECT_EQ(Exec({"export", "download", "--export-id", "e1", target, path}), 1) << c.what << " " << target;
      EXPECT_NE(err.str().find("FAILED"), std::string::npos) << c.what;
      if (target == "--output-file") {
        // The old file is still there with its old content, and no partial file was left beside
        // it.
        EXPECT_EQ(Tree(work_), std::vector<std::string>{"export.zip"}) << c.what;
        EXPECT_EQ(Slurp(file), "previous") << c.what;
      } else {
        // Not even the target folder may exist after a failed download.
        EXPECT_TRUE(Tree(work_).empty()) << c.what << " " << target;
      }
      EXPECT_TRUE(Tree(tmp_).empty()) << c.what;
    }
  }
}

// Checks which files of a folder reach the uploaded archive: regular files go in, while links and
// a pipe are skipped with a warning each. The sub-folder e is empty and yields neither an entry
// nor a warning.
TEST_F(Transfer, ImportFromFolder) {
  platform_.AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, std::string(kImportRecord))});
  platform_.AddRoute("GET", "/v2/asset_imports/i1", {Answer::Json(200, std::string(kImportRecord))});
  const std::string dir = work_ + "/assets";
  fs::create_directories(dir + "/sub");
  fs::create_directories(dir + "/e");
  std::ofstream(dir + "/x.txt") << "ex";
  std::ofstream(dir + "/sub/y.txt") << "why";
  // Lies outside the imported folder and is reachable only through the links, so its content in
  // the archive would mean a link was followed.
  std::ofstream(work_ + "/secret") << "outside";
  fs::create_symlink(work_ + "/secret", dir + "/link.txt");
  // Points at the parent of the imported folder, so a walk that followed it would come back to the
  // same folder again.
  fs::create_directory_symlink(work_, dir + "/up");
  // Opening a pipe for reading blocks until something writes to it, so the walk has to skip it by
  // type without opening it.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
  fs::create_directories(work_ + "/empty");

  struct Case {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> warned;
  } cases[] = {
      {dir, {{"sub/y.txt", "why"}, {"x.txt", "ex"}}, {dir + "/link.txt", dir + "/pipe", dir + "/up"}},
      {work_ + "/empty", {}, {}},
      {dir + "/x.txt", {{"x.txt", "ex"}}, {}},
  };
  // The second case uploads a valid archive with no entries, and the third gives a single file
  // where a folder is expected, which is packed under its base name.
  for (const auto& c : cases) {
    ASSERT_EQ(Exec({"import", "start", "--import-dir", c.dir, "--space-id", "s1", "--format", "json"}, "json"), 0)
        << c.dir << "\n" << err.str();
    auto posts = platform_.Requests("POST", "/v2/asset_imports");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/v2/asset_imports?space_id=s1");
    const fake::MultipartPart* file = nullptr;
    const fake::MultipartPart* format = nullptr;
    // Parts are found by name, so their order in the request doesn't matter.
    for (const auto& p : posts[0].parts) {
      if (p.name == "file") file = &p;
      if (p.name == "format") format = &p;
    }
    ASSERT_NE(file, nullptr) << posts[0].decode_error;
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->data, "json");
    std::string error;
    auto entries = ListArchive(file->data, &error);
    EXPECT_EQ(error, "") << c.dir;
    ASSERT_EQ(entries.size(), c.entries.size()) << c.dir;
    // Compared by position, so the order of the entries is fixed too: sub/y.txt comes before
    // x.txt.
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.entries[i].first);
      EXPECT_EQ(entries[i].data, c.entries[i].second);
      EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
    }
    for (const auto& w : c.warned) EXPECT_NE(err.str().find("Skipped '" + w + "'"), std::string::npos) << err.str();
    if (c.warned.empty()) { EXPECT_EQ(err.str().find("Skipped"), std::string::npos) << err.str(); }
    // The wait ran, and its record is what prints.
    EXPECT_EQ(platform_.Requests("GET", "/v2/asset_imports/i1").size(), 1u);
    EXPECT_NE(out.str().find("\"id\": \"i1\""), std::string::npos) << out.str();
  }
}

// A file name that starts with an at sign must be opened as a plain name, not given a special
// meaning.
TEST_F(Transfer, ImportFileWithAtSign) {
  platform_.AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, std::string(kImportRecord))});
  platform_.AddRoute("GET", "/v2/asset_imports/i1", {Answer::Json(200, std::string(kImportRecord))});
  std::ofstream(work_ + "/@export.zip") << "zip bytes";
  const fs::path previous = fs::current_path();
  // Only a relative path lets the argument itself begin with the at sign, hence the change of
  // folder. The current folder belongs to the whole process, so it is restored before any
  // assertion can leave the test.
  fs::current_path(work_);
  const int status = Exec({"import", "start", "--import-file", "@export.zip", "--project-id", "p1"});
  fs::current_path(previous);
  ASSERT_EQ(status, 0) << err.str();
  auto posts = platform_.Requests("POST", "/v2/asset_imports");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/v2/asset_imports?project_id=p1");
  ASSERT_EQ(posts[0].parts.size(), 1u) << posts[0].decode_error;
  EXPECT_EQ(posts[0].parts[0].name, "file");
  EXPECT_EQ(posts[0].parts[0].data, "zip bytes");
}

// Covers a file that disappears between listing the folder and reading it for the upload.
TEST_F(Transfer, FileGoneAfterTheWalkStopsTheUpload) {
  platform_.AddRoute("POST", "/v2/asset_imports", {Answer::Json(202, std::string(kImportRecord))});
  const std::string dir = work_ + "/assets";
  fs::create_directories(dir);
  std::ofstream(dir + "/a.txt") << "first";
  std::ofstream(dir + "/b.txt") << "second";
  // The walk has seen both files by the time the request is sent.
  auto remove_then_send = [&] {
    // Wraps the sender of the import command. The original is copied first, so the new one can
    // remove b.txt and then carry on with the normal request.
    pattern::Runner* start = Runtime().Find("space-import-start");
    ASSERT_NE(start, nullptr);
    pattern::Sender inner = start->sender;
    start->sender = [inner, dir](void* options) {
      fs::remove(dir + "/b.txt");
      return inner(options);
    };
  };
  EXPECT_EQ(Exec({"import", "start", "--import-dir", dir, "--space-id", "s1"}, "table", remove_then_send), 1);
  // The error names the file that could not be opened, not a failed connection.
  EXPECT_NE(err.str().find(Failure("Error importing from '" + dir + "'",
                                   "open " + dir + "/b.txt: no such file or directory")),
            std::string::npos)
      << err.str();
  // No status request follows, as the upload never gave an import to wait for.
  EXPECT_TRUE(platform_.Requests("GET", "/v2/asset_imports/i1").empty());
}

}  // namespace
}  // namespace tessel::plugin::commands::spacev2
