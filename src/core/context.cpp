/*
 * Keeps a tree of cancellable contexts in which a child holds its parent strongly and the parent
 * holds its children weakly, so no ownership cycle forms. The With factories all go through Make,
 * which links the child and settles its deadline; Cancel then runs down the tree, while logger
 * lookups walk up it. A passing deadline sets no flag: Err compares it with the clock when asked,
 * and SleepFor cuts its wait short at it.
 */
#include "core/context.h"

#include "core/logger.h"

namespace tessel::core {
namespace {

// `from` + `d`, saturated: a time past the clock's range is the end of its range, which
// WithDeadline takes as no deadline at all.
Context::Clock::time_point Later(Context::Clock::time_point from, Context::Clock::duration d) {
  using TP = Context::Clock::time_point;
  if (d <= Context::Clock::duration::zero()) {
    // The limit is shifted by d instead of testing the sum, because from + d could itself
    // overflow; with d zero or negative, min() - d stays in range.
    if (from.time_since_epoch() < TP::min().time_since_epoch() - d) return TP::min();
    return from + d;
  }
  if (from.time_since_epoch() > TP::max().time_since_epoch() - d) return TP::max();
  return from + d;
}

}  // namespace

std::shared_ptr<Context> Context::Background() {
  static auto bg = std::make_shared<Context>();
  return bg;
}

std::shared_ptr<Context> Context::Make(std::shared_ptr<Context> parent, std::optional<Clock::time_point> deadline) {
  auto ctx = std::make_shared<Context>();
  if (parent) {
    // The earlier deadline wins: under a parent ending in 5 s, a child asking for 10 s also ends
    // in 5 s.
    if (parent->deadline_ && (!deadline || *parent->deadline_ < *deadline)) deadline = parent->deadline_;
    std::lock_guard lock(parent->mu_);
    std::erase_if(parent->children_, [](const std::weak_ptr<Context>& w) { return w.expired(); });
    parent->children_.push_back(ctx);
    // Done under the same lock as the registration, so a concurrent Cancel either finds the child
    // in the list or has already set the flag copied here.
    if (parent->cancelled_) ctx->cancelled_ = true;
  }
  ctx->parent_ = std::move(parent);
  ctx->deadline_ = deadline;
  return ctx;
}

std::shared_ptr<Context> Context::WithCancel(std::shared_ptr<Context> parent) { return Make(std::move(parent), std::nullopt); }
std::shared_ptr<Context> Context::WithTimeout(Clock::duration timeout, std::shared_ptr<Context> parent) {
  return WithDeadline(Later(Clock::now(), timeout), std::move(parent));
}
std::shared_ptr<Context> Context::WithDeadline(Clock::time_point deadline, std::shared_ptr<Context> parent) {
  if (deadline == Clock::time_point::max()) return Make(std::move(parent), std::nullopt);
  return Make(std::move(parent), deadline);
}

std::shared_ptr<Context> Context::WithLogger(std::shared_ptr<core::Logger> logger, std::shared_ptr<Context> parent) {
  auto ctx = Make(std::move(parent), std::nullopt);
  ctx->logger_ = std::move(logger);
  return ctx;
}

std::shared_ptr<Context> Context::WithPrintedAnswer(std::shared_ptr<core::PrintedAnswer> printed,
                                                    std::shared_ptr<Context> parent) {
  auto ctx = Make(std::move(parent), std::nullopt);
  ctx->printed_ = std::move(printed);
  return ctx;
}

std::shared_ptr<Context> Context::WithTakenMembers(std::shared_ptr<core::TakenMembers> taking,
                                                   std::shared_ptr<Context> parent) {
  auto ctx = Make(std::move(parent), std::nullopt);
  ctx->taking_ = std::move(taking);
  return ctx;
}

std::shared_ptr<core::Logger> Context::Logger() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get())
    if (c->logger_) return c->logger_;
  return DiscardLogger();
}

bool Context::HasLogger() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get())
    if (c->logger_) return true;
  return false;
}

void Context::Cancel() {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taken out under the lock but cancelled after its release, so this mutex is not held while a
    // child's is locked.
    children.swap(children_);
  }
  cv_.notify_all();
  for (auto& w : children)
    if (auto c = w.lock()) c->Cancel();
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return Error(kContextCanceled);
  }
  if (deadline_ && Clock::now() >= *deadline_) return Error(kContextDeadlineExceeded);
  return std::nullopt;
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Later(Clock::now(), d);
  bool deadline_first = false;
  if (deadline_ && *deadline_ < until) {
    until = *deadline_;
    deadline_first = true;
  }
  std::unique_lock lock(mu_);
  // With 2 s left to the deadline, a 5 s sleep waits 2 s and returns false; an already cancelled
  // context returns false without waiting.
  if (cv_.wait_until(lock, until, [&] { return cancelled_; })) return false;
  return !deadline_first;
}

}  // namespace tessel::core
