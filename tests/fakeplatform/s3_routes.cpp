/*
 * Answers S3-style requests from a rules file, with scripted answers laid over the canned ones.
 * Load fills and ranks the match rules; after Install each request goes through Handle, which
 * names the operation, records it, and takes a waiting scripted answer or else the canned one. The
 * mutex covers the scripts and the served list only. Rules and canned answers are read without it,
 * so Load must be finished before requests arrive.
 */
#include "fakeplatform/s3_routes.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tessel::fake {
namespace {

std::string PathForm(const std::string& path) {
  // "/" is the service; "/b" or "/b/" a bucket; anything longer an object.
  if (path.empty() || path == "/") return "service";
  // The search starts at 1 to step over the leading slash: "/b/" finds a slash at 2, the last
  // character, so it is a bucket, while "/b/k" is an object.
  const size_t slash = path.find('/', 1);
  if (slash == std::string::npos || slash + 1 == path.size()) return "bucket";
  return "object";
}

// Keys stay as they came, without percent-decoding. A key with no "=" is kept whole and empty
// pairs are dropped: "a=1&&uploads" gives "a" and "uploads".
std::vector<std::string> QueryKeys(const std::string& query) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) keys.push_back(pair.substr(0, pair.find('=')));
    start = end + 1;
  }
  return keys;
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Status S3Routes::Load(const std::string& file) {
  std::ifstream in(file);
  if (!in) return Fail("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  try {
    auto doc = nlohmann::json::parse(text.str());
    for (const auto& op : doc.at("operations")) {
      Match m;
      m.operation = op.at("operation").get<std::string>();
      const auto& jm = op.at("match");
      m.method = jm.at("method").get<std::string>();
      m.path = jm.at("path").get<std::string>();
      m.query = jm.value("query", std::vector<std::string>{});
      m.header = jm.value("header", std::string());
      matches_.push_back(std::move(m));
      const auto& ja = op.at("answer");
      Answer a;
      a.status = ja.value("status", 200);
      // Held in a named variable because items() only refers to the object; looping over a
      // temporary's items() would leave the loop reading a destroyed value.
      const nlohmann::json headers = ja.value("headers", nlohmann::json::object());
      for (const auto& [name, value] : headers.items())
        a.headers.push_back({name, value.get<std::string>()});
      a.body = ja.value("body", std::string());
      // Several entries may share an operation name: each adds its own rule, but the last one's
      // answer replaces the earlier ones.
      canned_[op.at("operation").get<std::string>()] = std::move(a);
    }
  } catch (const std::exception& e) {
    return Fail(file + ": " + e.what());
  }
  // The rule with the most markers wins.
  std::stable_sort(matches_.begin(), matches_.end(), [](const Match& a, const Match& b) {
    // Each query key counts one and a marker header one more, so two keys plus a header (3) come
    // before two keys alone (2). Ties keep file order.
    return a.query.size() + !a.header.empty() > b.query.size() + !b.header.empty();
  });
  return {};
}

void S3Routes::Install(Platform& platform) {
  platform.AddHandler("*", "/*", [this](const RecordedRequest& r) { return Handle(r); });
}

void S3Routes::Script(const std::string& operation, std::vector<Answer> answers) {
  std::lock_guard lk(mu_);
  auto& queue = scripts_[operation];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

std::string S3Routes::OperationOf(const RecordedRequest& r) const {
  const std::string form = PathForm(r.path);
  const auto keys = QueryKeys(r.query);
  // The first fit is returned, so this relies on the order Load sorted the rules into.
  for (const auto& m : matches_) {
    if (m.method != r.method || m.path != form) continue;
    // Extra keys in the request don't matter, and a rule without query keys passes here for any
    // query.
    bool all = std::all_of(m.query.begin(), m.query.end(),
                           [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); });
    if (!all) continue;
    if (!m.header.empty() && !r.header(m.header)) continue;
    return m.operation;
  }
  return {};
}

std::vector<std::string> S3Routes::Served() const {
  std::lock_guard lk(mu_);
  return served_;
}

Answer S3Routes::Canned(const std::string& operation) const {
  auto it = canned_.find(operation);
  if (it != canned_.end()) return it->second;
  return ErrorDocument(404, "NoSuchOperation", "the test service has no answer for this request");
}

Answer S3Routes::Handle(const RecordedRequest& r) {
  const std::string op = OperationOf(r);
  {
    std::lock_guard lk(mu_);
    // A request that fits no rule is recorded too, as an empty string.
    served_.push_back(op);
    // The operation's own queue goes before "*". With B scripted for an operation and A for "*",
    // its first request gets B, the second A, the third the canned answer.
    for (const std::string& key : {op, std::string("*")}) {
      auto it = scripts_.find(key);
      // A used-up queue stays in the map as an empty vector, so finding the key is not enough
      // before front().
      if (it == scripts_.end() || it->second.empty()) continue;
      Answer a = std::move(it->second.front());
      it->second.erase(it->second.begin());
      return a;
    }
  }
  return Canned(op);
}

Answer S3Routes::ErrorDocument(int status, const std::string& code, const std::string& message,
                               const std::string& host_id) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/xml"}, {"x-amz-request-id", "request-id-1"}, {"x-amz-id-2", host_id}};
  a.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + XmlEscape(code) + "</Code><Message>" +
           XmlEscape(message) + "</Message><RequestId>request-id-1</RequestId><HostId>" + XmlEscape(host_id) +
           "</HostId></Error>";
  return a;
}

Answer S3Routes::WrongRegion(const std::string& region) {
  Answer a;
  a.status = 301;
  a.headers = {{"x-amz-request-id", "request-id-1"}};
  if (!region.empty()) a.headers.push_back({"x-amz-bucket-region", region});
  return a;
}

Answer S3Routes::SlowDown(int retry_after_seconds) {
  Answer a = ErrorDocument(503, "SlowDown", "Please reduce your request rate.");
  a.headers.push_back({"Retry-After", std::to_string(retry_after_seconds)});
  return a;
}

}  // namespace tessel::fake
