#include "objstore/sorvane/request/pagination.h"

#include <atomic>

#include "core/walk.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::request {
namespace {

// The first value at a path of the output; an evaluation error counts as no value.
std::optional<json::Value> FirstValue(const Record& data, const std::string& path) {
  if (data.Info() == nullptr || data.Get() == nullptr) return std::nullopt;
  auto values = sorvaneutil::detail::ValuesOf(*data.Info(), data.Get(), path);
  if (!values || values->empty()) return std::nullopt;
  return std::move(values->front());
}

sorvaneutil::PathValue AsPathValue(const json::Value& v) {
  if (v.is_string()) return sorvaneutil::PathValue(v.as_string());
  if (v.is_bool()) return sorvaneutil::PathValue(v.as_bool());
  if (v.is_integer()) return sorvaneutil::PathValue(v.as_int());
  sorvaneutil::PathValue empty;  // an absent reference: the member's empty value
  empty.form = sorvaneutil::PathValue::Form::Ref;
  return empty;
}

void WriteTokens(Request& r, const PageTokens& tokens) {
  if (!r.Operation || !r.Operation->Paginator || r.Params.Info() == nullptr || r.Params.Get() == nullptr) return;
  const auto& inputs = r.Operation->Paginator->InputTokens;
  for (size_t i = 0; i < tokens.size() && i < inputs.size(); ++i)
    sorvaneutil::detail::SetAtPath(*r.Params.Info(), r.Params.Get(), inputs[i], AsPathValue(tokens[i]));
}

// In the program's one text for a repeated token (core::PageWalk), the tokens' texts joined.
ErrorRef RepeatedTokens(const PageTokens& tokens) {
  std::string text;
  for (const auto& t : tokens) {
    if (!text.empty()) text += ", ";
    if (t.is_string()) text += t.as_string();
    else if (!t.is_null()) text += json::Write(t);
  }
  return sorvaneerr::New(kErrCodeRepeatedPageToken, core::PageWalk::RepeatedToken(text).message(), nullptr);
}

std::unique_ptr<Request> MakeNextPage(const Request& r, const PageTokens& tokens) {
  if (tokens.empty()) return nullptr;
  Record params = r.Params;
  if (const auto* info = r.Params.Info()) {
    auto copy = info->make();
    if (r.Params.Get() != nullptr) sorvaneutil::detail::CopyRecord(*info, copy.get(), r.Params.Get());
    params = r.Params.WithObject(std::move(copy));
  }
  Record data = r.Data;
  if (const auto* info = r.Data.Info()) data = r.Data.WithObject(info->make());
  auto next = New(r.Config, r.ClientInfo, r.Handlers, r.Retryer, r.Operation, std::move(params), std::move(data));
  WriteTokens(*next, tokens);
  return next;
}

enum class Form { kHasNextPage, kNextPage, kEachPage };
constexpr const char* kDeprecated[] = {
    "Request.HasNextPage deprecated. Use Pagination type for configurable pagination of API operations",
    "Request.NextPage deprecated. Use Pagination type for configurable pagination of API operations",
    "Request.EachPage deprecated. Use Pagination type for configurable pagination of API operations",
};
std::atomic<bool> logged[3];

void LogDeprecated(const Request& r, Form form) {
  if (!r.Config.Logger) return;
  bool expected = false;
  if (logged[static_cast<int>(form)].compare_exchange_strong(expected, true))
    sorvane::Log(*r.Config.Logger, kDeprecated[static_cast<int>(form)]);
}

}  // namespace

PageTokens nextPageTokens(const Request& r) {
  if (!r.Operation || !r.Operation->Paginator) return {};
  const auto& p = *r.Operation->Paginator;
  if (!p.TruncationToken.empty()) {
    auto flag = FirstValue(r.Data, p.TruncationToken);
    if (!flag || flag->is_null() || (flag->is_bool() && !flag->as_bool())) return {};
  }
  PageTokens tokens;
  bool found = false;
  for (const auto& path : p.OutputTokens) {
    auto v = FirstValue(r.Data, path);
    if (!v || v->is_null() || (v->is_string() && v->as_string().empty())) {
      tokens.emplace_back();
      continue;
    }
    tokens.push_back(std::move(*v));
    found = true;
  }
  if (!found) return {};
  return tokens;
}

bool Pagination::HasNextPage() const {
  if (!started) return true;
  if (pendingTokens.empty()) return false;
  return !EndOnRepeatedToken || pendingTokens != previousTokens;
}

bool Pagination::Next() {
  if (lastError || !HasNextPage()) return false;
  if (!NewRequest) return false;
  auto [req, err] = NewRequest();
  if (!err && !req) err = sorvaneerr::New("PaginationError", "no request to send", nullptr);
  if (err) {
    lastError = err;
    return false;
  }
  if (started) WriteTokens(*req, pendingTokens);
  const bool resent = started;
  started = true;
  if (auto send_err = req->Send()) {
    lastError = send_err;
    return false;
  }
  auto next = nextPageTokens(*req);
  // Fetching with the same tokens again would return this page without end.
  if (resent && !EndOnRepeatedToken && !next.empty() && next == pendingTokens) {
    lastError = RepeatedTokens(next);
    return false;
  }
  previousTokens = std::move(pendingTokens);
  pendingTokens = std::move(next);
  currentPage = req->Data;
  return true;
}

bool HasNextPage(const Request& r) {
  LogDeprecated(r, Form::kHasNextPage);
  return !nextPageTokens(r).empty();
}

std::unique_ptr<Request> NextPage(const Request& r) {
  LogDeprecated(r, Form::kNextPage);
  return MakeNextPage(r, nextPageTokens(r));
}

ErrorRef EachPage(Request& r, const std::function<bool(const Record& data, bool last_page)>& fn) {
  LogDeprecated(r, Form::kEachPage);
  std::unique_ptr<Request> owned;
  Request* page = &r;
  PageTokens sent;
  for (;;) {
    if (auto err = page->Send()) return err;
    auto next = nextPageTokens(*page);
    if (!sent.empty() && next == sent) return RepeatedTokens(next);
    if (!fn(page->Data, next.empty())) return page->Error;
    owned = MakeNextPage(*page, next);
    if (!owned) return nullptr;
    page = owned.get();
    sent = std::move(next);
  }
}

}  // namespace tessel::objstore::request
