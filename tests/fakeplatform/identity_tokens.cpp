/*
 * Records each form posted to the token route and answers it. Handle parses the body, files the
 * form under its grant type, then takes the next scripted answer or, with none, has IssueBody make
 * a token. The recorded forms and the scripts share one mutex, and recording comes first, so
 * exchanges with a scripted failure count too.
 */
#include "fakeplatform/identity_tokens.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "fakeplatform/asset_files.h"

namespace tessel::fake {
namespace {

std::vector<std::pair<std::string, std::string>> FormValues(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    // Plus signs become spaces before percent-decoding, so an encoded plus (%2B) stays a plus.
    for (char& c : pair)
      if (c == '+') c = ' ';
    const size_t eq = pair.find('=');
    out.emplace_back(PercentDecode(pair.substr(0, eq)), eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

}  // namespace

void IdentityTokens::Install(Platform& platform, const std::string& path) {
  platform.AddHandler("POST", path, [this](const RecordedRequest& r) { return Handle(r); });
}

void IdentityTokens::Script(const std::string& grant, std::vector<Answer> answers) {
  std::lock_guard lk(mu_);
  scripts_[grant] = std::move(answers);
  // A new script starts at its first answer; the forms recorded so far stay.
  consumed_[grant] = 0;
}

int IdentityTokens::Count(const std::string& grant) const {
  std::lock_guard lk(mu_);
  auto it = forms_.find(grant);
  return it == forms_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<std::vector<std::pair<std::string, std::string>>> IdentityTokens::Forms(const std::string& grant) const {
  std::lock_guard lk(mu_);
  auto it = forms_.find(grant);
  return it == forms_.end() ? decltype(forms_)::mapped_type{} : it->second;
}

// Takes no lock, since Handle calls it with mu_ held and the mutex is not recursive; for the same
// reason now() must not call Count, Forms or Script.
std::string IdentityTokens::IssueBody() {
  const int n = ++issued_;
  const int64_t t = now ? now()
                        : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                              .count();
  nlohmann::json j = {{"access_token", "access-" + std::to_string(n)},
                      {"refresh_token", "refresh-" + std::to_string(n)},
                      {"token_type", "Bearer"},
                      {"expires_in", lifetime}};
  if (lifetime != 0) j["expiration"] = t + lifetime;
  return j.dump();
}

Answer IdentityTokens::Handle(const RecordedRequest& r) {
  auto form = FormValues(r.body);
  std::string grant;
  for (const auto& [k, v] : form)
    if (k == "grant_type") grant = v;
  std::lock_guard lk(mu_);
  auto& seen = forms_[grant];
  seen.push_back(form);
  auto it = scripts_.find(grant);
  if (it != scripts_.end() && !it->second.empty()) {
    const auto& answers = it->second;
    size_t& used = consumed_[grant];
    // With two answers, used becomes 1, 2, 3 and the index 0, 1, 1, so the last answer repeats.
    return answers[std::min(++used, answers.size()) - 1];
  }
  return Answer::Json(200, IssueBody());
}

}  // namespace tessel::fake
