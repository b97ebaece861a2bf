/*
 * Moves files between local paths and an S3 bucket. Credentials come from a JSON text or from the
 * reader of a project or space, and a download or upload builds its own client from them. An
 * upload wraps a regular file in a body that can be rewound, with a progress bar that follows the
 * file's position; other inputs are read as a stream. Failures go to the utilities' Fail, and the
 * code counts on it not returning: results are dereferenced right after it.
 */
#include "internal/quarnel/quarnel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/http.h"
#include "core/io.h"
#include "core/utils.h"
#include "lib/base/os_error.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/logger.h"
#include "sdk/client/client.h"
#include "sdk/client/files/files.h"
#include "sdk/client/files/quarnel_files.h"
#include "sdk/client/files/volume_files.h"
#include "utils/extended_utils.h"
#include "utils/progress.h"
#include "utils/table_fields.h"
#include "utils/utils.h"

namespace tessel::internal::quarnel {
namespace {

namespace files = sdk::client::files;
namespace s3 = objstore::service::s3;
namespace sorvane = objstore::sorvane;

std::string OsFailure(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, OsErrorText(err));
}

// A regular file as a seekable body: the runtime hashes it before sending and sends it again on
// a retry.
class FileSeeker : public sorvane::ReadSeeker, public sorvane::Lenner {
 public:
  // Takes over `fd`, which must stand at offset 0, since pos_ starts there and is tracked here
  // rather than asked of the system.
  FileSeeker(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  ~FileSeeker() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    if (fd_ < 0) return Fail("read of a closed file");
    // A read interrupted by a signal is tried again; 0 bytes is the end of the file and goes back
    // as a success.
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) {
        pos_ += got;
        return static_cast<size_t>(got);
      }
      if (errno != EINTR) return Fail(OsFailure("read", path_, errno));
    }
  }
  Result<int64_t> Seek(int64_t offset, sorvane::Whence whence) override {
    if (fd_ < 0) return Fail("seek of a closed file");
    const int how = whence == sorvane::Whence::kStart ? SEEK_SET : whence == sorvane::Whence::kCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, offset, how);
    if (at < 0) return Fail(OsFailure("seek", path_, errno));
    // lseek answers with the absolute offset, whatever `whence` was, so pos_ can take it as it is.
    pos_ = at;
    return pos_;
  }
  // What is left from the current position, not the file's size: 100 bytes with 30 read gives 70.
  // size_ is from the time of opening, so reading on in a file that has grown would go below zero
  // without the clamp.
  int64_t Len() const override { return std::max<int64_t>(0, size_ - pos_); }
  std::optional<int64_t> Size() const override { return Len(); }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close do nothing. An upload closes the file more than once, and by then the
    // number could belong to another open file.
    fd_ = -1;
  }
  std::string Name() const override { return path_; }
  int64_t position() const { return pos_; }

 private:
  int fd_;
  std::string path_;
  int64_t size_;
  int64_t pos_ = 0;
};

// The file's body with a bar that stays seekable: a seek moves the bar to the new position, so a
// body read once for its hash and once per attempt counts each byte once on the bar.
class ProgressSeeker : public sorvane::ReadSeeker, public sorvane::Lenner {
 public:
  ProgressSeeker(std::shared_ptr<FileSeeker> file, int64_t size)
      : file_(std::move(file)), bar_(std::make_unique<utils::ProgressBar>(size)) {}
  ~ProgressSeeker() override { Close(); }
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = file_->Read(buf, n);
    // Only bytes really read move the bar; a failed read leaves it where it was.
    if (got) bar_->Add(static_cast<int64_t>(*got));
    return got;
  }
  Result<int64_t> Seek(int64_t offset, sorvane::Whence whence) override {
    auto at = file_->Seek(offset, whence);
    // Adds the distance to the new position, negative on a rewind: after 100 bytes read for the
    // hash, a seek to 0 adds -100 and the bar starts again from 0. A failed seek leaves the bar
    // alone.
    if (at) bar_->Add(*at - bar_->current());
    return at;
  }
  int64_t Len() const override { return file_->Len(); }
  std::optional<int64_t> Size() const override { return file_->Size(); }
  void Close() override {
    // Close is reached from the body's wrapper and again from the destructor; the flag lets the
    // bar finish once.
    if (closed_) return;
    closed_ = true;
    bar_->Finish();
    file_->Close();
  }
  std::string Name() const override { return file_->Name(); }

 private:
  std::shared_ptr<FileSeeker> file_;
  std::unique_ptr<utils::ProgressBar> bar_;
  bool closed_ = false;
};

// The local file to upload: seekable when it is a regular file, else (a pipe, a device) read
// once as it comes. `size` is -1 when unknown.
struct OpenedFile {
  std::shared_ptr<core::Reader> body;
  // Set for a regular file only, and then the same object as `body`: reading through one moves the
  // other.
  std::shared_ptr<FileSeeker> seeker;
  int64_t size = -1;
};

Result<OpenedFile> OpenForUpload(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsFailure("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(OsFailure("stat", path, err));
  }
  // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here,
  // with the error a read would give.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(OsFailure("read", path, EISDIR));
  }
  OpenedFile f;
  if (S_ISREG(st.st_mode)) {
    f.size = st.st_size;
    // From here the FileSeeker owns the descriptor and closes it with its last reference.
    f.seeker = std::make_shared<FileSeeker>(fd, path, f.size);
    f.body = f.seeker;
    return f;
  }
  ::close(fd);
  auto plain = core::FileReader::Open(path);
  if (!plain) return std::unexpected(plain.error());
  f.body = std::move(*plain);
  return f;
}

// TESSEL_SORVANE_LOG_DEBUG holds any text: the runtime's debug lines on standard error, each
// through the core's redaction.
std::shared_ptr<sorvane::Logger> DebugLogger() {
  // Unset and empty both mean no logger, which leaves the client's logging settings at their
  // defaults.
  const char* v = std::getenv("TESSEL_SORVANE_LOG_DEBUG");
  if (v == nullptr || *v == '\0') return nullptr;
  auto out = sorvane::NewDefaultLogger();
  // Holds `out` by value, so the default logger lives as long as the function that writes to it.
  return std::make_shared<sorvane::LoggerFunc>([out](std::span<const std::string> values) {
    std::vector<std::string> redacted;
    redacted.reserve(values.size());
    for (const auto& value : values) redacted.push_back(core::RedactSecrets(value));
    out->Log(redacted);
  });
}

// A client over the facade's shared transport when the utilities have a facade; otherwise over
// a transport of its own.
std::shared_ptr<core::HttpClient> TransferHTTPClient(Utilities* u) {
  // Utilities of another kind, or a facade that gives no client, fall through to the default
  // client.
  if (auto* extended = dynamic_cast<utils::ExtendedUtils*>(u)) {
    if (auto http = extended->GetClient().GetConfig().NewHTTPClient()) return http;
  }
  return core::DefaultHTTPClient();
}

constexpr std::string_view kNoStorageRecord = "no storage record";

// The four columns of the package's file record, registered when the client is first used.
void RegisterFileColumns() {
  // A function static is initialised once even when first calls race, so later credential reads do
  // not register again. The registration's result is ignored.
  static const bool registered = [] {
    (void)utils::TryRegisterCustomTableFieldsGetter(FileMetadata::Info(), [](const std::vector<utils::TableField>&) {
      return std::vector<utils::TableField>{utils::Column("Path", {"Path"}), utils::Column("Last Modified", {"LastModified"}),
                                            utils::Column("Size", {"Size"}), utils::Column("Type", {"Type"})};
    });
    return true;
  }();
  (void)registered;
}

}  // namespace

Error NewInvalidQuarnelCredentialsError(Error err) {
  auto detail = std::make_shared<InvalidQuarnelCredentialsError>();
  // The original error stays in the detail, so a caller can still reach it behind the new text.
  detail->Err = err;
  return Error(fmt::format("invalid Quarnel Credentials ({})", err.message()), std::move(detail));
}

const files::ReaderPolicy& QuarnelPolicy() {
  static const files::ReaderPolicy policy{.role_needs_api_key = false, .wrap = &NewInvalidQuarnelCredentialsError};
  return policy;
}

Result<std::shared_ptr<Credentials>> ParseQuarnelCredentials(std::string_view json_text) {
  return files::ParseQuarnelCredentials(json_text, QuarnelPolicy());
}

std::string regionFromCredentials(const Credentials& c) { return files::getRegion(c); }

// One instance for the process, returned for writing: the readers have to be filled in before
// GetQuarnelCredentials needs them, or it fails.
ScopeStorageReaders& GetScopeStorageReaders() {
  static ScopeStorageReaders readers;
  return readers;
}

Error NoStorageRecord() { return Error(std::string(kNoStorageRecord)); }

Result<std::shared_ptr<s3::S3>> getS3Client(Utilities* u, const Credentials& credentials) {
  // One client per transfer: its body runs without the whole-request limit (the stall time-out
  // guards it); the token exchanges keep the facade's limit.
  auto http = TransferHTTPClient(u);
  // Copied before the next line clears the time-out; the other way round the token exchanges would
  // lose their limit too.
  auto token_http = std::make_shared<core::HttpClient>(*http);
  http->timeout = std::chrono::milliseconds{0};
  files::S3ClientLogging logging;
  if (auto logger = DebugLogger()) {
    logging.logger = std::move(logger);
    logging.level = sorvane::LogLevelDebug;
  }
  return files::newS3Client(credentials, std::move(http), std::move(token_http), logging);
}

// Sources are tried in a fixed order: the JSON text, the project, the space. The first one given
// decides. With both ids set the project is read, and its failure is reported without trying the
// space.
Credentials Client::GetQuarnelCredentials(lib::cli::Command& command) {
  RegisterFileColumns();
  auto parse = [this](std::string_view text) {
    auto parsed = ParseQuarnelCredentials(text);
    if (!parsed) utils->Fail(parsed.error(), "Unable to parse Quarnel credentials");
    return **parsed;
  };
  if (!QuarnelCredentials.empty()) {
    std::string context;
    auto bytes = tessel::utils::GetJsonStringAsBytes(QuarnelCredentials, &context);
    if (!bytes) utils->Fail(bytes.error(), context);
    return parse(*bytes);
  }
  // Holds references to the client's ids and the process-wide readers, which outlive the loop;
  // nothing is copied.
  struct Scope {
    const std::string& id;
    const ScopeStorageReaders::Read& read;
    std::string_view details, storage;
  };
  const ScopeStorageReaders& readers = GetScopeStorageReaders();
  for (const Scope& s : {Scope{ProjectID, readers.project, "Unable to get project details",
                               "Unable to get project storage credentials"},
                         Scope{SpaceID, readers.space, "Unable to get space details",
                               "Unable to get space storage credentials"}}) {
    if (s.id.empty()) continue;
    // Tested before the call, as a reader is empty until it has been set up.
    if (!s.read) utils->Fail(Error("the projects and spaces clients are not set up"), s.details);
    StorageRead got = s.read(&command, s.id);
    // The details failure comes first and has its own text, so the user sees which of the two
    // steps went wrong.
    if (got.details) utils->Fail(*got.details, s.details);
    if (!got.storage) utils->Fail(got.storage.error(), s.storage);
    return parse(*got.storage);
  }
  // Reached only with no JSON text and both ids empty.
  utils->Fail(Error("neither project nor space scope provided"), "Unable to get Quarnel credentials");
}

// Returns true on each way back, as failures leave through Fail. A `byte_limit` of zero or less
// means the whole object.
bool Client::DownloadFile(const std::string& local_path, const std::string& key, const Credentials& credentials,
                          int64_t byte_limit) {
  Utilities& u = *utils;
  const bool to_output = local_path == "-";
  if (local_path.empty())
    u.Fail(Error("no local path: give a file path, or '-' for standard output"), "Error writing downloaded file");
  // Done before the client is made, so a directory that cannot be created costs no request.
  if (!to_output) u.HandleError(tessel::utils::CreateOutputDirectory(local_path), "Error creating directory for downloaded file");
  auto client = getS3Client(utils, credentials);
  if (!client) u.Fail(client.error(), "Error downloading file");
  auto in = std::make_shared<s3::GetObjectInput>();
  in->Bucket = credentials.BucketName;
  in->Key = key;
  // The range's end is inclusive: a limit of N asks for bytes 0 to N-1.
  if (byte_limit > 0) in->Range = fmt::format("bytes=0-{}", byte_limit - 1);
  auto [out, err] = (*client)->GetObject(in);
  if (err) u.Fail(files::S3Error(err), "Error downloading file");
  // An answer without a body is written as an empty file.
  std::shared_ptr<core::Reader> body = out && out->Body ? out->Body : core::MakeStringReader("");
  // A server may ignore the range and send the whole object, so the limit is kept here too: with
  // 1024 the request asks for bytes 0-1023 and the reader stops after 1024.
  if (byte_limit > 0) body = files::LimitedReader(std::move(body), byte_limit);
  if (to_output) {
    u.HandleError(tessel::utils::CopyToOutput(*body, u.Writer()), "Error writing downloaded file");
    return true;
  }
  auto* progress = dynamic_cast<tessel::utils::ProgressUtils*>(utils);
  // -1 stands for an unknown length.
  const int64_t total = out && out->ContentLength ? *out->ContentLength : -1;
  // The bar needs both the setting and utilities that can draw one; otherwise the file is written
  // without it.
  Status written = ShowProgress && progress != nullptr ? progress->WriteFileWithProgress(body, local_path, total)
                                                       : u.WriteFile(tessel::utils::ResultValue::Stream(body), local_path);
  u.HandleError(written, "Error writing downloaded file");
  return true;
}

void Client::UploadFile(const std::string& local_path, const std::string& key, const std::string& content_type,
                        const Credentials& credentials) {
  Utilities& u = *utils;
  // Opened before the client is made, so a bad path fails without any request.
  auto opened = OpenForUpload(local_path);
  if (!opened) u.Fail(opened.error(), "Error opening file for upload");
  std::shared_ptr<core::Reader> content = opened->body;
  auto* progress = dynamic_cast<tessel::utils::ProgressUtils*>(utils);
  if (ShowProgress && progress != nullptr && opened->size >= 0) {
    // The bar reads through the same FileSeeker as opened->body, so there is one file position,
    // and closing either closes the file.
    if (opened->seeker)
      content = std::make_shared<ProgressSeeker>(opened->seeker, opened->size);
    else
      content = progress->ReaderWithProgress(content, opened->size);
  }
  auto body = std::make_shared<sorvane::ReaderSeekerCloser>(content);
  // Closed on every way out: the wrapper (the bar, the file) first, then the file.
  struct Closer {
    std::shared_ptr<sorvane::ReaderSeekerCloser> body;
    std::shared_ptr<core::Reader> file;
    // `closer` is declared before the client and the request, so it is destroyed after them and
    // the body stays open while they use it. The second close does nothing on a FileSeeker the
    // wrapper has already closed.
    ~Closer() {
      body->Close();
      file->Close();
    }
  } closer{body, opened->body};
  auto client = getS3Client(utils, credentials);
  if (!client) u.Fail(client.error(), "Error uploading file");
  auto in = std::make_shared<s3::PutObjectInput>();
  in->Bucket = credentials.BucketName;
  in->Key = key;
  in->ContentType = content_type;
  in->Body = body;
  auto [out, err] = (*client)->PutObject(in);
  if (err) u.Fail(files::S3Error(err), "Error uploading file");
}

}  // namespace tessel::internal::quarnel
