/*
 * Runs a command through sh and turns the JSON it prints into a key pair with an optional expiry.
 * executeCredentialProcess starts the child and two detached threads, one reading the pipe and one
 * waiting for the exit, which report through a shared Run guarded by its mutex. The calling thread
 * keeps its own write end of the pipe open until it has seen the command end, so the reader meets
 * the end of the data only after the exit status was judged. Retrieve then checks the document and
 * updates the expiry state that IsExpired reads.
 */
#include "objstore/sorvane/credentials/processcreds/processcreds.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/base/os_error.h"
#include "lib/base/error.h"
#include "lib/base/os_error.h"
#include "lib/json/json.h"
#include "objstore/sorvane/credentials/records/sorvanecredentials.h"
#include "objstore/sorvane/credentials/settings.h"

// POSIX leaves this declaration to the program; the child gets the current environment through it.
extern char** environ;

namespace tessel::objstore::credentials::processcreds {
namespace {

using sorvaneerr::ErrorRef;
using sorvaneerr::Plain;
namespace records = sorvane::credentials::records;

ErrorRef Fail(const char* code, std::string message, ErrorRef cause = nullptr) {
  return sorvaneerr::New(code, std::move(message), std::move(cause));
}

std::string SystemError(const char* what, int err) { return std::string(what) + ": " + OsErrorText(err); }

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // Gives the short name without its prefix, such as KILL for SIGKILL, or null for an unknown
    // signal, in which case the number is printed.
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str());
  }
  return "unknown end";
}

// The reports of the run and read tasks; lives as long as the longest of them.
struct Run {
  std::mutex mu;
  std::condition_variable cv;
  // Also set when the shell could not be started, so the waiting loop handles both failures in one
  // place.
  bool ran = false;
  std::optional<std::string> run_error;  // start failure or unsuccessful end
  bool read = false;
  std::string output;
  // Stays -1 when nothing was started; the time-out path signals the group only for a positive
  // pid.
  pid_t pid = -1;
};

// Owns fd and closes it at the end. The shared Run keeps the report valid even if the caller has
// already timed out and returned.
void readInput(int fd, size_t limit, const std::shared_ptr<Run>& run) {
  std::string buf;
  char chunk[4096];
  // Stops at the limit without waiting for the end of the data: with 8192, two full chunks of 4096
  // bytes finish the loop.
  while (buf.size() < limit) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof(chunk), limit - buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a read error: what was read stands as the output
    buf.append(chunk, static_cast<size_t>(n));
  }
  {
    std::lock_guard lk(run->mu);
    run->output = std::move(buf);
    run->read = true;
  }
  run->cv.notify_all();
  ::close(fd);  // a writer still going on finds no reader and ends
}

void executeCommand(pid_t pid, const std::shared_ptr<Run>& run) {
  int status = 0;
  pid_t got;
  // A signal may interrupt the wait; without the retry a child still running would be reported as
  // failed.
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  std::optional<std::string> err;
  if (got < 0) {
    err = SystemError("wait", errno);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err = ExitText(status);
  }
  {
    std::lock_guard lk(run->mu);
    run->run_error = std::move(err);
    run->ran = true;
  }
  run->cv.notify_all();
}

TimePoint FromDateTime(const lib::datetime::DateTime& t) {
  return TimePoint{} + std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.seconds) +
                                                                        std::chrono::nanoseconds(t.nanos));
}

}  // namespace

ErrorRef ProcessProvider::prepareCommand() {
  // The argument list is captured on the first call only, so later changes to command have no
  // effect on this provider.
  if (!prepared_) {
    originalCommand_ = command.args;
    prepared_ = true;
  }
  const bool empty = originalCommand_.empty() ||
                     originalCommand_[0].find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  if (empty) return Fail("ProcessProviderExecutionError", "failed to prepare command: command must not be empty");
  // sh takes the first element after -c as the script; any further ones would become its
  // positional parameters, starting at $0.
  run_ = {"sh", "-c"};
  run_.insert(run_.end(), originalCommand_.begin(), originalCommand_.end());
  return nullptr;
}

std::pair<std::string, ErrorRef> ProcessProvider::executeCredentialProcess() {
  if (ErrorRef err = prepareCommand()) return {"", err};
  int fds[2];
  // Close-on-exec keeps both ends out of other children started meanwhile; a stray copy of the
  // write end would hold back the end of the data. The copy made by dup2 below does not carry the
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return {"", Fail("ProcessProviderExecutionError", "failed to initialize pipe", Plain(SystemError("pipe", errno)))};
  const int read_end = fds[0];
  int write_end = fds[1];

  // Standard input and error stay the program's; standard output goes into the pipe. The child
  // leads a process group of its own, so that a command that runs too long goes with whatever
  // it started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program ignores SIGPIPE; the command's pipelines get the usual one back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // Zero makes the child's pid its group id, which is what lets the time-out path address the
  // group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (auto& a : run_) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number instead of setting errno. The argv pointers refer to the strings in
  // run_, which must stay unchanged until this returns.
  const int spawned = ::posix_spawnp(&pid, "sh", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  auto run = std::make_shared<Run>();
  // Started even when the spawn failed, because this thread is what closes the read end.
  std::thread([fd = read_end, limit = MaxBufSize, run] { readInput(fd, limit, run); }).detach();
  if (spawned != 0) {
    std::lock_guard lk(run->mu);
    run->ran = true;
    run->run_error = SystemError("start sh", spawned);
  } else {
    run->pid = pid;
    std::thread([pid, run] { executeCommand(pid, run); }).detach();
  }

  std::unique_lock lk(run->mu);
  bool ran_seen = false;
  for (;;) {
    // Each pass gets the full Timeout: with 60 s, a command ending after 59 s whose background
    // child holds the output open is given up after about 119 s.
    const bool woke = run->cv.wait_for(lk, Timeout, [&] { return run->read || (run->ran && !ran_seen); });
    if (!woke) break;
    // Before the command's end was seen, this normally means the size limit was reached, since the
    // write end held here keeps the pipe open. The output is then returned without looking at the
    // exit status.
    if (run->read) {
      if (write_end >= 0) ::close(write_end);
      return {run->output, nullptr};
    }
    ran_seen = true;
    std::vector<ErrorRef> errs;
    // With this copy gone, the reader finishes as soon as the command's own copies are closed; the
    // next pass waits for that.
    if (::close(write_end) != 0) errs.push_back(Plain(SystemError("close", errno)));
    write_end = -1;
    if (run->run_error) errs.push_back(Plain(*run->run_error));
    if (!errs.empty()) return {"", sorvaneerr::NewBatchError("ProcessProviderExecutionError", "error in credential_process", errs)};
  }
  // Out of time: the command's whole process group goes, and the child is reaped.
  if (write_end >= 0) ::close(write_end);
  if (run->pid > 0) {
    ::kill(-run->pid, SIGKILL);  // also what the command left behind holding its output open
    run->cv.wait_for(lk, Timeout, [&] { return run->ran; });
  }
  return {"", sorvaneerr::NewBatchError("ProcessProviderExecutionError", "credential process timed out", {})};
}

Retrieved ProcessProvider::Retrieve() {
  const Value failed{.ProviderName = kProviderName};
  auto [out, err] = executeCredentialProcess();
  if (err) return {failed, err};
  auto doc = json::Parse(out);
  std::shared_ptr<records::CredentialProcessResponse> resp;
  if (!doc) return {failed, Fail("ProcessProviderParseError", "parse failed of credential_process output", sorvaneerr::FromError(doc.error()))};
  if (auto st = records::UnmarshalCredentialProcessResponse(&*doc, &resp); !st || !resp)
    return {failed, Fail("ProcessProviderParseError", "parse failed of credential_process output",
                         st ? Plain("the output holds no document") : sorvaneerr::FromError(st.error()))};
  // A missing version counts as 0 and is refused like any other number but 1.
  if (resp->Version.value_or(0) != 1)
    return {failed, Fail("ProcessProviderVersionError", "wrong version in process output (not 1)")};
  if (resp->AccessKeyID.value_or("").empty())
    return {failed, Fail("ProcessProviderRequiredError", "missing AccessKeyId in process output")};
  if (resp->SecretAccessKey.value_or("").empty())
    return {failed, Fail("ProcessProviderRequiredError", "missing SecretAccessKey in process output")};
  // Changed only after all checks have passed, so a bad document leaves the earlier expiry state
  // in place.
  staticCreds_ = !resp->Expiration.has_value();
  if (resp->Expiration) SetExpiration(FromDateTime(*resp->Expiration), ExpiryWindow);
  return {Value{.AccessKeyID = *resp->AccessKeyID,
                .SecretAccessKey = *resp->SecretAccessKey,
                .SessionToken = resp->SessionToken.value_or(""),
                .ProviderName = kProviderName},
          nullptr};
}

// Before the first successful retrieval the flag is false and the expiry record unset, which
// counts as expired.
bool ProcessProvider::IsExpired() { return !staticCreds_ && Expiry::IsExpired(); }

std::shared_ptr<ProcessProvider> NewProvider(std::string command, std::vector<Option> options) {
  auto p = std::make_shared<ProcessProvider>();
  // The whole line stays one argument; splitting and quoting are left to the shell.
  p->command.args = {std::move(command)};
  auto s = GetCredentialSettings();
  p->Timeout = s->process_timeout;
  p->MaxBufSize = s->process_max_output;
  p->ExpiryWindow = std::chrono::nanoseconds(0);
  for (auto& opt : options) opt(*p);
  return p;
}

std::shared_ptr<Credentials> NewCredentials(std::string command, std::vector<Option> options) {
  return std::make_shared<Credentials>(NewProvider(std::move(command), std::move(options)));
}

}  // namespace tessel::objstore::credentials::processcreds
