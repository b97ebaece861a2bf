#pragma once
// Named handler lists: each phase of a request is an ordered list of named functions that
// components add, replace and remove by name. Lists are copied on write, so that giving every
// request its own copy of fourteen lists costs no more than fourteen reference counts.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::objstore::request {

class Request;

using HandlerFn = std::function<void(Request&)>;

struct NamedHandler {
  std::string Name;
  HandlerFn Fn;
};

inline constexpr std::string_view kAnonymousHandlerName = "__anonymous";

struct HandlerListRunItem {
  size_t Index;
  const NamedHandler& Handler;
  Request& Req;
};

using AfterEachFunc = bool (*)(const HandlerListRunItem&);

class HandlerList {
 public:
  // Run stops after a handler when this returns false.
  std::function<bool(const HandlerListRunItem&)> AfterEachFn;

  size_t Len() const { return list_ ? list_->size() : 0; }
  void Clear();
  void PushBack(HandlerFn fn);
  void PushBackNamed(NamedHandler h);
  void PushFront(HandlerFn fn);
  void PushFrontNamed(NamedHandler h);
  // Removes every handler of that name; the others keep their order.
  void Remove(const NamedHandler& h) { RemoveByName(h.Name); }
  void RemoveByName(std::string_view name);
  // Every handler of that name gets the new function; true when one did.
  bool SwapNamed(const NamedHandler& h);
  // Every handler of that name is replaced by the given one; true when one was.
  bool Swap(std::string_view name, const NamedHandler& h);
  void SetBackNamed(NamedHandler h);
  void SetFrontNamed(NamedHandler h);
  // Runs the handlers as the list stands when the run starts.
  void Run(Request& r) const;

  std::vector<std::string> Names() const;

 private:
  std::vector<NamedHandler>& Mutable();
  std::shared_ptr<const std::vector<NamedHandler>> list_;
};

// True while the request has no error: a list run with it stops at the first failing handler.
bool HandlerListStopOnError(const HandlerListRunItem& item);

// The phases in the order they are declared.
#define TESSEL_REQUEST_HANDLER_LISTS(X) \
  X(Validate)                           \
  X(Build)                              \
  X(BuildStream)                        \
  X(Sign)                               \
  X(Send)                               \
  X(ValidateResponse)                   \
  X(Unmarshal)                          \
  X(UnmarshalStream)                    \
  X(UnmarshalMeta)                      \
  X(UnmarshalError)                     \
  X(Retry)                              \
  X(AfterRetry)                         \
  X(CompleteAttempt)                    \
  X(Complete)

struct Handlers {
#define TESSEL_HANDLERS_MEMBER(name) HandlerList name;
  TESSEL_REQUEST_HANDLER_LISTS(TESSEL_HANDLERS_MEMBER)
#undef TESSEL_HANDLERS_MEMBER

  // Independent lists: editing one never reaches the other.
  Handlers Copy() const { return *this; }
  void Clear();
  bool IsEmpty() const;
};

// "name/version", then " (extra; extra)" when extras are given; appended to the User-Agent.
HandlerFn MakeAddToUserAgentHandler(std::string_view name, std::string_view version,
                                    const std::vector<std::string>& extras = {});
HandlerFn MakeAddToUserAgentFreeFormHandler(std::string text);

}  // namespace tessel::objstore::request
