// Figures of the object-storage credentials:
//  - a cached Credentials::Get from 1 and from 8 threads (ns per call; with a shared lock taken
//    per call, the 8-thread figure shows whether callers queue behind each other);
//  - parsing a shared file of 10,000 lines;
//  - one retrieval through the process provider, next to the same command run by std::system.
// Usage: credentials_bench [--gets=N] [--runs=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "objstore/internal/ini/ini.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/credentials/processcreds/processcreds.h"

using namespace tessel::objstore;
using Clock = std::chrono::steady_clock;

namespace {

double Nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

int Arg(int argc, char** argv, const char* name, int def) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atoi(argv[i] + prefix.size());
  return def;
}

double CachedGet(credentials::Credentials& c, int threads, int per_thread) {
  std::vector<std::thread> ts;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i)
        if (c.Get().error) std::abort();
    });
  for (auto& t : ts) t.join();
  return Nanos(Clock::now() - start) / per_thread;  // wall time per call of one thread
}

// The same copy of a credential set without the cache, as a floor for the figures above.
double PlainCopy(const credentials::Value& v, int threads, int per_thread) {
  std::vector<std::thread> ts;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        credentials::Value copy = v;
        if (copy.AccessKeyID.empty()) std::abort();
        asm volatile("" : : "r"(&copy) : "memory");
      }
    });
  for (auto& t : ts) t.join();
  return Nanos(Clock::now() - start) / per_thread;
}

}  // namespace

int main(int argc, char** argv) {
  const int gets = Arg(argc, argv, "gets", 2'000'000);
  const int runs = Arg(argc, argv, "runs", 50);

  auto creds = credentials::NewStaticCredentials("AKIDEXAMPLE", "secret-access-key-of-forty-characters-xx", "");
  creds->Get();
  for (int round = 0; round < 3; ++round) {
    const double one = CachedGet(*creds, 1, gets);
    const double eight = CachedGet(*creds, 8, gets / 4);
    const auto v = creds->Get().value;
    const double copy_one = PlainCopy(v, 1, gets);
    const double copy_eight = PlainCopy(v, 8, gets / 4);
    fmt::print(
        "cached Get: 1 thread {:.1f} ns/call, 8 threads {:.1f} ns/call; copying the set alone: {:.1f} / {:.1f} ns "
        "(wall time per call of each thread)\n",
        one, eight, copy_one, copy_eight);
  }

  std::string text;
  for (int s = 0; s < 1000; ++s) {
    text += fmt::format("[profile p{}]\n", s);
    for (int k = 0; k < 8; ++k) text += fmt::format("key_{} = value {} {}\n", k, s, k);
    text += "# a comment line\n";
  }
  fmt::print("ini text: {} lines, {} bytes\n", std::count(text.begin(), text.end(), '\n'), text.size());
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    auto got = ini::ParseText(text);
    ms.push_back(Nanos(Clock::now() - start) / 1e6);
    if (!got || got->List().size() != 1000) std::abort();
  }
  std::sort(ms.begin(), ms.end());
  fmt::print("parse 10,000 lines: median {:.2f} ms, best {:.2f} ms\n", ms[ms.size() / 2], ms[0]);

  const std::string cmd = R"(echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}')";
  auto provider = credentials::processcreds::NewProvider(cmd);
  std::vector<double> p, s;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (provider->Retrieve().error) std::abort();
    p.push_back(Nanos(Clock::now() - start) / 1e6);
    start = Clock::now();
    if (std::system(("sh -c \"" + std::string("echo x") + "\" >/dev/null").c_str()) != 0) std::abort();
    s.push_back(Nanos(Clock::now() - start) / 1e6);
  }
  std::sort(p.begin(), p.end());
  std::sort(s.begin(), s.end());
  fmt::print("process provider run: median {:.2f} ms; std::system of sh -c echo: median {:.2f} ms ({} runs each)\n",
             p[p.size() / 2], s[s.size() / 2], runs);
  return 0;
}
