// Compiled once for every test that starts programs (it was inline in each of their units).
#include "plugin/run_program.h"

#include <grp.h>

#include "fakeplatform/test_env.h"

namespace tessel::testing {

// Texts and pointer arrays are prepared before the fork; the child then sets itself up and starts
// the program while the parent drains both pipes and reaps it. If a pipe cannot be made, the
// status stays -1.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Env& extra,
                     const std::string& home, const Launch& launch) {
  TempDir own_home;
  Env env = {{"HOME", home.empty() ? own_home.path() : home}, {"PATH", "/usr/bin:/bin"}};
  // Sanitizer settings pass through so that the builds with sanitizers report the same way.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = ::getenv(name)) env[name] = v;
  }
  // Applied last, so an entry here replaces the HOME or PATH set above. A replaced HOME also
  // becomes the working directory of the child.
  for (const auto& [k, v] : extra) env[k] = v;

  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once the vector is complete, because a later push_back could move the
  // strings and leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  RunResult r;
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // Mounting comes before the change of user, which may give up the rights it needs.
    if (!launch.binds.empty()) {
      std::string refused = fake::EnterMountNamespace();
      for (const auto& [source, target] : launch.binds)
        if (refused.empty()) refused = fake::BindMount(source, target);
      if (!refused.empty()) {
        (void)!::write(2, refused.data(), refused.size());
        ::_exit(fake::kNoNamespace);
      }
    }
    // The user ID goes last: once it is dropped, the groups could no longer be set.
    if (launch.user &&
        (::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(*launch.user) != 0 || ::setuid(*launch.user) != 0))
      ::_exit(126);
    ::chdir(env["HOME"].c_str());
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Both pipes are watched at once, since a program blocked on a full error pipe would never
  // finish its output.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.max_rss_kib = usage.ru_maxrss;
  // An exit code of 3 gives 3, and death by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace tessel::testing
