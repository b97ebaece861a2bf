// A configuration's write both ways lib::files::ReplaceFile takes (a new file renamed over the
// old one, and the file itself written where it is a mount point), next to what a shell's "> file"
// does (open, cut, write) with the same sync. Each under the file's lock, 4 KiB of text.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "fakeplatform/test_env.h"
#include "lib/files/files.h"

namespace {

namespace files = tessel::lib::files;

std::string g_dir;
std::string g_mounted;  // empty: the machine refused a mount namespace
const std::string kText = [] {
  std::string s;
  for (int i = 0; s.size() < 4096; ++i) s += "  - name: user-" + std::to_string(i) + "\n    user:\n      apikey: {aes256: x}\n";
  return s.substr(0, 4096);
}();

void Replace(benchmark::State& state, const std::string& target) {
  for (auto _ : state) {
    auto lock = files::LockBeside(target);
    auto st = files::ReplaceFile(target, kText, {.secret = true, .locked = true});
    if (!lock || !st) state.SkipWithError("the write failed");
  }
}

void BM_ReplaceRenamed(benchmark::State& state) { Replace(state, g_dir + "/renamed"); }

void BM_ReplaceInPlace(benchmark::State& state) {
  if (g_mounted.empty()) {
    state.SkipWithError("no mount namespace here");
    return;
  }
  Replace(state, g_mounted);
}

// The superuser writing in a folder another user owns: each step with that user's identity.
void BM_ReplaceForTheUser(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("only the superuser acts for another user");
    return;
  }
  Replace(state, g_dir + "/user/renamed");
}

void BM_ShellTruncateWrite(benchmark::State& state) {
  const std::string target = g_dir + "/shell";
  for (auto _ : state) {
    auto lock = files::LockBeside(target);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!lock || fd < 0 || !files::WriteAll(fd, kText, target) || ::fsync(fd) != 0) state.SkipWithError("the write failed");
    ::close(fd);
  }
}

BENCHMARK(BM_ReplaceRenamed);
BENCHMARK(BM_ReplaceInPlace);
BENCHMARK(BM_ReplaceForTheUser);
BENCHMARK(BM_ShellTruncateWrite);

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/tessel-replace-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  g_dir = tmpl;
  if (::geteuid() == 0) {
    const std::string user = g_dir + "/user";
    // A world-searchable way down to the user's folder, as to a home.
    if (::chmod(g_dir.c_str(), 0755) != 0 || ::mkdir(user.c_str(), 0700) != 0 ||
        ::chown(user.c_str(), tessel::fake::kOrdinaryUser, tessel::fake::kOrdinaryUser) != 0)
      return 1;
  }
  // The mounted file: bound over itself in a mount namespace of this process's own.
  const std::string mounted = g_dir + "/mounted";
  if (auto made = files::ReplaceFile(mounted, kText); !made) return 1;
  if (const std::string why = tessel::fake::EnterMountNamespace(); !why.empty()) {
    std::fprintf(stderr, "in place: %s\n", why.c_str());
  } else if (const std::string bound = tessel::fake::BindMount(mounted, mounted); !bound.empty()) {
    std::fprintf(stderr, "in place: %s\n", bound.c_str());
  } else {
    g_mounted = mounted;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir + "/user");
  for (const char* name : {"/renamed", "/renamed.lock", "/mounted.lock", "/shell", "/shell.lock"})
    (void)::unlink((g_dir + name).c_str());
  if (!g_mounted.empty()) (void)::umount2(g_mounted.c_str(), MNT_DETACH);
  (void)::unlink(mounted.c_str());
  (void)::rmdir(g_dir.c_str());
  return 0;
}
