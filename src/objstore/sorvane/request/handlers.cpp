#include "objstore/sorvane/request/handlers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::request {

std::vector<NamedHandler>& HandlerList::Mutable() {
  if (!list_) {
    auto fresh = std::make_shared<std::vector<NamedHandler>>();
    fresh->reserve(5);
    list_ = fresh;
    return *fresh;
  }
  if (list_.use_count() > 1) list_ = std::make_shared<std::vector<NamedHandler>>(*list_);
  // Only this list holds the storage now.
  return const_cast<std::vector<NamedHandler>&>(*list_);
}

void HandlerList::Clear() { list_.reset(); }

void HandlerList::PushBack(HandlerFn fn) { PushBackNamed({std::string(kAnonymousHandlerName), std::move(fn)}); }
void HandlerList::PushBackNamed(NamedHandler h) { Mutable().push_back(std::move(h)); }
void HandlerList::PushFront(HandlerFn fn) { PushFrontNamed({std::string(kAnonymousHandlerName), std::move(fn)}); }
void HandlerList::PushFrontNamed(NamedHandler h) {
  auto& l = Mutable();
  l.insert(l.begin(), std::move(h));
}

void HandlerList::RemoveByName(std::string_view name) {
  if (Len() == 0) return;
  bool any = false;
  for (const auto& h : *list_) any = any || h.Name == name;
  if (!any) return;
  std::erase_if(Mutable(), [&](const NamedHandler& h) { return h.Name == name; });
}

bool HandlerList::SwapNamed(const NamedHandler& h) {
  bool swapped = false;
  for (size_t i = 0; i < Len(); ++i) {
    if ((*list_)[i].Name != h.Name) continue;
    Mutable()[i].Fn = h.Fn;
    swapped = true;
  }
  return swapped;
}

bool HandlerList::Swap(std::string_view name, const NamedHandler& h) {
  bool swapped = false;
  for (size_t i = 0; i < Len(); ++i) {
    if ((*list_)[i].Name != name) continue;
    Mutable()[i] = h;
    swapped = true;
  }
  return swapped;
}

void HandlerList::SetBackNamed(NamedHandler h) {
  if (!SwapNamed(h)) PushBackNamed(std::move(h));
}

void HandlerList::SetFrontNamed(NamedHandler h) {
  if (!SwapNamed(h)) PushFrontNamed(std::move(h));
}

void HandlerList::Run(Request& r) const {
  // The storage of this run stays alive and unchanged while handlers edit the list.
  const auto snapshot = list_;
  if (!snapshot) return;
  for (size_t i = 0; i < snapshot->size(); ++i) {
    const NamedHandler& h = (*snapshot)[i];
    h.Fn(r);
    if (AfterEachFn && !AfterEachFn(HandlerListRunItem{i, h, r})) return;
  }
}

std::vector<std::string> HandlerList::Names() const {
  std::vector<std::string> out;
  if (list_)
    for (const auto& h : *list_) out.push_back(h.Name);
  return out;
}

bool HandlerListStopOnError(const HandlerListRunItem& item) { return item.Req.Error == nullptr; }

void Handlers::Clear() {
#define TESSEL_HANDLERS_CLEAR(name) name.Clear();
  TESSEL_REQUEST_HANDLER_LISTS(TESSEL_HANDLERS_CLEAR)
#undef TESSEL_HANDLERS_CLEAR
}

bool Handlers::IsEmpty() const {
  size_t n = 0;
#define TESSEL_HANDLERS_LEN(name) n += name.Len();
  TESSEL_REQUEST_HANDLER_LISTS(TESSEL_HANDLERS_LEN)
#undef TESSEL_HANDLERS_LEN
  return n == 0;
}

HandlerFn MakeAddToUserAgentHandler(std::string_view name, std::string_view version,
                                    const std::vector<std::string>& extras) {
  std::string text = fmt::format("{}/{}", name, version);
  if (!extras.empty()) text += fmt::format(" ({})", fmt::join(extras, "; "));
  return [text = std::move(text)](Request& r) { AddToUserAgent(r, text); };
}

HandlerFn MakeAddToUserAgentFreeFormHandler(std::string text) {
  return [text = std::move(text)](Request& r) { AddToUserAgent(r, text); };
}

}  // namespace tessel::objstore::request
