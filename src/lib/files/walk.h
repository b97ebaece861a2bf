#pragma once
// Folders reached once by descriptor, and who acts in them. A superuser working below a folder
// another user owns or may write would otherwise follow names that user changes (a planted
// link, a folder swapped for one) into files only the superuser may touch: each step is taken
// relative to the descriptors of one walk, with the file-system identity of the folder's owner.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

struct stat;

namespace tessel::lib::files {

// Who takes the steps in a folder.
struct Actor {
  enum Kind {
    kSelf,        // the process as it is: an ordinary user, or the superuser where it alone controls the path
    kUser,        // the superuser acting for the user a folder of theirs handed the path to
    kSharedRoot,  // the superuser in a folder of its own that a group or others may write
  };
  Kind kind = kSelf;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, from the group database
  bool sticky = false;        // kSharedRoot: others may not rename what is not theirs
};

// The actor for the user `uid`: their primary group from the user database, else `folder_gid`;
// the supplementary groups from the group database.
Actor UserActor(uid_t uid, gid_t folder_gid);

// "uid N" or the user's name, for refusals.
std::string UserName(uid_t uid);

// Switches the calling thread alone to the actor's file-system identity (setfsuid, setfsgid
// and the per-thread setgroups system call) and back when dropped. Nothing is switched for
// kSelf and kSharedRoot, nor where the process is not the superuser. A switch the kernel does
// not take (an id it does not map) fails ok(), naming `shown`, and nothing is left switched.
class ActingAs {
 public:
  ActingAs(const Actor& actor, std::string_view shown);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  const Status& ok() const { return ok_; }

 private:
  void Restore();
  bool switched_ = false;
  uid_t saved_uid_ = 0;
  gid_t saved_gid_ = 0;
  std::vector<gid_t> saved_groups_;
  Status ok_ = Ok();
};

// The `err` of a walk that refused a link (MayFollow): its error says why, and no system error
// does.
inline constexpr int kRefusedLink = -1;

// A folder reached by one walk: a path-only descriptor and who acts in it.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& o) noexcept;
  Folder& operator=(Folder&& o) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Walks `dir` from the root folder, a symbolic link met on the way followed by the same walk.
  // `make`: a missing folder is made, `mode` less the creation mask, by its parent's actor (so
  // the owner of the folder it is made in owns it). A failure is OsError `op` ("open", or
  // "mkdir" for a folder that could not be made) of the path walked so far; `err` gets its errno.
  // `as`: a user the path is already handed to (the identity that reached the file naming it),
  // who takes every step of it.
  static Result<Folder> Walk(const std::string& dir, bool make, unsigned mode, int* err = nullptr,
                             const Actor* as = nullptr);
  // The same from this folder, for a path relative to it (an absolute one starts at the root).
  Result<Folder> WalkFrom(const std::string& rel, bool make, unsigned mode, int* err = nullptr) const;

  int fd() const { return stack_.empty() ? -1 : stack_.back().fd; }
  const Actor& actor() const { return stack_.back().actor; }
  const std::string& path() const { return stack_.back().path; }
  // The status of the folder itself.
  bool Stat(struct stat& st) const;
  // Who the process was when it walked: every actor of the walk follows from it.
  uid_t euid() const { return euid_; }

  // One folder of the walk; every folder on the way stays open, so that ".." goes back the
  // way the walk came.
  struct Step {
    int fd = -1;  // kRootByName: the root folder, below the last step, not opened
    Actor actor;
    std::string path;
  };

 private:
  static constexpr int kRootByName = -2;
  static Result<Folder> Descend(Folder from, const std::string& rel, bool make, unsigned mode, int* err,
                                std::optional<Actor> carry);
  void Close();
  std::vector<Step> stack_;
  uid_t euid_ = 0;
};

// The target of the symbolic link `name` in the folder `dfd` ("": the link `dfd` itself); none
// where it cannot be read or is PATH_MAX long.
std::optional<std::string> LinkTarget(int dfd, const char* name);

// Who acts in a folder of status `st` reached by `from` (the actor of the folder it is in), for
// a process that is the superuser or not. Root's own folders stay root's (kSelf, or kSharedRoot
// where a group or others may write); a folder another user owns hands the path to them, and a
// path handed to a user stays theirs to its end, whoever owns the folders past it.
Actor NextActor(const Actor& from, const struct stat& st, bool superuser);

// Whether the link of status `link` in the folder of status `folder` may be followed by
// `actor` (the process being `euid`): one of the follower's own always; in a sticky folder
// anyone may write, only one of the folder's owner (the kernel's rule for such links, whatever
// the machine's setting); the superuser in a root folder a group or others may write
// (kSharedRoot), only its own. A refusal names `shown` and the link's owner.
Status MayFollow(const Actor& actor, uid_t euid, const struct stat& folder, const struct stat& link, std::string_view shown);

}  // namespace tessel::lib::files
