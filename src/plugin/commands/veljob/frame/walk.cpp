/*
 * Holds the parts of the listing walk and the name lookups that do not depend on the entry type.
 * NextToken turns what a page says into the next page's token, and the walk in the header calls it
 * after each page except under kSkipWithTotal, whose count it keeps itself. The error makers
 * attach detail types by which callers tell the failures apart without reading the message.
 */
#include "plugin/commands/veljob/frame/walk.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/utils.h"
#include "lib/text/quote.h"
#include "utils/lookup.h"

namespace tessel::plugin::commands::veljob::utils {

NextPage NextToken(TokenRule rule, const PageToken& current, const PageLinks& links, int64_t read) {
  NextPage next;
  switch (rule) {
    case TokenRule::kCatalogBookmark: {
      const std::string& b = links.bookmark.empty() ? links.next_bookmark : links.bookmark;
      if (!b.empty()) next.token = PageToken{b, 0};
      return next;
    }
    case TokenRule::kNextHrefStart: {
      if (!links.has_next) return next;
      // Three outcomes: an error for a link that does not parse, no value when "start" is absent,
      // which makes this the last page, or the text to send next.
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
      if (links.next_object) next.token = PageToken{*links.next_object, 0};
      return next;
    case TokenRule::kPageToken:
      if (!links.page_token.empty()) next.token = PageToken{links.page_token, 0};
      return next;
    case TokenRule::kNextStart:
      if (!links.next_start.empty()) next.token = PageToken{links.next_start, 0};
      return next;
    case TokenRule::kOffsetWithTotal:
      // A total below the page size is taken as the last page, whatever the total counts.
      if (links.has_next && links.total >= links.page_size && read > 0)
        next.token = PageToken{current.text, current.skip + read};
      return next;
    case TokenRule::kNone:
      return next;
  }
  return next;
}

Error RepeatedPage(const PageToken& token) {
  // Only a counted token past the start has a skip worth naming; any other is reported by its
  // text.
  if (!token.text.empty() || token.skip == 0)
    return core::PageWalk::RepeatedToken(token.text);
  return Error(fmt::format("the service answered the same entries again for skip {}", token.skip));
}

Result<NamePattern> NamePattern::Compile(std::string_view pattern) {
  RE2::Options options;
  // The failure is returned to the caller, so RE2 need not log it as well.
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return Fail(fmt::format("error parsing regexp: {}", re->error()));
  NamePattern p;
  p.re_ = std::move(re);
  return p;
}

bool NamePattern::Matches(std::string_view name) const {
  // The match is not anchored: "et" is found in "beta".
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re_);
}

Error OnlyOneNamed(std::string_view name, std::string_view nouns, const std::vector<std::string>& ids) {
  // The ids travel in the detail as well as in the message, and NamesMany looks for this type.
  auto detail = std::make_shared<ManyNamed>();
  detail->ids = ids;
  return Error(
      fmt::format("{} names {} {}: {}; give the id", lib::text::QuoteShown(name), ids.size(), nouns, fmt::join(ids, ", ")),
      std::move(detail));
}

// The program's one wording of a listing that is no 200.
Error ListingRefused(int64_t status) { return ::tessel::utils::ListingRefused(status); }

Error MissingName(std::string text) { return Error(std::move(text), std::make_shared<NameMissing>()); }

std::optional<Error> UnjoinableID(std::string_view id, std::string_view name) {
  auto joined = ::tessel::utils::IdToJoin(std::string(id), lib::text::QuoteShown(name));
  if (joined) return std::nullopt;
  // Keeps only the message and attaches the detail that IsUnjoinable looks for.
  return Error(joined.error().message(), std::make_shared<UnjoinableEntry>());
}

bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Tested by ASCII ranges, so "a-b" and names with accented letters are not plain.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
    if (!plain) return false;
  }
  return true;
}

}  // namespace tessel::plugin::commands::veljob::utils
