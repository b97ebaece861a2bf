#include "lib/zip/archive.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "lib/text/controls.h"

namespace tessel::lib::zip {
namespace {

namespace fs = std::filesystem;

Error ZipError(zip_error_t* e) { return Error(fmt::format("zip: {}", zip_error_strerror(e))); }

Error CodeError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  Error out = ZipError(&e);
  zip_error_fini(&e);
  return out;
}

class Stream : public EntryStream {
 public:
  explicit Stream(zip_file_t* file) : file_(file) {}
  ~Stream() override { zip_fclose(file_); }
  Result<size_t> Read(char* buf, size_t n) override {
    const zip_int64_t got = zip_fread(file_, buf, n);
    if (got < 0) return std::unexpected(ZipError(zip_file_get_error(file_)));
    return static_cast<size_t>(got);
  }

 private:
  zip_file_t* file_;
};

}  // namespace

struct Archive::Impl {
  zip_t* z = nullptr;
  // For each entry, the first entry of the same place ("a/b", "a//b" and "a/b/" are one).
  mutable std::once_flag placed;
  mutable std::vector<uint64_t> first;
  ~Impl() {
    if (z != nullptr) zip_discard(z);
  }
  void Place() const {
    std::call_once(placed, [this] {
      const zip_int64_t n = zip_get_num_entries(z, 0);
      std::unordered_map<std::string, uint64_t> seen;
      for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string key = raw == nullptr ? std::string() : fs::path(raw).lexically_normal().string();
        while (key.size() > 1 && key.ends_with('/')) key.pop_back();
        first.push_back(raw == nullptr ? static_cast<uint64_t>(i)
                                       : seen.emplace(std::move(key), static_cast<uint64_t>(i)).first->second);
      }
    });
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::FromFd(int fd) {
  int code = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    ::close(fd);
    return std::unexpected(CodeError(code));
  }
  auto impl = std::make_unique<Impl>();
  impl->z = z;
  return Archive(std::move(impl));
}

Result<Archive> Archive::FromBuffer(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    Error e = ZipError(&err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    zip_source_free(src);
    Error e = ZipError(&err);
    zip_error_fini(&err);
    return std::unexpected(e);
  }
  zip_error_fini(&err);
  auto impl = std::make_unique<Impl>();
  impl->z = z;
  return Archive(std::move(impl));
}

uint64_t Archive::Count() const {
  const zip_int64_t n = zip_get_num_entries(impl_->z, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string UnsafeName(std::string_view name, bool is_link) {
  if (name.empty()) return "an empty name";
  if (name.find('\0') != std::string_view::npos) return "a name with a NUL character";
  // A control character (bidi ones included) or a byte that is no UTF-8 would reach a terminal
  // through any listing of the files, or name a file no listing shows as it is.
  if (text::HoldsControl(name)) return "a name with a control character";
  if (name.front() == '/' || name.find('\\') != std::string_view::npos) return "a path outside the target directory";
  const fs::path relative = fs::path(name).lexically_normal();
  for (const auto& part : relative) {
    if (part == "..") return "a path outside the target directory";
  }
  // Readers place "a/../b" or "./b" differently (some keep the parts, some resolve them): a name
  // means one place only without them.
  for (size_t from = 0; from <= name.size();) {
    const size_t slash = std::min(name.find('/', from), name.size());
    const std::string_view part = name.substr(from, slash - from);
    if (part == "." || part == "..") return "a name with a \".\" or \"..\" part";
    from = slash + 1;
  }
  if (is_link) return "a link";
  return {};
}

Result<Entry> Archive::At(uint64_t index) const {
  // The name's bytes as stored: no code page is guessed for a name not marked UTF-8.
  const char* raw = zip_get_name(impl_->z, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return std::unexpected(ZipError(zip_get_error(impl_->z)));
  Entry e;
  e.name = raw;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  bool link = false;
  if (zip_file_get_external_attributes(impl_->z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
    link = S_ISLNK(static_cast<mode_t>(attributes >> 16));
  e.unsafe = UnsafeName(e.name, link);
  // A second entry of one place would silently replace the first.
  impl_->Place();
  if (e.unsafe.empty() && index < impl_->first.size() && impl_->first[index] != index)
    e.unsafe = "a name met twice in the archive";
  e.is_dir = e.name.ends_with('/');
  if (e.unsafe.empty()) {
    e.relative = fs::path(e.name).lexically_normal();
    if (!e.relative.has_filename()) e.relative = e.relative.parent_path();  // "a/b/" names "a/b"
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->z, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) e.size = static_cast<int64_t>(st.size);
  return e;
}

Result<std::unique_ptr<EntryStream>> Archive::Open(uint64_t index) const {
  zip_file_t* file = zip_fopen_index(impl_->z, index, 0);
  if (file == nullptr) return std::unexpected(ZipError(zip_get_error(impl_->z)));
  return std::unique_ptr<EntryStream>(std::make_unique<Stream>(file));
}

}  // namespace tessel::lib::zip

namespace tessel::lib::zip {

Status NotWritten(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string list;
  for (const std::string& n : names) list += fmt::format("{}'{}'", list.empty() ? "" : ", ", text::EscapeControls(n));
  return std::unexpected(
      Error(fmt::format("{} archive {} not written: {}", names.size(), names.size() == 1 ? "entry" : "entries", list)));
}

Status EachEntry(const Archive& in, const std::function<Status(uint64_t index, const Entry& entry)>& take,
                 const std::function<void(const LeftOut&)>& left_out, const std::function<bool()>& stop) {
  std::vector<std::string> names;
  auto leave = [&](LeftOut out) {
    names.push_back(out.name.empty() ? fmt::format("#{}", out.index) : out.name);
    left_out(out);
  };
  for (uint64_t i = 0; i < in.Count(); ++i) {
    if (stop && stop()) break;
    Result<Entry> entry = in.At(i);
    if (!entry) {
      leave({.index = i, .why = entry.error().message()});
      continue;
    }
    if (!entry->unsafe.empty()) {
      leave({.index = i, .name = entry->name, .why = entry->unsafe, .refused = true});
      continue;
    }
    if (Status st = take(i, *entry); !st) leave({.index = i, .name = entry->name, .why = st.error().message()});
  }
  return NotWritten(names);
}

}  // namespace tessel::lib::zip
