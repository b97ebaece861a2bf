/*
 * Keeps one bearer token and its decoded claims current and writes the token into requests. The
 * factories build the object completely before anyone else can see it, so they fill its fields
 * without the lock. After that the methods share the token, the claims and the file times under
 * one mutex. Authenticate is the step that notices a changed file; the getters serve what it last
 * left there. The mutex is not recursive, so these methods must not call each other.
 */
#include "sdk/common/refreshable_token_authenticator.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_authenticator.h"
#include "core/authenticators.h"
#include "core/io.h"
#include "core/utils.h"
#include "lib/base/os_error.h"
#include "lib/files/files.h"
#include "lib/text/trim.h"

namespace tessel::sdk::common {
namespace {

Result<std::filesystem::file_time_type> ModificationTime(const std::string& path) {
  // The number is not a calendar time, because the epoch of the file clock depends on the
  // implementation. Nanoseconds are kept so that two writes within one second can still differ.
  struct stat st {};
  if (auto s = lib::files::StatOf(path, st); !s) return Fail(s.error());
  // Only compared with another time of the same file.
  return std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Bounded as every file the program reads whole: a token file on a device must fail, not
// fill memory.
Result<std::string> ReadTrimmed(const std::string& path) {
  auto content = lib::files::ReadBoundedFile(path);
  if (!content) return Fail(content.error());
  return std::string(lib::text::Trim(*content));
}

}  // namespace

Status RefreshableTokenAuthenticator::Validate() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (BearerToken.empty()) return Fail(core::RequiredPropertyMessage("BearerToken"));
  return Ok();
}

std::string RefreshableTokenAuthenticator::GetBearerToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return BearerToken;
}

Status RefreshableTokenAuthenticator::UpdateTokenData() {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty token leaves the earlier claims in place and counts as success.
  if (BearerToken.empty()) return Ok();
  auto data = NewTokenData(BearerToken, IsPublicCloud);
  if (!data) {
    // Old claims must not outlive a token that cannot be decoded; GetTokenData then reports
    // TokenData as missing.
    TokenData.reset();
    return Fail(data.error());
  }
  TokenData = std::move(*data);
  return Ok();
}

// Does not look at the file: a rewritten token shows here only after Authenticate or
// UpdateTokenData has decoded it.
Result<std::shared_ptr<TokenData>> RefreshableTokenAuthenticator::GetTokenData(const std::shared_ptr<core::Context>&) {
  std::lock_guard<std::mutex> lock(mu_);
  if (BearerToken.empty()) return Fail(core::RequiredPropertyMessage("BearerToken"));
  if (!TokenData) return Fail(core::RequiredPropertyMessage("TokenData"));
  return TokenData;
}

Status RefreshableTokenAuthenticator::Authenticate(core::HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!FileName.empty()) {
    const auto now = core::AuthNow();
    // The comparison is strict: with an interval of 10 s, a request exactly 10 s after the last
    // check still uses the kept token, and one at 11 s looks at the file.
    if (now - StatTime > core::GetAuthSettings()->token_file_check_interval) {
      StatTime = now;
      auto mtime = ModificationTime(FileName);
      if (!mtime) return Fail(mtime.error());
      // Any difference counts, not just a later time, so a file replaced by an older one is read
      // too.
      if (*mtime != FileModificationTime) {
        auto token = ReadTrimmed(FileName);
        if (!token) return Fail(token.error());
        BearerToken = std::move(*token);
        // Recorded only after a successful read, so a failed read is tried again at the next
        // check. The time was taken before the content, so a write between the two shows as
        // another change later.
        FileModificationTime = *mtime;
        if (!BearerToken.empty()) {
          auto data = NewTokenData(BearerToken, IsPublicCloud);
          if (!data) return Fail(data.error());
          TokenData = std::move(*data);
        }
      }
    }
  }
  return core::SetAuthorization(request, "Bearer " + BearerToken);
}

Result<std::shared_ptr<RefreshableTokenAuthenticator>> NewRefreshableTokenAuthenticator(std::string token,
                                                                                        std::string fileName,
                                                                                        bool isPublicCloud) {
  auto a = std::make_shared<RefreshableTokenAuthenticator>();
  a->BearerToken = std::move(token);
  a->FileName = std::move(fileName);
  a->IsPublicCloud = isPublicCloud;
  if (!a->FileName.empty()) {
    auto mtime = ModificationTime(a->FileName);
    if (!mtime) return Fail(mtime.error());
    a->FileModificationTime = *mtime;
    a->StatTime = core::AuthNow();
    // A token passed in wins over the file. The file's time is already recorded, so its content
    // replaces that token only once the file changes.
    if (a->BearerToken.empty()) {
      auto content = ReadTrimmed(a->FileName);
      if (!content) return Fail(content.error());
      a->BearerToken = std::move(*content);
    }
  }
  if (a->BearerToken.empty()) return Fail(core::RequiredPropertyMessage("BearerToken"));
  auto data = NewTokenData(a->BearerToken, isPublicCloud);
  if (!data) return Fail(data.error());
  a->TokenData = std::move(*data);
  return a;
}

Result<std::shared_ptr<RefreshableTokenAuthenticator>> NewRefreshableTokenAuthenticatorFromMap(
    const core::PropertyMap* properties) {
  if (properties == nullptr) return Fail(core::kNilPropertiesMessage);
  // Only the exact text "iam" selects the public-cloud claims; any other value has the token
  // decoded as a platform token.
  return NewRefreshableTokenAuthenticator(core::PropertyValue(*properties, "BEARER_TOKEN"),
                                          core::PropertyValue(*properties, "BEARER_TOKEN_FILE"),
                                          core::PropertyValue(*properties, "AUTH_TYPE") == "iam");
}

}  // namespace tessel::sdk::common
