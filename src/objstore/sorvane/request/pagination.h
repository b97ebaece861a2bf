#pragma once
// Paging of list operations: after each page the continuation tokens are read from the page's
// output and written into the input of the next request, until the output says there is no more.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::request {

// How an operation pages. Token i read at OutputTokens[i] goes to input field InputTokens[i].
struct Paginator {
  std::vector<std::string> InputTokens;
  std::vector<std::string> OutputTokens;  // may hold alternatives: "NextMarker || Contents[-1].Key"
  std::string LimitToken;                 // the page-size field; carried, not read while paging
  std::string TruncationToken;            // path of the "more pages follow" flag; empty: none
};

// One slot per output token; a null value is an empty slot. An empty list: no next page.
using PageTokens = std::vector<json::Value>;

// The tokens for the page after this one, read from the request's output.
PageTokens nextPageTokens(const Request& r);

// One paging run over fresh requests of one operation.
class Pagination {
 public:
  using RequestMaker = std::function<std::pair<std::unique_ptr<Request>, ErrorRef>()>;

  RequestMaker NewRequest;
  // Ends quietly when a page returns exactly the tokens of the page before. When off, such a
  // page ends paging with an error instead of fetching the same page without end.
  bool EndOnRepeatedToken = false;

  bool HasNextPage() const;
  // Sends the next page's request; false when there is none or it failed (see Err).
  bool Next();
  ErrorRef Err() const { return lastError; }
  const Record& Page() const { return currentPage; }

 private:
  bool started = false;
  PageTokens previousTokens;
  PageTokens pendingTokens;
  ErrorRef lastError;
  Record currentPage;
};

// The older forms, paging from a request itself.
bool HasNextPage(const Request& r);
// The request for the next page (a copy of the input carrying the tokens, a new empty output,
// neither context nor options of this one), or null when there is none.
std::unique_ptr<Request> NextPage(const Request& r);
// Sends the request and each next page, handing every output and a last-page flag to fn until
// fn answers false or no page follows. The first send error is returned.
ErrorRef EachPage(Request& r, const std::function<bool(const Record& data, bool last_page)>& fn);

// The error of a page that repeats the tokens it was sent with.
inline constexpr const char* kErrCodeRepeatedPageToken = "RepeatedPageTokenError";

}  // namespace tessel::objstore::request
