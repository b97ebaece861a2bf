// The credentials cache: one retrieval for many callers, callers that give up, expiry, and the
// basic providers; the single-flight group beneath it.
#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "objstore/internal/sync/singleflight/singleflight.h"
#include "objstore/internal/sync/timer/timer.h"
#include "objstore/sorvane/credentials/credentials.h"

namespace tessel::objstore {
namespace {

// Waits until `done` holds, what another thread does: at most 30 s of real time, a bound on a
// hang, never a guess at when that thread runs.
template <class Done>
bool Eventually(Done done) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the limit, so it is tried at least once and one that already
  // holds never counts as a timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace
}  // namespace tessel::objstore

namespace tessel::objstore::credentials {
namespace {

using namespace std::chrono_literals;

// A provider whose retrievals are counted and can be held at a gate until the test opens it.
class GatedProvider : public ProviderWithContext, public Expirer {
 public:
  Retrieved Retrieve() override { return RetrieveWithContext(*core::Context::Background()); }
  // The counter and the context flag are set before `entered` is signalled, so a test that has
  // waited for `entered` can read both. The call then blocks until the gate opens, on whichever
  // thread the cache runs it.
  Retrieved RetrieveWithContext(const core::Context& ctx) override {
    calls++;
    // Compares addresses, not contents: the provider must be handed the very Background object,
    // not the caller's context.
    saw_background = &ctx == core::Context::Background().get();
    entered.set_value_once();
    gate.get_future_once().wait();
    if (fail) return {Value{.ProviderName = "Gated"}, sorvaneerr::New("Broken", "no keys", nullptr)};
    // The key carries the call count, so a test can tell which retrieval produced a set: "id1" is
    // from the first, "id3" from the third.
    return {Value{.AccessKeyID = "id" + std::to_string(calls.load()), .SecretAccessKey = "s", .ProviderName = "Gated"},
            nullptr};
  }
  bool IsExpired() override { return always_expired; }
  TimePoint ExpiresAt() override { return TimePoint{} + 42s; }

  // A plain promise throws when set twice or when its future is taken twice. Here a provider may
  // be entered many times and several threads may wait, so setting goes through call_once and the
  // shared future is taken once and handed out as copies. `p` must stay declared before `f`, which
  // is initialised from it.
  struct OncePromise {
    std::promise<void> p;
    std::once_flag once;
    std::shared_future<void> f = p.get_future().share();
    void set_value_once() { std::call_once(once, [&] { p.set_value(); }); }
    std::shared_future<void> get_future_once() { return f; }
  };
  std::atomic<int> calls{0};
  std::atomic<bool> saw_background{false};
  // These two flags are plain bools, so tests change them only while no retrieval is under way.
  bool always_expired = false;
  bool fail = false;
  // `entered` tells the test that a retrieval has begun; `gate` lets it finish. A gate once opened
  // stays open, so later retrievals pass straight through.
  OncePromise entered, gate;
};

TEST(CredentialsCache, ManyCallersShareOneRetrieval) {
  auto p = std::make_shared<GatedProvider>();
  Credentials c(p);
  constexpr int kCallers = 64;
  // The extra place is for the test thread, so that all callers are released together once every
  // one of them is running.
  std::barrier start(kCallers + 1);
  std::vector<std::future<Retrieved>> got;
  for (int i = 0; i < kCallers; ++i)
    got.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return c.Get();
    }));
  start.arrive_and_wait();
  p->entered.get_future_once().wait();
  // The result does not hang on this delay: a caller arriving after the retrieval has finished
  // gets the same "id1" from the cache, and the count stays at 1.
  std::this_thread::sleep_for(20ms);  // let the others join the retrieval in flight
  p->gate.set_value_once();
  for (auto& f : got) {
    Retrieved r = f.get();
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.value.AccessKeyID, "id1");
  }
  EXPECT_EQ(p->calls, 1);
  EXPECT_FALSE(c.IsExpired());
  EXPECT_EQ(c.Get().value.AccessKeyID, "id1");
  EXPECT_EQ(p->calls, 1);
}

TEST(CredentialsCache, CallerGivingUpLeavesTheRetrievalRunning) {
  // Contexts are made inside the loop, so the 500 ms of the deadline row start when that row runs.
  // That row needs no action to end; its `end` is empty and the caller waits the time out.
  const struct {
    const char* name;
    std::function<std::shared_ptr<core::Context>()> make;
    std::function<void(core::Context&)> end;
    const char* reason;
  } cases[] = {
      {"cancelled", [] { return core::Context::WithCancel(); }, [](core::Context& c) { c.Cancel(); }, "context canceled"},
      {"deadline", [] { return core::Context::WithTimeout(500ms); }, [](core::Context&) {}, "context deadline exceeded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = std::make_shared<GatedProvider>();
    Credentials c(p);
    auto ctx = tc.make();
    auto waiting = std::async(std::launch::async, [&] { return c.GetWithContext(*ctx); });
    // Waiting for the provider first makes sure the context ends while the caller is waiting on a
    // retrieval, not before one has begun.
    ASSERT_EQ(p->entered.get_future_once().wait_for(30s), std::future_status::ready);
    tc.end(*ctx);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the caller must not wait for the provider";
    Retrieved r = waiting.get();
    auto* e = sorvaneerr::AsError(r.error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code(), "RequestCanceled");
    EXPECT_EQ(e->Message(), "request context canceled");
    ASSERT_NE(e->OrigErr(), nullptr);
    EXPECT_EQ(e->OrigErr()->ErrorText(), tc.reason);
    // Giving up yields a wholly empty value, unlike a provider's own failure, which hands on the
    // value with its ProviderName.
    EXPECT_EQ(r.value, Value{});
    EXPECT_TRUE(p->saw_background) << "the provider sees a context that never ends";

    // The caller has already returned, so nothing in the test is waiting for this retrieval and
    // the cache has to be polled until it is filled.
    p->gate.set_value_once();
    EXPECT_TRUE(Eventually([&] { return !c.IsExpired(); })) << "the shared retrieval still fills the cache";
    EXPECT_EQ(c.Get().value.AccessKeyID, "id1");
    EXPECT_EQ(p->calls, 1);
    // An ended context with a valid set cached: the set or the cancellation, both allowed.
    Retrieved late = c.GetWithContext(*ctx);
    EXPECT_TRUE(late.error != nullptr || late.value.AccessKeyID == "id1");
  }
}

TEST(CredentialsCache, ExpiryAndFailures) {
  {  // a provider that is always expired is asked on every Get
    auto p = std::make_shared<GatedProvider>();
    p->always_expired = true;
    // Opened beforehand, as Get is called on this same thread, which could not open the gate while
    // blocked in it.
    p->gate.set_value_once();
    Credentials c(p);
    c.Get();
    c.Get();
    EXPECT_EQ(c.Get().value.AccessKeyID, "id3");
  }
  {  // a failure hands on the provider's partial value and keeps the cache as it was
    auto p = std::make_shared<GatedProvider>();
    p->gate.set_value_once();
    Credentials c(p);
    ASSERT_EQ(c.Get().value.AccessKeyID, "id1");
    c.Expire();
    EXPECT_TRUE(c.IsExpired());
    p->fail = true;
    Retrieved r = c.Get();
    EXPECT_EQ(r.value, Value{.ProviderName = "Gated"});
    ASSERT_NE(sorvaneerr::AsError(r.error), nullptr);
    EXPECT_EQ(sorvaneerr::AsError(r.error)->Code(), "Broken");
    p->fail = false;
    // The failed retrieval was call 2, so the retry is call 3.
    EXPECT_EQ(c.Get().value.AccessKeyID, "id3") << "nothing was cached, the next Get retries";
  }
  {  // static keys: the default name, kept after Expire; an empty pair fails every time
    Credentials c(std::make_shared<StaticProvider>(Value{.AccessKeyID = "a", .SecretAccessKey = "b"}));
    c.Expire();
    EXPECT_EQ(c.Get().value, (Value{.AccessKeyID = "a", .SecretAccessKey = "b", .ProviderName = "StaticProvider"}));
    c.Expire();
    EXPECT_EQ(c.Get().value.ProviderName, "StaticProvider");
    // An ID without a secret is treated like no keys at all.
    Credentials half(std::make_shared<StaticProvider>(Value{.AccessKeyID = "a"}));
    for (int i = 0; i < 2; ++i) {
      Retrieved r = half.Get();
      EXPECT_EQ(r.error, ErrStaticCredentialsEmpty());
      EXPECT_EQ(r.value, Value{.ProviderName = "StaticProvider"});
    }
  }
}

TEST(CredentialsCache, ExpiresAt) {
  auto p = std::make_shared<GatedProvider>();
  p->gate.set_value_once();
  Credentials c(p);
  // Before the first Get the zero time comes back without an error, although this provider would
  // itself answer 42 s.
  auto [empty, no_err] = c.ExpiresAt();
  EXPECT_EQ(empty, TimePoint{});
  EXPECT_EQ(no_err, nullptr);
  c.Get();
  EXPECT_EQ(c.ExpiresAt().first, TimePoint{} + 42s);

  Credentials plain(std::make_shared<StaticProvider>(Value{.AccessKeyID = "a", .SecretAccessKey = "b"}));
  // The provider's name is taken from the cached value, which is empty until a Get; hence the two
  // blanks in the text here and the name after plain.Get().
  EXPECT_EQ(plain.ExpiresAt().second->ErrorText(), "ProviderNotExpirer: provider  does not support ExpiresAt()");
  plain.Get();
  EXPECT_EQ(plain.ExpiresAt().second->ErrorText(), "ProviderNotExpirer: provider StaticProvider does not support ExpiresAt()");
}

TEST(Expiry, WindowAndClock) {
  const TimePoint t = TimePoint{} + 1000h;
  // A positive window moves the stored time forward, so 10 s before t for the last row; a negative
  // one is ignored and t is stored unchanged.
  const struct {
    std::chrono::nanoseconds window;
    TimePoint stored;
  } cases[] = {{0s, t}, {-5s, t}, {10s, t - 10s}};
  for (const auto& c : cases) {
    Expiry e;
    e.SetExpiration(t, c.window);
    EXPECT_EQ(e.ExpiresAt(), c.stored);
  }
  Expiry e;
  EXPECT_TRUE(e.IsExpired()) << "a never-set expiry counts as expired";
  TimePoint now = t - 1s;
  // The clock reads `now` by reference, so assigning to it moves time without sleeping.
  e.CurrentTime = [&] { return now; };
  e.SetExpiration(t, 0s);
  EXPECT_FALSE(e.IsExpired());
  now = t;
  EXPECT_FALSE(e.IsExpired()) << "expired only strictly after";
  now = t + 1ns;
  EXPECT_TRUE(e.IsExpired());
}

// Answers at once with a fixed outcome. The name goes into the error code or the key, so a result
// shows which provider gave it: "z" fails with the code "Failz".
class Fixed : public Provider {
 public:
  Fixed(bool ok, std::string name, bool expired = false) : ok_(ok), name_(std::move(name)), expired_(expired) {}
  Retrieved Retrieve() override {
    ++calls;
    if (!ok_) return {{}, sorvaneerr::New("Fail" + name_, "failed", nullptr)};
    return {Value{.AccessKeyID = name_, .SecretAccessKey = "s"}, nullptr};
  }
  bool IsExpired() override { return expired_; }
  int calls = 0;

 private:
  bool ok_;
  std::string name_;
  bool expired_;
};

TEST(ChainProvider, FirstSuccessWins) {
  ChainProvider none;
  EXPECT_TRUE(none.IsExpired());
  EXPECT_EQ(none.Retrieve().error, ErrNoValidProvidersFoundInChain());
  EXPECT_EQ(ErrNoValidProvidersFoundInChain()->ErrorText(),
            "NoCredentialProviders: no valid providers in chain. Deprecated.\n\tFor verbose messaging see "
            "sorvane.Config.CredentialsChainVerboseErrors");
  ChainProvider verbose_none({}, true);
  // The error is kept in a local because the cast below yields a raw pointer into it; taken from a
  // temporary, it would dangle.
  const auto verbose_err = verbose_none.Retrieve().error;
  auto* batch = dynamic_cast<const sorvaneerr::BatchedErrors*>(verbose_err.get());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Code(), "NoCredentialProviders");
  EXPECT_EQ(batch->Message(), "no valid providers in chain");
  EXPECT_TRUE(batch->OrigErrs().empty());

  auto bad = std::make_shared<Fixed>(false, "a");
  auto good = std::make_shared<Fixed>(true, "b", true);
  auto later = std::make_shared<Fixed>(true, "c");
  // Even in verbose mode the failure of `bad` is dropped once a later provider succeeds.
  ChainProvider chain({bad, good, later}, true);
  Retrieved r = chain.Retrieve();
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.value.AccessKeyID, "b");
  EXPECT_EQ(later->calls, 0);
  EXPECT_TRUE(chain.IsExpired()) << "the expiry of the provider that succeeded";

  ChainProvider failing({bad, std::make_shared<Fixed>(false, "z")}, true);
  const auto failing_err = failing.Retrieve().error;
  auto* errs = dynamic_cast<const sorvaneerr::BatchedErrors*>(failing_err.get());
  ASSERT_NE(errs, nullptr);
  ASSERT_EQ(errs->OrigErrs().size(), 2u);
  // Causes are listed in the order of the providers, so the second belongs to "z"; its text is
  // code, colon, message.
  EXPECT_EQ(errs->OrigErrs()[1]->ErrorText(), "Failz: failed");
  EXPECT_TRUE(failing.IsExpired());
}

TEST(SingleFlight, DoSharesAndForgetStartsAnew) {
  singleflight::Group<int> g;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> runs{0};
  // The count rises before the wait, so once it is nonzero the key is surely in flight and the
  // next DoChan joins it.
  auto slow = [&] {
    runs++;
    released.wait();
    return std::pair<int, sorvaneerr::ErrorRef>(7, nullptr);
  };
  auto first = g.DoChan("k", slow);
  while (runs == 0) std::this_thread::sleep_for(1ms);
  auto joined = g.DoChan("k", slow);
  // Without this, the Do below would join the running call and wait for `release`, which is set
  // only after Do returns, so the test would hang.
  g.Forget("k");
  // The forgotten call is still running; a Do of the same key runs its own function.
  auto [v, err, shared] = g.Do("k", [&] { return std::pair<int, sorvaneerr::ErrorRef>(9, nullptr); });
  EXPECT_EQ(v, 9);
  EXPECT_FALSE(shared);
  release.set_value();
  auto a = first->Recv(*core::Context::Background());
  auto b = joined->Recv(*core::Context::Background());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Val, 7);
  EXPECT_EQ(b->Val, 7);
  // Two receivers took the one result, so it is marked shared, while the Do above had its run to
  // itself.
  EXPECT_TRUE(a->Shared);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessel::objstore::credentials

namespace tessel::objstore::timer {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTimer, FiresStopsAndReArms) {
  std::atomic<int> fired{0};
  auto t = NewTimer(10ms, [&] { fired++; });
  EXPECT_TRUE(Eventually([&] { return fired != 0; }));
  EXPECT_EQ(fired, 1);
  // Armed and stopped at once; the sleep then covers five times the delay, long enough for a stray
  // run to show up in the count.
  t->Reset(10ms);
  t->Stop();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fired, 1) << "a stopped timer does not fire";
  t->Reset(0ns);
  EXPECT_TRUE(Eventually([&] { return fired != 1; }));
  EXPECT_EQ(fired, 2) << "re-armed with no wait it fires at once";
  t.reset();  // dropped while idle

  // Re-armed and finally dropped from within its own function, as the token manager does.
  std::unique_ptr<Timer> self;
  std::promise<void> done;
  // The first run may start before NewTimer has returned: it waits until `self` is set.
  std::promise<void> assigned;
  std::shared_future<void> ready = assigned.get_future().share();
  // Needs no atomic: the runs follow one another, and the test reads it only after `done`, which
  // is set after the last increment.
  int runs = 0;
  self = NewTimer(0ns, [&] {
    ready.wait();
    if (++runs < 3) {
      self->Reset(1ms);
    } else {
      // Destroys the timer while its own function is running. `done` is still reached through the
      // captures afterwards, so the function object must outlive the timer that started it.
      self.reset();
      done.set_value();
    }
  });
  assigned.set_value();
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(runs, 3);
  // The function would abort the whole test program, so its running even once on destruction could
  // not go unnoticed.
  auto never = NewTimer(std::chrono::hours(1), [] { std::abort(); });  // dropping a pending timer is quiet
}

}  // namespace
}  // namespace tessel::objstore::timer
