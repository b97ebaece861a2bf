// One S3 client step per run, timed, with the process's peak resident size:
//   s3_bench <endpoint> <bucket> put-parts <file> <parts>   multipart upload, parts streamed from file ranges
//   s3_bench <endpoint> <bucket> put-one <file>             one PutObject of the whole file
//   s3_bench <endpoint> <bucket> get-range <key> <bytes>    GetObject with Range bytes=0-(bytes-1), to nowhere
//   s3_bench <endpoint> <bucket> seed <keys>                that many small objects (16 tasks)
//   s3_bench <endpoint> <bucket> list <max-keys>            ListObjectsV2Pages over the bucket
// The endpoint is s3rver itself, which checks only the form of a signature and its own key id.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "objstore/service/s3/client.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/session/session.h"

namespace {

using namespace tessel::objstore;
namespace s3 = service::s3;

// A window of a file, read with pread so that several windows share one descriptor.
class FileRange : public sorvane::ReadSeeker, public sorvane::Lenner {
 public:
  // The descriptor is borrowed: the window never closes it, so it must stay open until the last
  // read through any window on it.
  FileRange(int fd, int64_t offset, int64_t length) : fd_(fd), offset_(offset), length_(length) {}
  tessel::Result<size_t> Read(char* buf, size_t n) override {
    // Returns 0 at the end of the window, even when the file goes on. With length 100, position 80
    // and a 64-byte buffer, it asks for the 20 bytes left and never runs into the next part.
    const int64_t left = length_ - pos_;
    if (left <= 0) return size_t{0};
    ssize_t got = ::pread(fd_, buf, std::min<int64_t>(left, static_cast<int64_t>(n)), offset_ + pos_);
    if (got < 0) return tessel::Fail("read failed");
    pos_ += got;
    return static_cast<size_t>(got);
  }
  // Positions count from the start of the window, not of the file: kEnd with -10 in a window of
  // 100 gives 90. A position past the end is accepted, and the next Read then returns 0.
  tessel::Result<int64_t> Seek(int64_t offset, sorvane::Whence whence) override {
    int64_t base = whence == sorvane::Whence::kStart ? 0 : whence == sorvane::Whence::kCurrent ? pos_ : length_;
    pos_ = base + offset;
    return pos_;
  }
  // Both sizes are what is left from the current position, not the full window: after 30 of 100
  // bytes are read, each gives 70, and a seek back to the start restores 100.
  std::optional<int64_t> Size() const override { return Len(); }
  int64_t Len() const override { return length_ - pos_; }

 private:
  int fd_;
  int64_t offset_, length_, pos_ = 0;
};

// On Linux ru_maxrss is in KiB. It is the highest value since the process began and never falls,
// so two steps in one process could not be told apart; hence one step per run.
long PeakRSSKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A null reference means no error and gives an empty text.
std::string Text(const sorvaneerr::ErrorRef& e) { return e ? e->ErrorText() : ""; }

// Returns the exit status 1, so main can report and leave in one statement.
int Fail(const sorvaneerr::ErrorRef& e) {
  std::fprintf(stderr, "s3_bench: %s\n", Text(e).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: s3_bench <endpoint> <bucket> <step> [args]\n");
    return 2;
  }
  const std::string endpoint = argv[1], bucket = argv[2], step = argv[3];
  session::Options opts;
  // Without retries a failed request ends the step instead of stretching its time, and the request
  // counts below stay true. Path style puts the bucket in the path, so the endpoint needs no host
  // name per bucket.
  opts.Config.WithRegion("us-east-1").WithEndpoint(endpoint).WithS3ForcePathStyle(true).WithMaxRetries(0);
  opts.Config.WithCredentials(credentials::NewStaticCredentials("S3RVER", "S3RVER", ""));
  // Together with the empty file list, this keeps the settings in the user's own shared files out
  // of the run.
  opts.SharedConfigState = session::SharedConfigState::SharedConfigDisable;
  opts.SharedConfigFiles = std::vector<std::string>{};
  auto [sess, serr] = session::NewSessionWithOptions(std::move(opts));
  if (serr) return Fail(serr);
  auto c = s3::New(*sess);

  // The clock starts once the session and the client exist, so only the step itself is timed. The
  // peak resident size still includes that setup.
  const auto start = std::chrono::steady_clock::now();
  int64_t bytes = 0, requests = 0;
  if (step == "put-parts" || step == "put-one") {
    int fd = ::open(argv[4], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const int64_t size = st.st_size;
    bytes = size;
    if (step == "put-one") {
      auto in = std::make_shared<s3::PutObjectInput>();
      in->Bucket = bucket;
      in->Key = "one";
      in->Body = std::make_shared<FileRange>(fd, 0, size);
      if (auto err = c->PutObject(in).second) return Fail(err);
      requests = 1;
    } else {
      const int parts = std::atoi(argv[5]);
      // Rounds up so that the parts cover the whole file: 10 bytes in 3 parts gives (10 + 2) / 3 =
      // 4, hence windows of 4, 4 and 2 bytes at offsets 0, 4 and 8.
      const int64_t part_size = (size + parts - 1) / parts;
      auto create = std::make_shared<s3::CreateMultipartUploadInput>();
      create->Bucket = bucket;
      create->Key = "parts";
      auto [up, err] = c->CreateMultipartUpload(create);
      if (err) return Fail(err);
      auto done = std::make_shared<s3::CompletedMultipartUpload>();
      // Parts is a pointer to a vector, so the vector must exist before the loop appends to it.
      done->Parts = std::make_shared<std::vector<std::shared_ptr<s3::CompletedPart>>>();
      for (int i = 0; i < parts; ++i) {
        auto part = std::make_shared<s3::UploadPartInput>();
        part->Bucket = bucket;
        part->Key = "parts";
        part->UploadId = up->UploadId;
        // S3 numbers parts from 1, while the loop and the file offsets count from 0.
        part->PartNumber = i + 1;
        const int64_t off = i * part_size;
        part->Body = std::make_shared<FileRange>(fd, off, std::min(part_size, size - off));
        auto [p, perr] = c->UploadPart(part);
        if (perr) return Fail(perr);
        auto cp = std::make_shared<s3::CompletedPart>();
        // Completing the upload needs the ETag of each part beside its number, in ascending order.
        // Uploading one part after another builds the list in that order.
        cp->ETag = p->ETag;
        cp->PartNumber = i + 1;
        done->Parts->push_back(cp);
      }
      auto complete = std::make_shared<s3::CompleteMultipartUploadInput>();
      complete->Bucket = bucket;
      complete->Key = "parts";
      complete->UploadId = up->UploadId;
      complete->MultipartUpload = done;
      if (auto cerr = c->CompleteMultipartUpload(complete).second) return Fail(cerr);
      // The two extra requests are the create and the complete: 8 parts make 10 requests.
      requests = parts + 2;
    }
    ::close(fd);
  } else if (step == "get-range") {
    auto in = std::make_shared<s3::GetObjectInput>();
    in->Bucket = bucket;
    in->Key = argv[4];
    // Both ends of an HTTP range are inclusive, hence the minus one: 1048576 bytes are asked for
    // as bytes=0-1048575.
    in->Range = fmt::format("bytes=0-{}", std::atoll(argv[5]) - 1);
    auto [out, err] = c->GetObject(in);
    if (err) return Fail(err);
    // One fixed buffer of 256 KiB is reused for the whole body, so this loop's own memory does not
    // grow with the range.
    std::vector<char> buf(256 * 1024);
    for (;;) {
      auto n = out->Body->Read(buf.data(), buf.size());
      if (!n || *n == 0) break;
      // Counts what arrived, which is less than the argument when the object is shorter than the
      // range.
      bytes += static_cast<int64_t>(*n);
    }
    out->Body->Close();
    requests = 1;
  } else if (step == "seed") {
    const int keys = std::atoi(argv[4]);
    auto create = std::make_shared<s3::CreateBucketInput>();
    create->Bucket = bucket;
    // The result is not looked at, so a bucket that already exists does not stop the seeding.
    c->CreateBucket(create);
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 16; ++t)
      tasks.emplace_back([&] {
        // The atomic increment gives each index to exactly one thread. A thread leaves when it
        // draws an index of keys or more, so next ends at keys + 16.
        for (int i = next++; i < keys; i = next++) {
          auto in = std::make_shared<s3::PutObjectInput>();
          in->Bucket = bucket;
          // Padding to six digits makes the order of names that of the numbers, as in key/000009
          // before key/000010, up to 999999.
          in->Key = fmt::format("key/{:06}", i);
          in->Body = std::make_shared<sorvane::BytesReader>("x");
          if (c->PutObject(in).second) ++failed;
        }
      });
    for (auto& t : tasks) t.join();
    // Read after all threads have joined, so it covers every put; a single failure fails the step.
    if (failed) return 1;
    requests = keys;
  } else if (step == "list") {
    auto in = std::make_shared<s3::ListObjectsV2Input>();
    in->Bucket = bucket;
    // Sets the page size, not a limit on the whole listing: the callback returns true after each
    // page to ask for the next.
    in->MaxKeys = std::atoll(argv[4]);
    int64_t keys = 0;
    auto err = c->ListObjectsV2Pages(in, [&](const std::shared_ptr<s3::ListObjectsV2Output>& p, bool) {
      ++requests;
      // Contents may be null, which counts as a page with no keys.
      keys += p->Contents ? static_cast<int64_t>(p->Contents->size()) : 0;
      return true;
    });
    if (err) return Fail(err);
    // For this step the field carries a number of keys, and the final line changes its unit to
    // match.
    bytes = keys;
  } else {
    return 2;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\t%.3f s\t%lld %s\t%lld requests\tpeak RSS %ld KiB\n", step.c_str(), secs, static_cast<long long>(bytes),
              step == "list" ? "keys" : "bytes", static_cast<long long>(requests), PeakRSSKiB());
  return 0;
}
