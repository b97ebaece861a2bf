#include "core/http.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <fmt/format.h>

#include "core/dump_settings.h"
#include "core/utils.h"
#include "lib/json/json.h"
#include "lib/json/tree.h"
#include "lib/text/controls.h"
#include "lib/text/fold.h"

namespace tessel::core {
Headers::Entry* Headers::Find(std::string_view name) {
  for (auto& e : entries_)
    if (lib::text::EqualFoldAscii(e.name, name)) return &e;
  return nullptr;
}

const Headers::Entry* Headers::Find(std::string_view name) const {
  for (auto& e : entries_)
    if (lib::text::EqualFoldAscii(e.name, name)) return &e;
  return nullptr;
}

void Headers::Add(std::string_view name, std::string value) {
  if (Entry* e = Find(name)) {
    e->values.push_back(std::move(value));
    return;
  }
  entries_.push_back(Entry{std::string(name), {std::move(value)}});
}

void Headers::Set(std::string_view name, std::string value) { SetValues(name, {std::move(value)}); }

void Headers::SetValues(std::string_view name, std::vector<std::string> values) {
  if (Entry* e = Find(name)) {
    e->values = std::move(values);
    return;
  }
  entries_.push_back(Entry{std::string(name), std::move(values)});
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return lib::text::EqualFoldAscii(e.name, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  const Entry* e = Find(name);
  if (e == nullptr || e->values.empty()) return std::nullopt;
  return e->values.front();
}

const std::vector<std::string>* Headers::Values(std::string_view name) const {
  const Entry* e = Find(name);
  return e ? &e->values : nullptr;
}

bool Headers::Contains(std::string_view name, std::string_view value) const {
  const Entry* e = Find(name);
  if (e == nullptr) return false;
  return std::find(e->values.begin(), e->values.end(), value) != e->values.end();
}

std::vector<const Headers::Entry*> Headers::Sorted() const {
  std::vector<const Entry*> out;
  for (auto& e : entries_) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

namespace {

// One line of a dump's head: secrets masked, every control character written visibly, so a
// service's header can neither hide a line nor drive the terminal.
std::string DumpLine(std::string_view line) { return lib::text::EscapeControls(RedactSecrets(line)) + "\r\n"; }

}  // namespace

namespace {

std::atomic<size_t> g_dump_body_bytes{DumpSettings{}.max_body_bytes};

// The first `limit` bytes of a body, on a character boundary.
size_t CutAt(std::string_view body, size_t limit) {
  if (body.size() <= limit) return body.size();
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

// The objects still open where a cut text ends: a pair's name or type may be past the cut, so
// its value cannot be judged and goes.
void MaskOpenPairs(json::Value& root) {
  json::Value* at = &root;
  while (at != nullptr) {
    if (at->is_object() && !at->as_object().empty()) {
      json::Object& members = at->as_object();
      for (auto& [name, value] : members)
        if ((lib::text::EqualFoldAscii(name, "value") || lib::text::EqualFoldAscii(name, "default")) && !value.is_null())
          value = json::Value(std::string("[redacted]"));
      at = &std::prev(members.end())->second;
    } else if (at->is_array() && !at->as_array().empty()) {
      at = &at->as_array().back();
    } else {
      at = nullptr;
    }
  }
}

// The shown part of a body cut at `cut`: a JSON document by its tokens read up to there, other
// text as it is.
std::string RedactPrefix(std::string_view body, size_t cut, ShownIn where) {
  std::string_view prefix = body.substr(0, cut);
  const size_t first = prefix.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (prefix[first] != '{' && prefix[first] != '[')) return RedactBody(prefix, where, BodyEnd::kCut);
  // A number the cut runs through would read as another, shorter number: it is left out too.
  auto in_number = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; };
  if (cut < body.size() && in_number(body[cut]))
    while (!prefix.empty() && in_number(prefix.back())) prefix.remove_suffix(1);
  // The tokens of the document's beginning as a tree: a token cut in two is left out and the
  // containers still open where the text ends are closed, so the redaction of whole bodies
  // applies to the part shown.
  json::TreeBuilder tree;
  size_t at = 0;
  bool drained = false;
  auto source = [&](char* buf, size_t n) -> Result<size_t> {
    const size_t k = std::min(n, prefix.size() - at);
    std::copy_n(prefix.data() + at, k, buf);
    at += k;
    drained = drained || k == 0;
    return k;
  };
  // Ending short is what a cut does; a fault before the end is text that only looked like JSON.
  auto read = json::ReadStream(source, tree);
  if (!read && !drained) return RedactBody(prefix, where, BodyEnd::kCut);
  json::Value& shown = tree.value();
  MaskOpenPairs(shown);
  json::WriteOptions compact;
  compact.escape_html = false;
  return RedactBody(json::Write(shown, compact), ShownIn::kTrace, BodyEnd::kCut);
}

}  // namespace

DumpSettings GetDumpSettings() { return {.max_body_bytes = g_dump_body_bytes.load(std::memory_order_relaxed)}; }

void SetDumpSettings(DumpSettings settings) { g_dump_body_bytes.store(settings.max_body_bytes, std::memory_order_relaxed); }

std::string RedactHead(std::string_view body, size_t limit, ShownIn where) { return RedactHead(body, limit, where, BodyEnd::kWhole); }

std::string RedactHead(std::string_view body, size_t limit, ShownIn where, BodyEnd end) {
  const size_t cut = CutAt(body, limit);
  return cut == body.size() ? RedactBody(body, where, end) : RedactPrefix(body, cut, where);
}

std::string DumpBody(std::string_view body) {
  const size_t cut = CutAt(body, GetDumpSettings().max_body_bytes);
  std::string out = lib::text::EscapeMessageControls(RedactHead(body, cut, ShownIn::kTrace));
  if (cut == body.size()) return out;
  out += fmt::format("\n… {} more bytes", body.size() - cut);
  return out;
}

std::string DumpRequest(const HttpRequest& r, const std::string* body) {
  std::string out = DumpLine(fmt::format("{} {} HTTP/1.1", r.method, r.url.RequestURI()));
  out += DumpLine(fmt::format("Host: {}", r.host.empty() ? r.url.host : r.host));
  bool has_body = static_cast<bool>(r.body);
  for (const auto* e : r.header.Sorted()) {
    if (lib::text::EqualFoldAscii(e->name, "Host") || lib::text::EqualFoldAscii(e->name, "Content-Length") || lib::text::EqualFoldAscii(e->name, "Transfer-Encoding")) continue;
    for (const auto& v : e->values) out += DumpLine(fmt::format("{}: {}", e->name, v));
  }
  if (has_body && r.content_length)
    out += fmt::format("Content-Length: {}\r\n", *r.content_length);
  else if (has_body)
    out += "Transfer-Encoding: chunked\r\n";
  else if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH")
    out += "Content-Length: 0\r\n";
  if (!r.header.Has("Accept-Encoding")) out += r.raw_bytes ? "Accept-Encoding: identity\r\n" : "Accept-Encoding: gzip\r\n";
  out += "\r\n";
  if (body != nullptr) out += DumpBody(*body);
  return out;
}

std::string DumpResponse(const HttpResponse& r, const std::string* body) {
  std::string reason = r.reason.empty() ? std::string(StatusText(r.status)) : r.reason;
  std::string out = DumpLine(fmt::format("{} {} {}", r.proto.empty() ? "HTTP/1.1" : r.proto, r.status, reason));
  for (const auto* e : r.header.Sorted())
    for (const auto& v : e->values) out += DumpLine(fmt::format("{}: {}", e->name, v));
  out += "\r\n";
  if (body != nullptr) out += DumpBody(*body);
  return out;
}

}  // namespace tessel::core
