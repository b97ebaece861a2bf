#include "plugin/commands/veljob/utils/lookup.h"

#include <fmt/format.h>

#include "core/utils.h"

namespace tessel::plugin::commands::veljob::utils {

NextPage NextToken(TokenRule rule, const PageToken& current, const PageLinks& links) {
  NextPage next;
  switch (rule) {
    case TokenRule::kCatalogBookmark: {
      const std::string& b = links.bookmark.empty() ? links.next_bookmark : links.bookmark;
      if (!b.empty()) next.token = PageToken{b, 0};
      return next;
    }
    case TokenRule::kNextHrefStart: {
      if (!links.has_next) return next;
      auto start = core::GetQueryParam(links.next_href ? &*links.next_href : nullptr, "start");
      if (!start) {
        next.error = start.error();
        return next;
      }
      if (*start) next.token = PageToken{**start, 0};
      return next;
    }
    case TokenRule::kSkipWithTotal:
      next.token = PageToken{current.text, current.skip + links.total};
      return next;
    case TokenRule::kNextObjectJSON:
    case TokenRule::kPageToken:
    case TokenRule::kNextStart:
    case TokenRule::kOffsetWithTotal:
      next.error = Error("page-token rule not supported here");
      return next;
    case TokenRule::kNone:
      return next;
  }
  return next;
}

Error RepeatedPage(const PageToken& token) {
  if (!token.text.empty() || token.skip == 0)
    return Error(fmt::format("the service answered the page of token \"{}\" again", token.text));
  return Error(fmt::format("the service answered the same entries again for skip {}", token.skip));
}

}  // namespace tessel::plugin::commands::veljob::utils
