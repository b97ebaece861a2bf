/*
 * Parses resource path text into an OrielPath, completes it to canonical form, and compares and
 * prints it. ParseOrielPath reads the query first, then the absolute part of the path, and hands
 * the segments left over to the relative reading. A path that came without a scope can be lent one
 * by SetScopeIfEmpty or by type hints before Resolve builds the canonical strings. String prefers
 * those stored strings to the separate fields, so a change of scope or resource shows only after
 * Resolve has run again.
 */
#include "sdk/common/orielpath/orielpath.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "lib/text/trim.h"
#include "sdk/common/orielpath/quote.h"

namespace tessel::sdk::common::orielpath {
namespace {

constexpr std::string_view kConnectionAssetType = "connection";
// A resource ID with this value makes Resolve report a resource that is not available, whatever
// else the path holds.
constexpr std::string_view kNotApplicableID = "NA";

bool Contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The result points into the table itself, so the table must outlive it; the tables passed here
// are constants. Null means no such key.
const std::string_view* Lookup(std::span<const TablePair> table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// Joins the parts from index from on: {"files", "a", "b"} from 1 gives "a/b". An index at or past
// the end gives an empty string.
std::string Join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

std::unexpected<Error> Invalid(std::string_view text, Error cause) {
  auto detail = std::make_shared<InvalidOrielPathError>();
  detail->Path = std::string(text);
  detail->Err = std::move(cause);
  // The text is built from Path and Err, so both must be set first, and it must be taken before
  // detail is moved into the error.
  std::string message = detail->Text();
  return Fail(Error(std::move(message), std::move(detail)));
}

// Commas split a value; pieces are trimmed and kept once, in order of first appearance.
void ParseTags(const std::vector<std::string>& values, std::vector<std::string>& tags) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  // Starting from the tags already held lets "tag" and "tags" fill one list without repeats: "a,
  // b" and then "b,c" give a, b, c.
  std::unordered_set<std::string> seen(tags.begin(), tags.end());
  for (const auto& value : values) {
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      piece = lib::text::Trim(piece, kSpace);
      if (seen.emplace(piece).second) tags.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
}

// Reads the query into the path; returns whether it named at least one known key.
Result<bool> ParseQueryInto(const Url& url, Query& q) {
  auto params = ParseQuery(url.RawQuery);
  if (!params) return std::unexpected(params.error());
  bool known = false;
  std::vector<std::string> unexpected;
  for (auto& param : *params) {
    std::string* single = nullptr;
    if (param.Key == "name") single = &q.Name;
    else if (param.Key == "asset_type") single = &q.AssetType;
    else if (param.Key == "deployment_type") single = &q.DeploymentType;
    else if (param.Key == "datasource_type") single = &q.DatasourceType;
    else if (param.Key == "rev") single = &q.Revision;

    if (single) {
      known = true;
      // A key that holds one value is refused when it has none or several, rather than one being
      // picked silently.
      if (param.Values.size() != 1)
        return Fail(fmt::format("invalid `{}` parameter: {}", param.Key, QuoteList(param.Values)));
      *single = std::move(param.Values.front());
    } else if (param.Key == "tag" || param.Key == "tags") {
      known = true;
      ParseTags(param.Values, q.Tags);
    } else {
      unexpected.push_back(param.Key);
    }
  }
  // Unknown keys are collected through the loop so that one error can name them all.
  if (!unexpected.empty()) return Fail(fmt::format("unexpected query parameters: {}", QuoteList(unexpected)));
  return known;
}

// Sets a resource segment ("assets", "deployments" or an asset kind's own segment); false
// when the segment is none of these.
bool SetResourceType(OrielPath& p, const std::string& segment) {
  if (Contains(AllowedResources, segment)) {
    p.Resource.Type = segment;
    return true;
  }
  if (const auto* asset_type = Lookup(SpecialAssetResourceTypes, segment)) {
    // The short segment is stored in its general form: "jobs" becomes type "assets" with asset
    // type "job", replacing any asset_type from the query. Resolve turns it back into "jobs".
    p.Resource.Type = "assets";
    p.Query.AssetType = *asset_type;
    return true;
  }
  return false;
}

// Needs at least one segment, since r[0] is read unchecked; the caller skips the call when none
// are left.
Status ParseRelativeSegments(OrielPath& p, const std::vector<std::string>& r, bool query_named_key) {
  // A lone segment is an ID unless the query named a known key. So "assets" is read as a resource
  // with that ID, while "assets?name=x" is the type of a resource sought by name.
  if (r.size() == 1 && !query_named_key) {
    p.Resource.ID = r[0];
    return Ok();
  }
  if (r[0] == FileSegment) {
    p.File.Path = Join(r, 1);
    return Ok();
  }
  if (!SetResourceType(p, r[0])) return Fail(fmt::format("invalid ORIEL resource type: {}", QuoteShown(r[0])));
  if (r.size() > 1) p.Resource.ID = r[1];
  if (r.size() > 2) {
    if (r[2] != FileSegment)
      return Fail(fmt::format("unexpected path segments: {}",
                              QuoteList(std::vector<std::string>(r.begin() + 2, r.end()))));
    // "connections/c1/files/a/b" passes because SetResourceType has just set the asset type, and
    // gives the file "a/b". With the plain "assets" segment the query must have said
    // asset_type=connection.
    if (p.Query.AssetType != kConnectionAssetType)
      return Fail(fmt::format("file path allowed only for connection asset: {}", QuoteShown(p.Query.AssetType)));
    p.File.Path = Join(r, 3);
  }
  return Ok();
}

// Reads a path that begins with "/"; gives the segments left for the relative reading.
Result<std::vector<std::string>> ParseAbsoluteSegments(OrielPath& p, std::vector<std::string> s,
                                                       std::string_view text) {
  // Empty text is a valid, empty path, but text that has something else and no path segment, such
  // as a query alone, fails below.
  if (text.empty()) return std::vector<std::string>{};
  if (s.empty() || (s.size() == 1 && s[0].empty()))
    return Fail(fmt::format("at least one path segment expected: {}", QuoteShown(text)));
  if (!s[0].empty()) return s;

  // A leading slash makes the first segment empty, and a single empty segment was refused above,
  // so s[1] exists here.
  const std::string& kind = s[1];
  if (Contains(AllowedScopes, kind)) {
    p.Scope.Type = kind;
    // A scope type without an ID is accepted, as in "/projects?name=x"; IsUnresolved then reports
    // true.
    if (s.size() < 3) return std::vector<std::string>{};
    p.Scope.ID = s[2];
    // From "/projects/p1/assets/a1" this leaves "assets" and "a1" for the relative reading.
    return std::vector<std::string>(s.begin() + 3, s.end());
  }
  if (Contains(AllowedResources, kind) || Lookup(SpecialAssetResourceTypes, kind) != nullptr) {
    // A resource without a scope: with an id, read like the relative form so the id is the
    // resource's and a scope can be lent to it later.
    if (s.size() > 2) return std::vector<std::string>(s.begin() + 1, s.end());
    SetResourceType(p, kind);
    return std::vector<std::string>{};
  }
  if (kind == FileSegment) {
    p.File.Path = Join(s, 2);
    return std::vector<std::string>{};
  }
  if (kind == MntsSegment) {
    // Joining from 0 includes the empty first segment, which restores the leading slash:
    // "/mnts/d/f" stays "/mnts/d/f".
    p.File.Path = Join(s, 0);
    p.File.Mounted = true;
    return std::vector<std::string>{};
  }
  return Fail(fmt::format("invalid ORIEL scope type: {}", QuoteShown(kind)));
}

// Empty on either side matches anything, so equality built on this is not transitive: "projects"
// and "spaces" both match an empty type but not each other.
bool OptionalMatch(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

template <class Detail>
std::unexpected<Error> PathError(const OrielPath& p) {
  auto detail = std::make_shared<Detail>();
  detail->Path = p;
  std::string message = detail->Text();
  return Fail(Error(std::move(message), std::move(detail)));
}

}  // namespace

std::string InvalidOrielPathError::Text() const {
  return fmt::format("invalid ORIEL Path ({}) format: {}", Path, Err.message());
}

// Shows the URL the path was parsed from rather than its fields; a path that has no URL prints as
// "<nil>".
std::string NotResolvedOrielPathError::Text() const {
  return fmt::format("Expected resolved ORIEL Path, got: {}",
                     Path.Query.URL ? QuoteShown(Path.Query.URL->String()) : std::string("<nil>"));
}

std::string NotApplicableResourceError::Text() const {
  return "Provided ORIEL Path is empty and represents not available resource";
}

Result<OrielPath> ParseOrielPath(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) return Invalid(text, url.error());
  if (!url->Scheme.empty() && url->Scheme != "oriel")
    return Invalid(text, Error(fmt::format("unexpected schema: {}", QuoteShown(url->Scheme))));

  OrielPath p;
  p.Query.Context = url->Host;
  // The query must be read before the segments: whether it named a known key decides how a lone
  // segment is read, and the file check needs its asset type.
  auto known = ParseQueryInto(*url, p.Query);
  if (!known) return Invalid(text, known.error());

  auto rest = ParseAbsoluteSegments(p, url->PathSegments(), text);
  if (!rest) return Invalid(text, rest.error());
  if (!rest->empty()) {
    if (auto st = ParseRelativeSegments(p, *rest, *known); !st) return Invalid(text, st.error());
  }
  // Moved last, because the steps above still read from url.
  p.Query.URL = std::move(*url);
  return p;
}

Status OrielPath::Resolve() {
  // Tested before the scope, so that an "NA" resource without a scope gets its own error and not
  // the unresolved one.
  if (Resource.ID == kNotApplicableID) return PathError<NotApplicableResourceError>(*this);
  // A scope needs both type and ID. The resource needs both or neither, so a path that names only
  // a scope resolves too.
  const bool resolved = !Scope.Type.empty() && !Scope.ID.empty() && Resource.Type.empty() == Resource.ID.empty();
  if (!resolved) return PathError<NotResolvedOrielPathError>(*this);

  // Values are escaped only where they would otherwise read back differently, so ordinary
  // ids and names appear as they are.
  const std::string context = EscapeHost(Query.Context);
  Scope.Path = fmt::format("oriel://{}/{}/{}", context, EscapeSegment(Scope.Type), EscapeSegment(Scope.ID));
  if (!Resource.ID.empty()) {
    const auto* special = Lookup(SpecialAssetTypes, Query.AssetType);
    const std::string_view segment = special ? *special : std::string_view(Resource.Type);
    Resource.Path = fmt::format("oriel://{}/{}/{}/{}/{}", context, EscapeSegment(Scope.Type),
                                EscapeSegment(Scope.ID), EscapeSegment(segment), EscapeSegment(Resource.ID));
    if (!Query.Revision.empty()) Resource.Path += "?rev=" + EscapeQueryValue(Query.Revision);
  } else {
    // Drops the path of an earlier resource, which String would otherwise print ahead of the scope
    // path.
    Resource.Path.clear();
  }
  if (!Query.URL) {
    if (auto url = ParseUrl(Resource.Path.empty() ? Scope.Path : Resource.Path)) Query.URL = std::move(*url);
  }
  return Ok();
}

Status OrielPath::ResolveWithTypeHints(std::shared_ptr<const OrielPipelineParamTypeHints> hints) {
  if (!hints) return Fail("argument error: hints expected to not be nil");
  // Kept even when Resolve fails below; only null hints leave the path untouched.
  TypeHints = hints;
  const std::optional<OrielPathTypeParams>* params = &hints->OrielPath;
  if (hints->List) params = &hints->List->Items.OrielPath;
  if (params->has_value()) {
    const OrielPathTypeParams& pp = **params;
    if (pp.PathType == "scope" && !pp.ScopeType.empty()) {
      const auto* type = Lookup(ScopeTypes, pp.ScopeType);
      // An unknown scope type clears the one the path had, so Resolve fails instead of using a
      // scope the hint contradicts.
      Scope.Type = type ? std::string(*type) : std::string();
      // Parsing puts a lone ID in the resource. With a project hint "p1" becomes scope
      // projects/p1, and the resource ID must be emptied or Resolve would find an ID without a
      // type.
      if (Scope.ID.empty() && !Resource.ID.empty()) Scope.ID = std::exchange(Resource.ID, std::string());
    } else if (pp.PathType == "resource") {
      if (!pp.ResourceType.empty()) {
        const auto* type = Lookup(ResourceTypes, pp.ResourceType);
        Resource.Type = type ? std::string(*type) : std::string();
      }
      if (!pp.AssetType.empty()) Query.AssetType = pp.AssetType;
      if (!pp.DeploymentType.empty()) Query.DeploymentType = pp.DeploymentType;
    }
  }
  return Resolve();
}

// Query fields do not count, so a path holding only a name or a context is still empty.
bool OrielPath::IsEmpty() const {
  return Scope.Type.empty() && Scope.ID.empty() && Resource.Type.empty() && Resource.ID.empty() &&
         File.Path.empty();
}

// Tells whether a type still lacks its ID. This is not the opposite of Resolve succeeding: a bare
// resource ID gives false here, yet Resolve fails for want of a scope.
bool OrielPath::IsUnresolved() const {
  return (!Resource.Type.empty() && Resource.ID.empty()) || (!Scope.Type.empty() && Scope.ID.empty());
}

std::string OrielPath::String() const {
  std::string base;
  if (!Resource.Path.empty())
    base = Resource.Path;
  else if (!Scope.Path.empty())
    base = Scope.Path;
  else if (Query.URL && File.Path.empty())
    base = Query.URL->String();

  if (File.Path.empty()) return base;
  const std::string file = EscapePath(File.Path);
  // A mounted file path is absolute and stands alone, without any scope or resource in front.
  if (File.Mounted) return file;
  if (base.empty()) return "files/" + file;
  // The file part goes before a query (a revision), where it still reads as path.
  const auto query = base.find('?');
  std::string out = base.substr(0, query) + "/files/" + file;
  if (query != std::string::npos) out += base.substr(query);
  return out;
}

// Compares what the paths say, with most missing parts matching anything. Canonical strings, URL
// and hints are left out, so calling Resolve on one side does not change the answer.
bool OrielPath::Equal(const OrielPath& o) const {
  if (!OptionalMatch(Scope.Type, o.Scope.Type) || !OptionalMatch(Scope.ID, o.Scope.ID) ||
      !OptionalMatch(Resource.Type, o.Resource.Type))
    return false;
  // A bare ID may stand for a scope: "p1" equals "/projects/p1". The next branch is the mirror
  // case; otherwise resource IDs must match exactly, even when one is empty.
  if (Scope.Type.empty() && !Resource.ID.empty() && !o.Scope.Type.empty() && o.Resource.ID.empty()) {
    if (Resource.ID != o.Scope.ID) return false;
  } else if (!Scope.Type.empty() && Resource.ID.empty() && o.Scope.Type.empty() && !o.Resource.ID.empty()) {
    if (Scope.ID != o.Resource.ID) return false;
  } else if (Resource.ID != o.Resource.ID) {
    return false;
  }
  if (!OptionalMatch(File.Path, o.File.Path)) return false;
  // Unlike the optional fields, a name given on one side only makes the paths differ.
  if (Query.Name != o.Query.Name) return false;
  if (!OptionalMatch(Query.Context, o.Query.Context) || !OptionalMatch(Query.Revision, o.Query.Revision) ||
      !OptionalMatch(Query.AssetType, o.Query.AssetType) ||
      !OptionalMatch(Query.DeploymentType, o.Query.DeploymentType) ||
      !OptionalMatch(Query.DatasourceType, o.Query.DatasourceType))
    return false;
  if (Query.Tags.empty() || o.Query.Tags.empty()) return true;
  if (Query.Tags.size() != o.Query.Tags.size()) return false;
  // Parsed tags hold no repeats, so equal counts and every tag found mean the same set, in any
  // order.
  return std::all_of(o.Query.Tags.begin(), o.Query.Tags.end(), [&](const std::string& tag) {
    return std::find(Query.Tags.begin(), Query.Tags.end(), tag) != Query.Tags.end();
  });
}

// A null or empty scope changes nothing. Call Resolve afterwards, or String keeps printing the
// former canonical path.
void OrielPath::SetScope(const OrielScope* scope) {
  if (!scope) return;
  if (!scope->ProjectID.empty()) {
    Scope.Type = "projects";
    Scope.ID = scope->ProjectID;
  } else if (!scope->SpaceID.empty()) {
    Scope.Type = "spaces";
    Scope.ID = scope->SpaceID;
  } else if (!scope->CatalogID.empty()) {
    Scope.Type = "catalogs";
    Scope.ID = scope->CatalogID;
  }
}

void OrielPath::SetScopeIfEmpty(const OrielScope* scope) {
  // A type without an ID also counts as a scope, so "/projects?name=x" is not overwritten.
  if (Scope.Type.empty() && Scope.ID.empty()) SetScope(scope);
}

// The context and the URL are not query parameters and are left out; with no field set the result
// is empty.
std::string Query::String() const {
  std::vector<std::string> parts;
  auto add = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) parts.push_back(fmt::format("{}={}", key, QueryEscape(value)));
  };
  add("name", Name);
  add("asset_type", AssetType);
  add("deployment_type", DeploymentType);
  if (!Tags.empty()) {
    std::string tags;
    for (size_t i = 0; i < Tags.size(); ++i) {
      if (i) tags += ',';
      // Tags are escaped one at a time so that the commas between them stay plain separators.
      tags += QueryEscape(Tags[i]);
    }
    parts.push_back("tags=" + tags);
  }
  add("rev", Revision);
  add("datasource_type", DatasourceType);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '&';
    out += parts[i];
  }
  return out;
}

// Scopes.

void OrielScope::Set(std::string_view key, std::string value) {
  if (key == "space-id")
    SpaceID = std::move(value);
  else if (key == "project-id")
    ProjectID = std::move(value);
  else if (key == "catalog-id")
    CatalogID = std::move(value);
}

// These getters return null for an unset ID. The pointer refers to this scope's own field, so it
// must not outlive the scope.
const std::string* OrielScope::GetProjectID() const { return ProjectID.empty() ? nullptr : &ProjectID; }
const std::string* OrielScope::GetSpaceID() const { return SpaceID.empty() ? nullptr : &SpaceID; }
const std::string* OrielScope::GetCatalogID() const { return CatalogID.empty() ? nullptr : &CatalogID; }

bool OrielScope::IsEmpty() const { return ProjectID.empty() && SpaceID.empty() && CatalogID.empty(); }
bool OrielScope::IsProjectOrSpace() const { return !ProjectID.empty() || !SpaceID.empty(); }

// Uses the same order of precedence as OrielPath::SetScope, so the text names the scope a path
// would get.
std::string OrielScope::String() const {
  if (!ProjectID.empty()) return "project " + ProjectID;
  if (!SpaceID.empty()) return "space " + SpaceID;
  if (!CatalogID.empty()) return "catalog " + CatalogID;
  return {};
}

orielpath::OrielPath OrielScope::OrielPath() const {
  orielpath::OrielPath p;
  p.SetScope(this);
  (void)p.Resolve();
  return p;
}

// An exact comparison: here an empty ID matches only another empty one, unlike in
// OrielPath::Equal.
bool OrielScope::Equal(const OrielScope& o) const {
  return ProjectID == o.ProjectID && SpaceID == o.SpaceID && CatalogID == o.CatalogID;
}

bool IsEmpty(const OrielScope* scope) { return !scope || scope->IsEmpty(); }
bool IsProjectOrSpace(const OrielScope* scope) { return scope && scope->IsProjectOrSpace(); }

}  // namespace tessel::sdk::common::orielpath
