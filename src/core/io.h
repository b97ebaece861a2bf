#pragma once
// Pull streams: request bodies are read by the sender, response bodies by the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::core {

class Reader {
 public:
  virtual ~Reader() = default;
  // Up to n bytes; 0 only at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Close() {}
  // Total length when known in advance.
  virtual std::optional<int64_t> Size() const { return std::nullopt; }
  // Back to the first byte, so that the body can be sent again.
  virtual bool Rewind() { return false; }
  // The file path, when the stream reads a file.
  virtual std::string Name() const { return {}; }
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  std::optional<int64_t> Size() const override { return static_cast<int64_t>(data_.size()); }
  bool Rewind() override {
    pos_ = 0;
    return true;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class FileReader : public Reader {
 public:
  static Result<std::shared_ptr<FileReader>> Open(const std::string& path);
  // Only a regular file, and a symbolic link in the last place is not followed: for paths made
  // of names taken from outside input.
  static Result<std::shared_ptr<FileReader>> OpenRegular(const std::string& path);
  ~FileReader() override;
  Result<size_t> Read(char* buf, size_t n) override;
  void Close() override;
  std::optional<int64_t> Size() const override;
  bool Rewind() override;
  std::string Name() const override { return path_; }

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Reads to the end; fails with kBodyTooLarge when more than `limit` bytes come. `expected`: the
// length the sender announced, if any (room for it is made at once; the body may still differ).
inline constexpr std::string_view kBodyTooLarge = "body larger than the allowed size";
Result<std::string> ReadAll(Reader& r, size_t limit = SIZE_MAX, std::optional<int64_t> expected = std::nullopt);
// The same into `out` (emptied first); when the read fails, the bytes read so far stay in it.
Status ReadAllInto(Reader& r, std::string& out, size_t limit = SIZE_MAX, std::optional<int64_t> expected = std::nullopt);
// The same into a buffer the caller owns (one it can give back as it reads it): `resize(n)` makes
// it n bytes long, the first ones kept, and gives its start (null: no room). It ends as long as
// what was read.
Status ReadAllInto(Reader& r, const std::function<char*(size_t)>& resize, size_t limit = SIZE_MAX,
                   std::optional<int64_t> expected = std::nullopt);

std::shared_ptr<Reader> MakeStringReader(std::string data);

}  // namespace tessel::core
