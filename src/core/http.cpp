#include "core/http.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/utils.h"
#include "lib/text/controls.h"

namespace tessel::core {
namespace {
bool HeaderNameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}
}  // namespace

Headers::Entry* Headers::Find(std::string_view name) {
  for (auto& e : entries_)
    if (HeaderNameEquals(e.name, name)) return &e;
  return nullptr;
}

const Headers::Entry* Headers::Find(std::string_view name) const {
  for (auto& e : entries_)
    if (HeaderNameEquals(e.name, name)) return &e;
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
  std::erase_if(entries_, [&](const Entry& e) { return HeaderNameEquals(e.name, name); });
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

std::string DumpBody(std::string_view body) { return lib::text::EscapeMessageControls(RedactBody(body)); }

std::string DumpRequest(const HttpRequest& r, const std::string* body) {
  std::string out = DumpLine(fmt::format("{} {} HTTP/1.1", r.method, r.url.RequestURI()));
  out += DumpLine(fmt::format("Host: {}", r.host.empty() ? r.url.host : r.host));
  bool has_body = static_cast<bool>(r.body);
  for (const auto* e : r.header.Sorted()) {
    if (HeaderNameEquals(e->name, "Host") || HeaderNameEquals(e->name, "Content-Length") || HeaderNameEquals(e->name, "Transfer-Encoding")) continue;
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
