// Data-integration uploads and downloads as streams: 3 MiB zip imports, attachments, library
// files and migration archives from a file and from a stream of unknown length, sent chunked
// and byte for byte (to a sink that hashes them, or compressed on the way when
// VELDER_ENABLE_GZIP says so); downloads and the flow export handed back unread and exact, with
// and without Content-Length; a refused download gives no stream and the service's text; with
// the trace on, a stream body is dumped as its length and type and still sent whole.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/authenticators.h"
#include "core/io.h"
#include "core/logger.h"
#include "fakeplatform/fake_platform.h"
#include "fakeplatform/test_env.h"
#include "lib/props/props.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel {
namespace {

using namespace sdk::velderv3;
using fake::Answer;
namespace runtime = sdk::runtime;

// Moves bodies of about 3 MiB through the client to and from a local fake platform and checks that
// every byte arrives. Uploads wrap a file or an in-memory stream in a reader, hand it to one of
// the client's calls, and then inspect the request the platform recorded, either as a stored body
// or as a count and hash. Downloads script an answer, take the stream the client returns and read
// it to the end. Bodies come from one generator with a fixed seed, so expected and received bytes
// can be compared directly or by hash. Clients are built from process-wide properties that are set
// and removed around the construction.
constexpr size_t kSize = 3 * 1024 * 1024;

// Bytes that show a shifted, dropped or repeated piece: no period divides a read size.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The start value must not be zero: the shifts and XORs below map zero to zero, and every byte
  // would then be the same. Being fixed, it also gives the same bytes on each run, and a longer
  // pattern begins with the shorter one.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    // A 32-bit xorshift step. The three shifts go together: this triple passes through every
    // nonzero state before it repeats, and other amounts may give a much shorter cycle. The type
    // must stay 32 bits wide so that the left shifts drop their high bits.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low byte of the state.
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Gives the digest as 64 lowercase hex digits, the form in which the platform's sink reports its
// own hash, so the two strings can be compared as they are.
std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// A stream of unknown length that counts how it is read.
class UnsizedReader : public core::Reader {
 public:
  explicit UnsizedReader(std::string data) : data_(std::move(data)) {}
  // Hands out at most n bytes and returns 0 once the data is used up, which tells the caller that
  // the stream has ended. With 5 bytes of data and a buffer of 2 the calls return 2, 2, 1 and 0.
  // The object cannot be rewound, so each upload needs a new one.
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    // pos_ grows only by k, which is capped by what is left, so it cannot pass the size and the
    // unsigned subtraction cannot wrap.
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    // Records the bytes handed over, not the size asked for, so a large buffer alone does not
    // raise it.
    largest = std::max(largest, k);
    return k;
  }
  int reads = 0;
  size_t largest = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

class VelderStreams : public ::testing::Test {
 protected:
  // Only the platform is started here. The client is left to each test because the gzip setting is
  // fixed when it is built.
  void SetUp() override { ASSERT_TRUE(platform_.Start()); }
  // Built from the service's properties, as the command group builds it.
  std::shared_ptr<VelderV3> Client(bool gzip) {
    // The properties belong to the process and not to the fixture, so they have to be in place
    // before the client is built.
    lib::props::Set("VELDER_URL", platform_.http_url() + "/data_intg");
    lib::props::Set("VELDER_AUTH_TYPE", "noauth");
    lib::props::Set("VELDER_ENABLE_GZIP", gzip ? "true" : "false");
    auto c = NewVelderV3UsingExternalConfig({});
    // Removed straight after the construction, whether it worked or not, so that no later test
    // picks them up. The client must have read them by now.
    for (const char* n : {"VELDER_URL", "VELDER_AUTH_TYPE", "VELDER_ENABLE_GZIP"}) lib::props::Unset(n);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be used in
    // a function that returns one. Callers get null on failure and assert on it themselves.
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : nullptr;
  }
  fake::TempHome home_;
  fake::Platform platform_;
};

TEST_F(VelderStreams, UploadThreeMebibytes) {
  const std::string data = Pattern(kSize);
  const std::string file = home_.File("flows.zip");
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // reader opens it. Binary mode keeps newline bytes in the pattern from being translated.
  std::ofstream(file, std::ios::binary) << data;
  // Registered once for all cases, so the loop counts on Clear dropping the recorded requests but
  // keeping this route.
  platform_.AddRoute("*", "/data_intg/v3/assets*", {Answer::Json(201, R"({"id":"up","version":1})")});

  using Upload = std::function<std::optional<Error>(VelderV3&, std::shared_ptr<core::Reader>)>;
  const Upload import = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    auto o = c.NewZipImportOptions(std::move(r));
    o->SetProjectID("p");
    auto [asset, resp, err] = c.ZipImport(o.get());
    return err;
  };
  const Upload create = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    auto [a, resp, err] =
        c.CreateAttachment(c.NewCreateAttachmentOptions("a1", "n", "application/zip", std::move(r)).get());
    // The "up" is the id in the route's answer: it shows that the answer was decoded into the
    // record, not merely accepted.
    if (!err && (!a || a->ID != "up")) return std::optional<Error>(Error("no attachment record"));
    return err;
  };
  const Upload replace = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
    return c.ReplaceAttachment(c.NewReplaceAttachmentOptions("a1", "t1", "n", "text/plain", std::move(r)).get()).error;
  };
  const struct {
    const char* name;
    // A reference to one of the three functions above, which outlive the table.
    const Upload& upload;
    bool from_file;
    const char* method;
    bool gzip;  // VELDER_ENABLE_GZIP: the body is compressed on the way, the platform decompresses
  } cases[] = {
      {"zip import from a file", import, true, "PUT", false},
      {"zip import from a stream of unknown length", import, false, "PUT", false},
      {"attachment from a file", create, true, "POST", false},
      {"replaced attachment from a stream of unknown length", replace, false, "PUT", false},
      {"zip import compressed", import, false, "PUT", true},
      {"attachment from a file compressed", create, true, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    auto client = Client(c.gzip);
    ASSERT_TRUE(client);
    std::shared_ptr<core::Reader> reader;
    // A second handle on the same object as reader, kept so that its counters can be read after
    // the upload. It stays null when the body comes from a file.
    std::shared_ptr<UnsizedReader> unsized;
    if (c.from_file) {
      // Opened anew for each case, since an upload uses its reader up.
      auto f = core::FileReader::Open(file);
      ASSERT_TRUE(f) << f.error().message();
      reader = *f;
    } else {
      unsized = std::make_shared<UnsizedReader>(data);
      reader = unsized;
    }
    auto err = c.upload(*client, reader);
    ASSERT_FALSE(err) << err->message();
    auto reqs = platform_.Requests();
    // One request exactly: the body was not sent a second time.
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    // The same type in every case, although the attachments were given application/zip and
    // text/plain: the type passed in the options is not what the request's header carries.
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    EXPECT_EQ(r.header("Content-Encoding"), c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    // The bytes 1f 8b open every gzip stream. This looks at the body as sent, while the checks
    // below use the decompressed one.
    if (c.gzip) { EXPECT_TRUE(r.body.starts_with("\x1f\x8b")) << "a gzip stream on the wire"; }
    ASSERT_EQ(r.decoded_body.size(), data.size()) << r.decode_error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB.
    EXPECT_TRUE(r.decoded_body == data) << "the bytes differ from the source";
    EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
    // Holds for files too, even though their length could be known in advance.
    EXPECT_FALSE(r.header("Content-Length"));
    if (unsized) {
      // Reading everything in one call would take two reads, the data and then the 0 that ends it,
      // so more than two means pieces. The next check rules out a single read that took it all.
      EXPECT_GT(unsized->reads, 2) << "the stream is read piece by piece";
      EXPECT_LT(unsized->largest, kSize);
    }
  }
}

TEST_F(VelderStreams, Downloads) {
  // The extra 17 bytes keep the size off any round block boundary, so the last piece is a short
  // one.
  const std::string data = Pattern(kSize + 17);
  std::vector<fake::Chunk> chunks;
  // Gives 32 chunks: 31 of 100000 bytes and a last one of 45745.
  for (size_t at = 0; at < data.size(); at += 100000) chunks.push_back({data.substr(at, 100000)});
  // The answer's own type does not matter: the body is handed back unread.
  Answer sized = Answer::Json(200, data);
  Answer chunked;
  chunked.chunked = chunks;
  const Answer refused = Answer::Json(404, R"({"errors":[{"code":"not_found","message":"no such asset"}]})");
  // Plain text without an error object, so the message has to come from the status: 404 gives "Not
  // Found" and the word "gone" is not used.
  const Answer bare_refusal = Answer::Text(404, "gone");

  using Download = std::function<runtime::Response<core::Reader>(VelderV3&)>;
  const Download attachment = [](VelderV3& c) { return c.GetAttachment(c.NewGetAttachmentOptions("a1", "t1").get()); };
  const Download archive = [](VelderV3& c) { return c.ZipExport(c.NewZipExportOptions("a1").get()); };
  const Download library_file = [](VelderV3& c) {
    return c.DownloadVelderLibraryFile(c.NewDownloadVelderLibraryFileOptions("l1").get());
  };
  const Download library_zip = [](VelderV3& c) {
    return c.ExportVelderLibraryZip(c.NewExportVelderLibraryZipOptions("team/lib").get());
  };
  const Download rule_zip = [](VelderV3& c) { return c.ExportZip(c.NewExportZipOptions("loc", "r1").get()); };
  const Download flows = [](VelderV3& c) {
    return c.ExportFlowsWithDependencies(c.NewExportFlowsWithDependenciesOptions({}).get());
  };
  const struct {
    const char* name;
    const Download& download;
    const Answer& answer;
    const char* error;  // null: the whole body arrives
  } cases[] = {
      {"attachment with Content-Length", attachment, sized, nullptr},
      {"attachment without Content-Length", attachment, chunked, nullptr},
      {"archive with Content-Length", archive, sized, nullptr},
      {"archive without Content-Length", archive, chunked, nullptr},
      {"archive refused", archive, refused, "no such asset"},
      {"attachment refused without an error object", attachment, bare_refusal, "Not Found"},
      {"library files as one zip", library_file, chunked, nullptr},
      {"library zip", library_zip, sized, nullptr},
      {"library zip refused", library_zip, refused, "no such asset"},
      {"rule zip", rule_zip, chunked, nullptr},
      {"flows with their dependencies", flows, sized, nullptr},
      {"flows refused", flows, refused, "no such asset"},
  };
  // One client serves every case, as nothing here depends on the gzip setting.
  auto client = Client(false);
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    platform_.AddRoute("*", "/data_intg/v3/*", {c.answer});
    auto [stream, resp, err] = c.download(*client);
    // The response is there for a refusal as well, so a caller can read the status.
    ASSERT_TRUE(resp);
    if (c.error != nullptr) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), c.error);
      // With no stream there is nothing for the caller to read or close.
      EXPECT_FALSE(stream);
      EXPECT_EQ(resp->StatusCode, 404);
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    ASSERT_TRUE(stream);
    // Both pointers lead to one object, so reading through either uses up the other.
    EXPECT_EQ(resp->Result.stream, stream) << "the response's result is the same stream";
    // The options that started the download were temporaries and are gone by now, so the stream
    // must stand without them.
    auto got = core::ReadAll(*stream);
    // Closed before the assertions, so a failed one does not leave it open.
    stream->Close();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), data.size());
    EXPECT_TRUE(*got == data) << "the bytes differ from the answer";
  }
}

using Upload = std::function<std::optional<Error>(VelderV3&, std::shared_ptr<core::Reader>)>;

// The uploads of libraries, rules and migrations, each answered with a record its result takes.
const Upload kLibraryFile = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
  auto o = c.NewUploadVelderLibraryFileOptions("l1", std::move(r));
  // The name holds a slash, yet the path expected below ends at the library's id: the name is not
  // part of the path.
  o->SetFileName("dir/a.xsd");
  auto [lib, resp, err] = c.UploadVelderLibraryFile(o.get());
  if (!err && !lib) return std::optional<Error>(Error("no library record"));
  return err;
};
// The slash in "team/lib" must be escaped as team%2Flib to stay within one path segment; the table
// of the test checks that.
const Upload kLibraryZip = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
  return c.ImportVelderLibraryZip(c.NewImportVelderLibraryZipOptions("team/lib", std::move(r)).get()).error;
};
const Upload kRuleZip = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
  auto [map, resp, err] = c.ImportZip(c.NewImportZipOptions("loc", "r1", std::move(r)).get());
  if (!err && !map) return std::optional<Error>(Error("no answer object"));
  return err;
};
// Succeeds only if the answer decodes to a status whose metadata id is i1, so every route used
// with it has to answer with kStatus.
const Upload kLegacyMigration = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
  auto o = c.NewCreateMigrationOptions(std::move(r));
  o->SetProjectID("p")->SetOnFailure("stop");
  auto [status, resp, err] = c.CreateMigration(o.get());
  if (!err && (!status || !status->Metadata || status->Metadata->ID != "i1"))
    return std::optional<Error>(Error("no import status"));
  return err;
};
const Upload kZipMigration = [](VelderV3& c, std::shared_ptr<core::Reader> r) {
  return c.CreateFromZipMigration(c.NewCreateFromZipMigrationOptions(std::move(r)).get()).error;
};
// One answer for all five uploads. The i1 is the id the legacy migration looks for; the library
// file and rule uploads only need some record to come out of it.
constexpr const char* kStatus = R"({"metadata":{"id":"i1","url":"u"},"entity":{"status":"in_progress","import_data_flows":[]}})";

// Sent chunked as they are read: to a sink, which counts and hashes the bytes as they come,
// or compressed on the way (VELDER_ENABLE_GZIP) to a route that decompresses them.
TEST_F(VelderStreams, LibraryRuleAndMigrationUploads) {
  const std::string data = Pattern(kSize);
  // The sink keeps a count and a hash and not the body, so the expected hash is worked out once
  // here and compared in every case.
  const std::string sha = Sha256(data);
  const std::string file = home_.File("archive.bin");
  std::ofstream(file, std::ios::binary) << data;
  const struct {
    const char* name;
    const Upload& upload;
    bool from_file;
    const char* method;
    const char* path;
    // Also picks the kind of route. A sink would hash the compressed bytes as they come, which
    // cannot match the hash of the source, so the compressed cases use a plain route that keeps
    // the body and offers it decompressed.
    bool gzip;
  } cases[] = {
      {"library file from a file", kLibraryFile, true, "PUT", "/data_intg/v3/schema_libraries/l1", false},
      {"library zip from a stream of unknown length", kLibraryZip, false, "PUT",
       "/data_intg/v3/schema_libraries/team%2Flib/zip", false},
      {"rule zip from a file", kRuleZip, true, "PUT", "/data_intg/v3/tidewell/rules/r1/zip", false},
      {"legacy archive from a file", kLegacyMigration, true, "POST", "/data_intg/v3/migration/ovb_imports", false},
      {"zip archive from a stream of unknown length", kZipMigration, false, "POST", "/data_intg/v3/migration/zip_imports",
       false},
      {"library file compressed", kLibraryFile, false, "PUT", "/data_intg/v3/schema_libraries/l1", true},
      {"legacy archive from a file compressed", kLegacyMigration, true, "POST", "/data_intg/v3/migration/ovb_imports", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    // The same key: each case's route replaces the last one.
    if (c.gzip)
      platform_.AddRoute("*", "/data_intg/*", {Answer::Json(200, kStatus)});
    else
      platform_.AddSinkHandler("*", "/data_intg/*", [](const fake::RecordedRequest&) { return Answer::Json(200, kStatus); });
    // Built for each case, because gzip is read when the client is made.
    auto client = Client(c.gzip);
    ASSERT_TRUE(client);
    std::shared_ptr<core::Reader> reader;
    if (c.from_file) {
      auto f = core::FileReader::Open(file);
      ASSERT_TRUE(f) << f.error().message();
      reader = *f;
    } else {
      reader = std::make_shared<UnsizedReader>(data);
    }
    auto err = c.upload(*client, reader);
    ASSERT_FALSE(err) << err->message();
    auto reqs = platform_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    // Compared in its escaped form, so a decoded slash in the library's id would fail here.
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/octet-stream"));
    EXPECT_EQ(r.header("Transfer-Encoding"), std::optional<std::string>("chunked"));
    EXPECT_FALSE(r.header("Content-Length"));
    EXPECT_EQ(r.header("Content-Encoding"), c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    if (c.gzip) {
      EXPECT_TRUE(r.body.starts_with("\x1f\x8b")) << "a gzip stream on the wire";
      ASSERT_EQ(r.decoded_body.size(), data.size()) << r.decode_error;
      EXPECT_EQ(Sha256(r.decoded_body), sha);
    } else {
      // The count is optional: a request that did not go to a sink would fail this check and not
      // pass as zero bytes.
      EXPECT_EQ(r.sunk_bytes, std::optional<std::uint64_t>(data.size()));
      EXPECT_EQ(r.sunk_sha256, sha);
    }
  }
}

// With the debug trace on, a stream body is shown as its length and media type, never read
// for the dump: the upload still arrives whole, and a download is still handed back whole.
TEST_F(VelderStreams, TraceShowsAStreamBodyByItsLength) {
  const std::string data = Pattern(kSize);
  const std::string file = home_.File("archive.ovb");
  std::ofstream(file, std::ios::binary) << data;
  platform_.AddSinkHandler("POST", "/data_intg/v3/migration/ovb_imports",
                           [](const fake::RecordedRequest&) { return Answer::Json(200, kStatus); });
  platform_.AddRoute("POST", "/data_intg/v3/migration/zip_exports",
                     {Answer{.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = data}});
  platform_.AddRoute("POST", "/data_intg/v3/migration/zip_imports",
                     {Answer::Json(400, R"({"errors":[{"message":"bad archive"}]})")});
  // Built before the logger is exchanged, and its calls must still show up in the new log, so the
  // logger is looked up when a call is made.
  auto client = Client(false);
  ASSERT_TRUE(client);
  // The new logger writes here through a reference, so the old logger has to be back before this
  // string goes out of scope.
  std::string log;
  auto saved = core::GetLogger();
  core::SetLogger(core::NewLogger(core::LevelDebug,
                                  std::make_shared<core::LineWriter>([&](std::string_view l) { log += l; }, "", 0)));
  auto f = core::FileReader::Open(file);
  ASSERT_TRUE(f) << f.error().message();
  auto up = kLegacyMigration(*client, *f);
  // Two bytes are enough: what counts is that the reader has no length to tell, which gives the
  // other wording in the dump.
  auto unknown = kZipMigration(*client, std::make_shared<UnsizedReader>("PK"));
  // The export's body stays unread while the trace is on and is read only after the old logger is
  // back.
  auto [stream, resp, err] =
      client->ExportFlowsWithDependencies(client->NewExportFlowsWithDependenciesOptions({}).get());
  // Put back before the results are checked, because a fatal assertion leaves the test at once.
  core::SetLogger(saved);

  ASSERT_FALSE(up) << up->message();
  auto sunk = platform_.Requests("POST", "/data_intg/v3/migration/ovb_imports");
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].sunk_sha256, Sha256(data)) << "the archive is sent whole";
  // 3145728 is kSize written out, so the two must change together. The blank line before it ends
  // the headers, which puts the note where the body would stand. The length is known from the file
  // even though the body is sent chunked. A failure prints only the first 2000 characters of the
  // log.
  EXPECT_NE(log.find("\r\n\r\n[3145728 bytes of application/octet-stream]"), std::string::npos) << log.substr(0, 2000);
  // A refused import's answer is dumped as it is; its body was a stream of unknown length.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message(), "bad archive");
  EXPECT_NE(log.find("[unknown number of bytes of application/octet-stream]"), std::string::npos);
  EXPECT_NE(log.find(R"({"errors":[{"message":"bad archive"}]})"), std::string::npos);
  // The export's answer is left to the caller.
  ASSERT_FALSE(err) << err->message();
  ASSERT_TRUE(stream);
  // Here the type comes from the answer's own header, which sets this note apart from the upload's
  // of the same length.
  EXPECT_NE(log.find("\r\n\r\n[3145728 bytes of application/zip]"), std::string::npos);
  auto got = core::ReadAll(*stream);
  stream->Close();
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == data) << "the download arrives whole";
  // Three exchanges with headers, notes and short JSON fit well within 64 KiB, while a single
  // dumped archive would take 3 MiB.
  EXPECT_LT(log.size(), 64u * 1024) << "no archive in the trace";
  // The JSON request body of the export is still dumped.
  EXPECT_NE(log.find("{\"flows\":[]}"), std::string::npos);
}

}  // namespace
}  // namespace tessel
