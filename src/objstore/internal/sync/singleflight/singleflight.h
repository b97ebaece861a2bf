#pragma once
// Single-flight groups: callers that ask for the same key while a call runs share its outcome
// instead of starting their own. A result queue can be waited on together with a context.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::singleflight {

template <class T>
struct Result {
  T Val{};
  sorvaneerr::ErrorRef Err;
  bool Shared = false;
};

// A queue with room for one result, sent once.
template <class T>
class Chan {
 public:
  void Send(Result<T> r) {
    std::vector<std::shared_ptr<core::Context>> wakers;
    {
      std::lock_guard lk(mu_);
      value_ = std::move(r);
      wakers.swap(wakers_);
    }
    cv_.notify_all();
    for (auto& w : wakers) w->Cancel();
  }

  std::optional<Result<T>> TryRecv() {
    std::lock_guard lk(mu_);
    return value_;
  }

  // The result, or none when the context ends first.
  std::optional<Result<T>> Recv(const core::Context& ctx) {
    std::unique_lock lk(mu_);
    if (value_) return value_;
    if (&ctx == core::Context::Background().get()) {
      cv_.wait(lk, [&] { return value_.has_value(); });
      return value_;
    }
    if (ctx.Done()) return std::nullopt;
    auto parent = std::const_pointer_cast<core::Context>(ctx.weak_from_this().lock());
    if (!parent) {
      // A context not held by a shared owner cannot have children: look at it between short waits.
      while (!cv_.wait_for(lk, std::chrono::milliseconds(1), [&] { return value_.has_value(); }))
        if (ctx.Done()) return std::nullopt;
      return value_;
    }
    // A child of the caller's context ends with it, and the sender ends it too: one wait serves both.
    auto waker = core::Context::WithCancel(parent);
    wakers_.push_back(waker);
    for (;;) {
      lk.unlock();
      const bool slept = waker->SleepFor(std::chrono::hours(24));
      lk.lock();
      if (value_) return value_;
      if (!slept && ctx.Done()) return std::nullopt;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<T>> value_;
  std::vector<std::shared_ptr<core::Context>> wakers_;
};

template <class T>
class Group {
 public:
  using Fn = std::function<std::pair<T, sorvaneerr::ErrorRef>()>;

  // Runs fn in the caller's task unless a call of the key is in flight, whose outcome is then
  // waited for and shared.
  std::tuple<T, sorvaneerr::ErrorRef, bool> Do(const std::string& key, Fn fn) {
    std::unique_lock lk(impl_->mu);
    if (auto it = impl_->m.find(key); it != impl_->m.end()) {
      auto c = it->second;
      ++c->dups;
      lk.unlock();
      std::unique_lock clk(c->mu);
      c->cv.wait(clk, [&] { return c->done; });
      return {c->val, c->err, true};
    }
    auto c = std::make_shared<Call>();
    impl_->m[key] = c;
    lk.unlock();
    Impl::doCall(impl_, c, key, std::move(fn));
    std::lock_guard glk(impl_->mu);
    return {c->val, c->err, c->dups > 0};
  }

  // A queue that receives the outcome of the key's call, started in a task of its own unless
  // one is in flight.
  std::shared_ptr<Chan<T>> DoChan(const std::string& key, Fn fn) {
    auto ch = std::make_shared<Chan<T>>();
    std::lock_guard lk(impl_->mu);
    if (auto it = impl_->m.find(key); it != impl_->m.end()) {
      ++it->second->dups;
      it->second->chans.push_back(ch);
      return ch;
    }
    auto c = std::make_shared<Call>();
    c->chans.push_back(ch);
    impl_->m[key] = c;
    std::thread([impl = impl_, c, key, fn = std::move(fn)]() mutable { Impl::doCall(impl, c, key, std::move(fn)); })
        .detach();
    return ch;
  }

  // The next Do or DoChan of the key starts a new call; a running one still delivers to the
  // callers that joined it.
  void Forget(const std::string& key) {
    std::lock_guard lk(impl_->mu);
    if (auto it = impl_->m.find(key); it != impl_->m.end()) {
      it->second->forgotten = true;
      impl_->m.erase(it);
    }
  }

 private:
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // the latch
    T val{};
    sorvaneerr::ErrorRef err;
    bool forgotten = false;
    int dups = 0;
    std::vector<std::shared_ptr<Chan<T>>> chans;
  };
  struct Impl {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Call>> m;

    static void doCall(const std::shared_ptr<Impl>& impl, const std::shared_ptr<Call>& c, const std::string& key, Fn fn) {
      auto [val, err] = fn();
      {
        std::lock_guard clk(c->mu);
        c->val = std::move(val);
        c->err = std::move(err);
        c->done = true;
      }
      c->cv.notify_all();
      std::vector<std::shared_ptr<Chan<T>>> chans;
      Result<T> r;
      {
        std::lock_guard lk(impl->mu);
        if (!c->forgotten) impl->m.erase(key);
        chans = c->chans;
        r = Result<T>{c->val, c->err, c->dups > 0};
      }
      for (auto& ch : chans) ch->Send(r);
    }
  };
  std::shared_ptr<Impl> impl_ = std::make_shared<Impl>();
};

}  // namespace tessel::objstore::singleflight
