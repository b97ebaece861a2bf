/*
 * Turns an operation's row of data into a request and, on demand, sends it or pages through its
 * answers. NewRequest is the common path: it builds the descriptor, completes the records, asks
 * the client for the request and applies the row's edits. Send and SendWithContext pass the result
 * to Finish, while Pages calls NewRequest again for each page. Output records travel as untyped
 * shared pointers beside the request that fills them.
 */
#include "objstore/service/s3/operation.h"

#include "lib/model/model.h"
#include "objstore/private/checksum/content_md5.h"
#include "objstore/private/protocol/protocol.h"
#include "objstore/sorvane/request/pagination.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::service::s3::operation {
namespace {

// A new empty record of the same type.
request::Record Fresh(const request::Record& like, std::shared_ptr<void>* made = nullptr) {
  auto obj = like.Info()->make();
  // Must precede the move below; the caller then shares the object that the record refers to.
  if (made) *made = obj;
  return like.WithObject(std::move(obj));
}

// A new record of the same type holding a copy of every field; an absent one stays absent.
request::Record CopyOf(const request::Record& in) {
  // An unfilled record passes through; NewRequest replaces it with an empty one.
  if (!in.Filled()) return in;
  auto obj = in.Info()->make();
  sorvaneutil::detail::CopyRecord(*in.Info(), obj.get(), in.Get());
  return in.WithObject(std::move(obj));
}

// Changes the lists of this one request, so other requests of the client keep their own handlers.
void ApplyEdits(const OperationRow& row, request::Request& r) {
  // Swap first, append second: the order of an operation with both edits.
  if (row.discard_body) r.Handlers.Unmarshal.Swap(kRestXMLUnmarshal, protocol::UnmarshalDiscardBodyHandler());
  if (row.content_md5) r.Handlers.Build.PushBackNamed({kContentMD5Handler, checksum::AddBodyContentMD5Handler});
}

Sent Finish(Built b) {
  // Sending comes before the output is handed over. The output is returned even when there is an
  // error, and the request is destroyed with b.
  auto err = b.request->Send();
  return {std::move(b.output), std::move(err)};
}

}  // namespace

std::shared_ptr<request::Operation> NewOperation(const OperationRow& row) {
  auto op = std::make_shared<request::Operation>();
  op->Name = row.name;
  op->HTTPMethod = row.method;
  op->HTTPPath = row.path;
  if (const PaginatorRow* p = row.paginator) {
    auto pg = std::make_shared<request::Paginator>();
    for (size_t i = 0; i < p->input.size(); ++i) {
      // Null marks an unused slot: a row with one input field and a null second gives a single
      // token.
      if (p->input[i] != nullptr) pg->InputTokens.emplace_back(p->input[i]);
      if (p->output[i] != nullptr) pg->OutputTokens.emplace_back(p->output[i]);
    }
    pg->LimitToken = p->limit;
    pg->TruncationToken = p->truncation;
    op->Paginator = std::move(pg);
  }
  return op;
}

Built NewRequest(const RequestMaker& client, const OperationRow& row, request::Record input, request::Record output) {
  auto op = NewOperation(row);
  // The record must carry its type table even when it holds no object, since Fresh makes the new
  // one from it.
  if (!input.Filled()) input = Fresh(input);
  Built b;
  output = Fresh(output, &b.output);
  b.request = client.newRequest(std::move(op), std::move(input), std::move(output));
  // Comes after newRequest, so the edits act on the lists as the client's request hook left them.
  ApplyEdits(row, *b.request);
  return b;
}

Sent Send(const RequestMaker& client, const OperationRow& row, request::Record input, request::Record output) {
  return Finish(NewRequest(client, row, std::move(input), std::move(output)));
}

Sent SendWithContext(const RequestMaker& client, const OperationRow& row, core::Context& ctx, request::Record input,
                     request::Record output, const std::vector<request::Option>& opts) {
  Built b = NewRequest(client, row, std::move(input), std::move(output));
  // The context is bound before the options, so an option that touches it has the last word.
  b.request->SetContext(ctx);
  b.request->ApplyOptions(opts);
  return Finish(std::move(b));
}

sorvaneerr::ErrorRef Pages(const RequestMaker& client, const OperationRow& row, core::Context& ctx,
                           request::Record input, request::Record output, const UntypedPageFunc& fn,
                           const std::vector<request::Option>& opts) {
  std::shared_ptr<void> latest;  // the output of the request the maker made last
  request::Pagination p;
  p.EndOnRepeatedToken = false;
  // Holds references to this call's locals and arguments, so it must not be kept beyond the call.
  p.NewRequest = [&]() -> std::pair<std::unique_ptr<request::Request>, sorvaneerr::ErrorRef> {
    // The paginator can write the next token into this copy while the caller's input stays as
    // given.
    Built b = NewRequest(client, row, CopyOf(input), output);
    b.request->SetContext(ctx);
    b.request->ApplyOptions(opts);
    latest = std::move(b.output);
    return {std::move(b.request), nullptr};
  };
  while (p.Next()) {
    // The callback's second argument is true when no page follows. Answering false ends the loop
    // before another request is made.
    if (!fn(latest, !p.HasNextPage())) break;
  }
  return p.Err();
}

}  // namespace tessel::objstore::service::s3::operation
