// upload-artifact and upload-log: the step's file packed into a temporary file, which is then
// stored in the object storage of the project or space.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "internal/quarnel/quarnel.h"
#include "lib/base/os_error.h"
#include "lib/text/quote.h"
#include "plugin/commands/orchestration/archive.h"
#include "plugin/commands/orchestration/runners.h"

namespace tessel::plugin::commands::orchestration {
namespace {

constexpr std::string_view kGzip = "application/gzip";

// The object storage of the project (when given) or the space, its credentials resolved before
// any file is touched. Every failure ends the command.
class Storage {
 public:
  // The client's fields must be filled in before GetQuarnelCredentials, which is called on that
  // same client; the result is kept for the later Put.
  Storage(Utilities& u, lib::cli::Command& command, const std::string& project, const std::string& space,
          bool progress) {
    client_.ProjectID = project;
    client_.SpaceID = space;
    client_.ShowProgress = progress;
    client_.utils = &u;
    credentials_ = client_.GetQuarnelCredentials(command);
  }
  void Put(const std::string& file, const std::string& key, std::string_view content_type) {
    client_.UploadFile(file, key, std::string(content_type), credentials_);
  }

 private:
  internal::quarnel::Client client_;
  internal::quarnel::Credentials credentials_;
};

// A source file opened for reading; closed when dropped.
struct Source {
  // -1 means nothing is open; 0 is a valid descriptor, hence the >= 0 test. One Source owns one
  // descriptor, so it must not be copied: both copies would close the same number.
  int fd = -1;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
};

int OpenSource(Utilities& u, const std::string& path, std::string_view context) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is read straight after open, before another call can change it.
  if (fd < 0) u.Fail(Error(fmt::format("open {}: {}", path, OsErrorText(errno))), context);
  return fd;
}

}  // namespace

Status RunUploadArtifact(OrchestrationUploadArtifactsCommandRunner& r, lib::cli::Command& command) {
  Utilities& u = *r.utils;
  // Built first, so missing credentials end the command before the temporary file exists.
  Storage storage(u, command, r.ProjectID, r.SpaceID, r.ShowProgress);
  auto temp = TempFile::Create("kfp-artifact");
  if (!temp) u.Fail(temp.error(), "Unable to create temporary file for artifact upload");
  Source source{OpenSource(u, r.File, "Unable to open artifact file")};
  struct stat st {};
  // Asks the open descriptor rather than the path, so mode and size belong to the very file that
  // is compressed, even if the path is replaced meanwhile.
  if (::fstat(source.fd, &st) != 0)
    u.Fail(Error(fmt::format("stat {}: {}", r.File, OsErrorText(errno))), "Unable to open artifact file");
  // The mask drops the file type bits and keeps the permissions: 0100644 becomes 0644.
  const ArtifactEntry entry{BaseName(r.File), static_cast<unsigned>(st.st_mode & 07777), static_cast<int64_t>(st.st_size)};
  u.HandleError(CompressArtifact(source.fd, entry, temp->fd()), "Unable to compress artifact file");
  // Closed before the upload, which reads the file again by its path, so an error in finishing it
  // is reported before anything is stored.
  u.HandleError(temp->Close(), "Filed to close temporary file for artifact upload");
  // Path "runs/7" and name "model" give "runs/7/model.tgz".
  const std::string key = r.Path + "/" + r.Name + ".tgz";
  storage.Put(temp->path(), key, kGzip);
  u.Say(fmt::format("Artifact {} ({}) uploaded to {}", lib::text::QuoteShown(r.Name), r.File, key));
  u.Ok();
  return Ok();
}

Status RunUploadLog(OrchestrationUploadLogCommandRunner& r, lib::cli::Command& command) {
  Utilities& u = *r.utils;
  Storage storage(u, command, r.ProjectID, r.SpaceID, false);
  auto temp = TempFile::Create("kfp-log");
  if (!temp) u.Fail(temp.error(), "Unable to create temporary file for log upload");
  Source source{OpenSource(u, r.File, "Unable to open log file")};
  // The clock is passed as a function, so CompressLog can take the time when it needs it, not once
  // up front. No file details are passed, unlike for an artifact.
  u.HandleError(CompressLog(source.fd, temp->fd(), [] { return std::chrono::system_clock::now(); }),
                "Unable to compress log file");
  u.HandleError(temp->Close(), "Filed to close temporary file for log upload");
  std::string key = r.Path;
  // A given path is used as the whole key, with no name or suffix added. Otherwise the key comes
  // from the environment: run "r1" and task "t1" give "artifacts/r1/t1/step-main.tgz".
  if (key.empty()) {
    const char* run = std::getenv("TEKTON_PIPELINE_RUN");
    const char* task = std::getenv("TEKTON_PIPELINE_TASK");
    // getenv returns null for an unset variable, which must not reach the formatter as a string;
    // an empty part takes its place.
    key = fmt::format("artifacts/{}/{}/step-main.tgz", run ? run : "", task ? task : "");
  }
  storage.Put(temp->path(), key, kGzip);
  u.Say(fmt::format("Log file {} uploaded to {}", lib::text::QuotePath(r.File), key));
  u.Ok();
  return Ok();
}

}  // namespace tessel::plugin::commands::orchestration
