#include "lib/files/walk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>

#include "lib/base/os_error.h"

namespace tessel::lib::files {

Error OsError(std::string_view op, std::string_view path, int err);

namespace {

// The thread's file-system ids as they stand: an id no process has asks without changing.
uid_t CurrentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// The per-thread system call: the libc wrapper changes every thread of the process.
int SetThreadGroups(const std::vector<gid_t>& groups) {
  return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

// A buffer of PATH_MAX on the stack of a walk's frames pushed each call below them onto fresh
// stack pages at every start: the rare reads that need one take it from the heap.
std::optional<std::string> LinkTarget(int dfd, const char* name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dfd, name, target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

Actor UserActor(uid_t uid, gid_t folder_gid) {
  Actor a;
  a.kind = Actor::kUser;
  a.uid = uid;
  a.gid = folder_gid;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    a.gid = pw.pw_gid;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0 && n > 64) {
      groups.resize(static_cast<size_t>(n));
      if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    a.groups = std::move(groups);
  }
  if (a.groups.empty()) a.groups = {a.gid};
  return a;
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) return pw.pw_name;
  return fmt::format("uid {}", uid);
}

ActingAs::ActingAs(const Actor& actor, std::string_view shown) {
  if (actor.kind != Actor::kUser || ::geteuid() != 0) return;
  saved_uid_ = CurrentFsUid();
  saved_gid_ = CurrentFsGid();
  const int n = ::getgroups(0, nullptr);
  saved_groups_.resize(static_cast<size_t>(std::max(n, 0)));
  if (n > 0 && ::getgroups(n, saved_groups_.data()) != n) saved_groups_.clear();
  switched_ = true;
  // Groups first, while the thread may still change them; the ids are checked, since a switch
  // the kernel refuses only reports the old id.
  const bool groups_ok = SetThreadGroups(actor.groups) == 0;
  (void)::setfsgid(actor.gid);
  (void)::setfsuid(actor.uid);
  if (!groups_ok || CurrentFsGid() != actor.gid || CurrentFsUid() != actor.uid) {
    Restore();
    ok_ = std::unexpected(Error(fmt::format("open {}: cannot act as {}, who owns its folder", shown, UserName(actor.uid))));
  }
}

void ActingAs::Restore() {
  if (!switched_) return;
  switched_ = false;
  // The errno of the last step stays what the caller reads.
  const int saved_errno = errno;
  (void)::setfsuid(saved_uid_);
  (void)::setfsgid(saved_gid_);
  (void)SetThreadGroups(saved_groups_);
  errno = saved_errno;
}

ActingAs::~ActingAs() { Restore(); }

Actor NextActor(const Actor& from, const struct stat& st, bool superuser) {
  if (!superuser) return {};
  // A path handed to a user stays theirs to the end: a folder of a third user's, or of root's,
  // is reached with that user's rights alone, as it would be were they walking it.
  if (from.kind == Actor::kUser) return from;
  if (st.st_uid != 0) return UserActor(st.st_uid, st.st_gid);
  if ((st.st_mode & 022) != 0) {
    Actor a;
    a.kind = Actor::kSharedRoot;
    a.sticky = (st.st_mode & S_ISVTX) != 0;
    return a;
  }
  // A folder of root's alone, in a shared one whose others may not rename it (sticky).
  if (from.kind == Actor::kSharedRoot && !from.sticky) return from;
  return {};
}

Status MayFollow(const Actor& actor, uid_t euid, const struct stat& folder, const struct stat& link, std::string_view shown) {
  const uid_t as = actor.kind == Actor::kUser ? actor.uid : euid;
  if (link.st_uid == as) return Ok();
  // The kernel's rule for a sticky folder anyone may write, kept whatever the machine says,
  // since the walk reads links itself; the superuser in a root folder a group or others may
  // write follows only its own, sticky or not.
  const bool open_sticky = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (actor.kind != Actor::kSharedRoot && (!open_sticky || link.st_uid == folder.st_uid)) return Ok();
  return std::unexpected(Error(fmt::format("open {}: permission denied (a link owned by {}, in a folder others may write)",
                                           shown, UserName(link.st_uid))));
}

Folder::Folder(Folder&& o) noexcept : stack_(std::move(o.stack_)), euid_(o.euid_) { o.stack_.clear(); }

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    Close();
    stack_ = std::move(o.stack_);
    euid_ = o.euid_;
    o.stack_.clear();
  }
  return *this;
}

Folder::~Folder() { Close(); }

void Folder::Close() {
  for (Step& s : stack_)
    if (s.fd >= 0) ::close(s.fd);
  stack_.clear();
}

bool Folder::Stat(struct stat& st) const { return fd() >= 0 && ::fstat(fd(), &st) == 0; }

Result<Folder> Folder::Walk(const std::string& dir, bool make, unsigned mode, int* err, const Actor* as) {
  Folder root;
  // Asked once: nothing on the way changes who the process is.
  root.euid_ = ::geteuid();
  // The root folder has no name another user could change: its folders are reached by their
  // absolute names, and it is opened only where a walk ends in it (kRootByName).
  struct stat st {};
  Step first{kRootByName, {}, "/"};
  if (::stat("/", &st) == 0) first.actor = NextActor({}, st, root.euid_ == 0);
  root.stack_.push_back(std::move(first));
  std::string rel = dir;
  std::string cwd_prefix;
  if (rel.empty() || rel.front() != '/') {
    // Of the size it needs, from the heap (see LinkTarget).
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
      if (err != nullptr) *err = errno;
      return std::unexpected(OsError("open", dir, errno));
    }
    cwd_prefix = std::string(cwd) + "/";
    rel = cwd_prefix + rel;
    std::free(cwd);
  }
  std::optional<Actor> carry;
  if (as != nullptr && as->kind == Actor::kUser && root.euid_ == 0) carry = *as;
  auto walked = Descend(std::move(root), rel, make, mode, err, carry);
  // A relative path is named as it was given ("mkdir sub: ..."), not from the root folder.
  if (!walked && !cwd_prefix.empty()) {
    const std::string& text = walked.error().message();
    const size_t at = text.find(' ');
    if (at != std::string::npos && text.compare(at + 1, cwd_prefix.size(), cwd_prefix) == 0)
      return std::unexpected(Error(text.substr(0, at + 1) + text.substr(at + 1 + cwd_prefix.size())));
  }
  return walked;
}

Result<Folder> Folder::WalkFrom(const std::string& rel, bool make, unsigned mode, int* err) const {
  Folder copy;
  copy.euid_ = euid_;
  for (const Step& s : stack_) {
    const int fd = s.fd == kRootByName ? kRootByName : ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && fd != kRootByName) {
      if (err != nullptr) *err = errno;
      return std::unexpected(OsError("open", s.path, errno));
    }
    copy.stack_.push_back({fd, s.actor, s.path});
  }
  // A link held in a user's folder is followed as that user, wherever it leads.
  std::optional<Actor> carry;
  if (actor().kind == Actor::kUser) carry = actor();
  return Descend(std::move(copy), rel, make, mode, err, carry);
}

Result<Folder> Folder::Descend(Folder at, const std::string& rel, bool make, unsigned mode, int* err,
                               std::optional<Actor> carry) {
  const auto fail = [&](std::string_view op, const std::string& path, int e) -> Result<Folder> {
    if (err != nullptr) *err = e;
    return std::unexpected(OsError(op, path, e));
  };
  std::deque<std::string> todo;
  for (std::string& p : Parts(rel)) todo.push_back(std::move(p));
  if (!rel.empty() && rel.front() == '/')
    while (at.stack_.size() > 1) {
      ::close(at.stack_.back().fd);
      at.stack_.pop_back();
    }
  int hops = 0;
  const bool superuser = at.euid_ == 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (at.stack_.size() > 1) {
        ::close(at.stack_.back().fd);
        at.stack_.pop_back();
      }
      continue;
    }
    const Step& here = at.stack_.back();
    // Past a link followed as a user, every step is theirs, however its folders were reached
    // before.
    const Actor actor = carry ? *carry : here.actor;
    const std::string path = Joined(here.path, name);
    // In the root folder by the absolute name, which names nothing else.
    const int in = here.fd == kRootByName ? AT_FDCWD : here.fd;
    const char* step = here.fd == kRootByName ? path.c_str() : name.c_str();
    int fd = -1;
    int open_err = 0;  // taken before the identity is given back, which may set errno
    {
      ActingAs as(actor, path);
      if (!as.ok()) return std::unexpected(as.ok().error());
      fd = ::openat(in, step, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(in, step, static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return fail("mkdir", path, errno);
        fd = ::openat(in, step, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      }
      open_err = errno;
    }
    if (fd < 0) return fail("open", path, open_err);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return fail("open", path, e);
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is followed by the same walk, from the folder that holds it, as the path's
      // identity so far; its owner and target read from the one descriptor.
      struct stat folder {};
      const bool known = here.fd == kRootByName ? ::stat("/", &folder) == 0 : ::fstat(here.fd, &folder) == 0;
      if (!known) {
        const int e = errno;
        ::close(fd);
        return fail("open", path, e);
      }
      if (auto may = MayFollow(actor, at.euid_, folder, st, path); !may) {
        ::close(fd);
        if (err != nullptr) *err = kRefusedLink;
        return std::unexpected(may.error());
      }
      const std::optional<std::string> target = LinkTarget(fd, "");
      ::close(fd);
      if (!target || ++hops > 40) return fail("open", path, ELOOP);
      const std::string& link = *target;
      if (actor.kind == Actor::kUser) carry = actor;
      std::vector<std::string> parts = Parts(link);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (link.front() == '/')
        while (at.stack_.size() > 1) {
          ::close(at.stack_.back().fd);
          at.stack_.pop_back();
        }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail(make ? "mkdir" : "open", path, ENOTDIR);
    }
    at.stack_.push_back({fd, NextActor(actor, st, superuser), path});
  }
  if (carry) at.stack_.back().actor = *carry;
  // A walk that ends in the root folder holds it open, as every other folder it ends in.
  if (Step& last = at.stack_.back(); last.fd == kRootByName) {
    last.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (last.fd < 0) return fail("open", "/", errno);
  }
  return at;
}

}  // namespace tessel::lib::files
