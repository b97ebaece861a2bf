#pragma once
// Reading ZIP archives that came from a service: the entries in order, each with the place
// below a target directory where it may be written, or the reason it must not be.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::zip {

struct Entry {
  std::string name;                // as stored
  std::string unsafe;              // why it must not be written; empty when it may
  bool is_dir = false;             // a directory entry ("a/b/")
  std::filesystem::path relative;  // normal, relative, without ".."; set when safe
  std::optional<int64_t> size;     // uncompressed size, when the archive says
};

// The bytes of one entry, read in pieces.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;  // 0 at the end
};

class Archive {
 public:
  // Takes the descriptor; it is closed with the archive, also on failure.
  static Result<Archive> FromFd(int fd);
  // The bytes must outlive the archive.
  static Result<Archive> FromBuffer(std::string_view bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  uint64_t Count() const;
  Result<Entry> At(uint64_t index) const;
  Result<std::unique_ptr<EntryStream>> Open(uint64_t index) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The one rule of entry names, for every archive the program unpacks, copies or writes: why an
// entry of this name must not be written below a directory, or empty when it may: a name
// leaving the directory, with a "." or ".." part anywhere, with a control character or a byte
// that is no UTF-8; a link is never written. Archive::At also refuses the second entry of a place
// met before ("a name met twice in the archive").
std::string UnsafeName(std::string_view name, bool is_link = false);

// An entry a walk over an archive left out: its index, its name as stored (empty when the entry
// could not be read), and why.
struct LeftOut {
  uint64_t index = 0;
  std::string name;
  std::string why;
  bool refused = false;  // by the entry rule; else it could not be read or taken
};

// Every entry of `in` in order, for every caller that unpacks or copies an archive: one the entry
// rule refuses, or that cannot be read, goes to `left_out`; the others go to `take`, and one whose
// `take` fails goes to `left_out` too. `stop`, when given, ends the walk before the next entry.
// The walk fails naming each entry left out ("2 archive entries not written: 'a/../b', 'c'"), so
// that a command that skipped entries cannot end as if it had written them all.
Status EachEntry(const Archive& in, const std::function<Status(uint64_t index, const Entry& entry)>& take,
                 const std::function<void(const LeftOut&)>& left_out, const std::function<bool()>& stop = {});

// The failure that names the entries a writer left out (escaped, quoted), or Ok for none.
Status NotWritten(const std::vector<std::string>& names);

}  // namespace tessel::lib::zip
