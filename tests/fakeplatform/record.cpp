// Recorded requests: parsing the bytes as they came, their decoded view, and the JSON-lines form.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fakeplatform/internal.h"

namespace tessel::fake {

namespace {

bool NameEqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Removes the transfer chunking; trailers are dropped.
bool Dechunk(std::string_view raw, std::string* out) {
  size_t pos = 0;
  while (true) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == std::string_view::npos) return false;
    std::string_view size_line = raw.substr(pos, eol - pos);
    size_t semi = size_line.find(';');
    if (semi != std::string_view::npos) size_line = size_line.substr(0, semi);
    size_line = Trim(size_line);
    if (size_line.empty()) return false;
    size_t size = 0;
    for (char c : size_line) {
      int v = HexValue(c);
      if (v < 0 || size > (SIZE_MAX >> 4)) return false;
      size = size * 16 + static_cast<size_t>(v);
    }
    pos = eol + 2;
    if (size == 0) return true;
    if (raw.size() - pos < size) return false;
    out->append(raw.substr(pos, size));
    pos += size;
    if (raw.substr(pos, 2) != "\r\n") return false;
    pos += 2;
  }
}

bool Gunzip(std::string_view in, std::string* out, std::string* error) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    *error = "gzip: inflateInit2 failed";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out->append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);  // concatenated members
      continue;
    }
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    *error = "gzip: body is not a complete gzip stream";
    return false;
  }
  return true;
}

// Value of a parameter such as boundary="x" or filename=y in a header value.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view param) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    size_t key_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string_view key = Trim(value.substr(key_start, i - key_start));
    std::string val;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          val += value[i];
        }
        if (i < value.size()) ++i;  // closing quote
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        size_t start = i;
        while (i < value.size() && value[i] != ';') ++i;
        val = std::string(Trim(value.substr(start, i - start)));
      }
    }
    if (NameEqualsNoCase(key, param)) return val;
    if (i >= value.size()) break;
  }
  return std::nullopt;
}

Headers ParseHeaderLines(std::string_view block) {
  Headers headers;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t eol = block.find('\n', pos);
    std::string_view line = block.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? block.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
  }
  return headers;
}

bool ParseMultipart(std::string_view body, const std::string& boundary, std::vector<MultipartPart>* parts) {
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return false;
  while (true) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return true;
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    MultipartPart part;
    size_t data_start;
    if (body.substr(pos, 2) == "\r\n") {  // a part without headers
      data_start = pos + 2;
    } else {
      size_t head_end = body.find("\r\n\r\n", pos);
      if (head_end == std::string_view::npos) return false;
      part.headers = ParseHeaderLines(body.substr(pos, head_end - pos));
      data_start = head_end + 4;
    }
    size_t next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return false;
    part.data = std::string(body.substr(data_start, next - data_start));
    if (auto cd = FindHeader(part.headers, "Content-Disposition")) {
      part.name = HeaderParam(*cd, "name").value_or("");
      part.filename = HeaderParam(*cd, "filename").value_or("");
    }
    part.content_type = FindHeader(part.headers, "Content-Type").value_or("");
    parts->push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace

std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (NameEqualsNoCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::QueryParams() const {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (has_query && pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view item = std::string_view(query).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(FormDecode(item), "");
      } else {
        out.emplace_back(FormDecode(item.substr(0, eq)), FormDecode(item.substr(eq + 1)));
      }
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::optional<std::string> RecordedRequest::QueryParam(std::string_view name) const {
  for (auto& [k, v] : QueryParams()) {
    if (k == name) return v;
  }
  return std::nullopt;
}

namespace internal {

RecordedRequest ParseRawRequest(std::string_view raw, std::string listener) {
  RecordedRequest r;
  r.listener = std::move(listener);
  size_t head_end = raw.find("\r\n\r\n");
  size_t body_start = head_end == std::string_view::npos ? raw.size() : head_end + 4;
  if (head_end == std::string_view::npos) {
    head_end = raw.find("\n\n");
    body_start = head_end == std::string_view::npos ? raw.size() : head_end + 2;
  }
  std::string_view head = raw.substr(0, std::min(head_end, raw.size()));
  size_t eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos) {
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 > sp1 ? sp2 - sp1 - 1 : std::string_view::npos));
  }
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    r.has_query = true;
    r.query = r.target.substr(q + 1);
  }
  if (eol != std::string_view::npos) r.headers = ParseHeaderLines(head.substr(eol + 1));

  std::string_view raw_body = raw.substr(body_start);
  auto te = FindHeader(r.headers, "Transfer-Encoding");
  if (te && Lower(*te).find("chunked") != std::string::npos) {
    if (!Dechunk(raw_body, &r.body)) r.decode_error = "chunked body is malformed";
  } else {
    r.body = std::string(raw_body);
  }

  auto ce = FindHeader(r.headers, "Content-Encoding");
  std::string encoding = ce ? Lower(Trim(*ce)) : "";
  if (encoding == "gzip" || encoding == "x-gzip") {
    if (!Gunzip(r.body, &r.decoded_body, &r.decode_error)) r.decoded_body.clear();
  } else {
    r.decoded_body = r.body;
  }
  auto ct = FindHeader(r.headers, "Content-Type");
  if (ct && Lower(Trim(*ct)).starts_with("multipart/") && r.decode_error.empty()) {
    auto boundary = HeaderParam(*ct, "boundary");
    if (!boundary || boundary->empty()) {
      r.decode_error = "multipart body without boundary";
    } else if (!ParseMultipart(r.decoded_body, *boundary, &r.parts)) {
      r.decode_error = "multipart body is malformed";
    }
  }
  return r;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text, bool* ok) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  *ok = true;
  for (char c : text) {
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else {
      *ok = false;
      return {};
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

namespace {

nlohmann::ordered_json HeadersToJson(const Headers& headers) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& h : headers) arr.push_back({h.name, h.value});
  return arr;
}

Headers HeadersFromJson(const nlohmann::ordered_json& j) {
  Headers out;
  for (const auto& h : j) out.push_back({h.at(0).get<std::string>(), h.at(1).get<std::string>()});
  return out;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string RecordToJsonLine(const RecordedRequest& r) {
  nlohmann::ordered_json j;
  j["listener"] = r.listener;
  j["method"] = r.method;
  j["target"] = r.target;
  j["path"] = r.path;
  j["query"] = r.query;
  j["has_query"] = r.has_query;
  j["headers"] = HeadersToJson(r.headers);
  if (ValidUtf8(r.body)) j["body"] = r.body;
  j["body_base64"] = Base64Encode(r.body);
  if (r.decoded_body != r.body) j["decoded_body_base64"] = Base64Encode(r.decoded_body);
  if (!r.parts.empty()) {
    auto parts = nlohmann::ordered_json::array();
    for (const auto& p : r.parts) {
      parts.push_back({{"name", p.name},
                       {"filename", p.filename},
                       {"content_type", p.content_type},
                       {"headers", HeadersToJson(p.headers)},
                       {"data_base64", Base64Encode(p.data)}});
    }
    j["parts"] = parts;
  }
  if (!r.path_params.empty()) j["path_params"] = r.path_params;
  if (!r.decode_error.empty()) j["decode_error"] = r.decode_error;
  if (r.sunk_bytes) {
    j["sunk_bytes"] = *r.sunk_bytes;
    j["sunk_sha256"] = r.sunk_sha256;
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<RecordedRequest> RecordFromJsonLine(std::string_view line) {
  try {
    auto j = nlohmann::ordered_json::parse(line);
    RecordedRequest r;
    r.listener = j.at("listener").get<std::string>();
    r.method = j.at("method").get<std::string>();
    r.target = j.at("target").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.query = j.at("query").get<std::string>();
    r.has_query = j.at("has_query").get<bool>();
    r.headers = HeadersFromJson(j.at("headers"));
    bool ok = true;
    r.body = Base64Decode(j.at("body_base64").get<std::string>(), &ok);
    r.decoded_body = j.contains("decoded_body_base64")
                         ? Base64Decode(j["decoded_body_base64"].get<std::string>(), &ok)
                         : r.body;
    if (j.contains("parts")) {
      for (const auto& p : j["parts"]) {
        MultipartPart part;
        part.name = p.at("name").get<std::string>();
        part.filename = p.at("filename").get<std::string>();
        part.content_type = p.at("content_type").get<std::string>();
        part.headers = HeadersFromJson(p.at("headers"));
        part.data = Base64Decode(p.at("data_base64").get<std::string>(), &ok);
        r.parts.push_back(std::move(part));
      }
    }
    if (j.contains("path_params")) r.path_params = j["path_params"].get<std::map<std::string, std::string>>();
    if (j.contains("decode_error")) r.decode_error = j["decode_error"].get<std::string>();
    if (j.contains("sunk_bytes")) {
      r.sunk_bytes = j["sunk_bytes"].get<std::uint64_t>();
      r.sunk_sha256 = j.at("sunk_sha256").get<std::string>();
    }
    if (!ok) return Fail("bad base64 in recorded request");
    return r;
  } catch (const std::exception& e) {
    return Fail(std::string("bad recorded request: ") + e.what());
  }
}

}  // namespace internal

std::string Gzip(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

Result<std::vector<RecordedRequest>> ReadRecordFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  std::vector<RecordedRequest> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto r = internal::RecordFromJsonLine(line);
    if (!r) return Fail(file + ": " + r.error().message());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tessel::fake
