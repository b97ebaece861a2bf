#include "lib/mime/mime.h"

#include <fcntl.h>
#include <magic.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/base/os_error.h"

namespace tessel::lib::mime {

Result<std::string> DetectFileType(const std::string& path) {
  // The file is opened here so that its failure reads like every other file error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, OsErrorText(errno)));
  // One database per call: a magic cookie is not safe to share between threads.
  magic_t cookie = ::magic_open(MAGIC_MIME_TYPE);
  Result<std::string> out = Fail("the magic database could not be opened");
  if (cookie != nullptr) {
    if (::magic_load(cookie, nullptr) != 0) {
      const char* why = ::magic_error(cookie);
      out = Fail(fmt::format("load the magic database: {}", why != nullptr ? why : "unknown error"));
    } else if (const char* type = ::magic_descriptor(cookie, fd); type != nullptr) {
      out = std::string(type);
    } else {
      const char* why = ::magic_error(cookie);
      out = Fail(fmt::format("detect the type of {}: {}", path, why != nullptr ? why : "unknown error"));
    }
    ::magic_close(cookie);
  }
  ::close(fd);
  return out;
}

}  // namespace tessel::lib::mime
