#pragma once
// The one runtime of the S3 operations. Each operation is a row of data (name, method, path,
// edits, paginator); the generated methods of `S3` hand their row and typed records to these
// functions, which build, send and page every operation the same way.
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/context.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::service::s3 {

struct PaginatorRow {
  std::array<const char*, 2> input;   // input fields that carry the next page's position
  std::array<const char*, 2> output;  // output expressions giving those values, one per input
  const char* limit;                  // the page-size field; carried, never read while paging
  const char* truncation;             // the "more pages follow" flag; "" when none
};

struct OperationRow {
  const char* name;
  const char* method;
  const char* path;  // template, with the fixed query after "?"
  bool discard_body;  // the XML decoder of the answer swapped for one that drops the body
  bool content_md5;   // "contentMd5Handler" appended to the build steps
  const PaginatorRow* paginator;  // null unless the operation pages
};

// New records of an operation's input and output types, for code that goes over every
// operation (the runtime itself is given typed records by the methods).
struct OperationRecords {
  request::Record (*input)();
  request::Record (*output)();
};

// What the operations need of the client: a request carrying the client's settings, its own
// copy of the client's handler lists and the client's per-request customisation.
class RequestMaker {
 public:
  virtual ~RequestMaker() = default;
  virtual std::unique_ptr<request::Request> newRequest(std::shared_ptr<request::Operation> op, request::Record input,
                                                       request::Record output) const = 0;
};

// What the request, plain and context methods hand back.
template <class Out>
using RequestAndOutput = std::pair<std::unique_ptr<request::Request>, std::shared_ptr<Out>>;
template <class Out>
using OutputAndError = std::pair<std::shared_ptr<Out>, sorvaneerr::ErrorRef>;
// A page and whether it is the last; answers false to stop paging.
template <class Out>
using PageFunc = std::function<bool(const std::shared_ptr<Out>& page, bool last_page)>;

namespace operation {

// `input` and `output` are typed records (the output one empty: only its type is used); an
// absent input is replaced by a new empty one, and a new output record is made.
struct Built {
  std::unique_ptr<request::Request> request;
  std::shared_ptr<void> output;
};
struct Sent {
  std::shared_ptr<void> output;
  sorvaneerr::ErrorRef error;
};
using UntypedPageFunc = std::function<bool(const std::shared_ptr<void>& page, bool last_page)>;

// The operation's descriptor, built afresh for each request.
std::shared_ptr<request::Operation> NewOperation(const OperationRow& row);
// The unsent request: descriptor, records, the client's request, then the row's edits.
Built NewRequest(const RequestMaker& client, const OperationRow& row, request::Record input, request::Record output);
Sent Send(const RequestMaker& client, const OperationRow& row, request::Record input, request::Record output);
// Binds the context, applies the options in order, sends.
Sent SendWithContext(const RequestMaker& client, const OperationRow& row, core::Context& ctx, request::Record input,
                     request::Record output, const std::vector<request::Option>& opts);
// Every page's request is built from a copy of the caller's input (never written), bound to
// the context and given the options anew. The first failed page's error is returned.
sorvaneerr::ErrorRef Pages(const RequestMaker& client, const OperationRow& row, core::Context& ctx,
                           request::Record input, request::Record output, const UntypedPageFunc& fn,
                           const std::vector<request::Option>& opts);

// The names of the handlers the edits exchange.
inline constexpr const char* kRestXMLUnmarshal = "sorvanesdk.restxml.Unmarshal";
inline constexpr const char* kContentMD5Handler = "contentMd5Handler";

}  // namespace operation
}  // namespace tessel::objstore::service::s3
