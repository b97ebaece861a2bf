#include "core/service_properties.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/files/files.h"
#include "lib/json/json.h"
#include "lib/props/props.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"

namespace tessel::core {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lib::files::StatOf(path, st);
}

struct CredentialFile {
  std::string path;
  // Found in the working directory rather than named by the user or kept in the home directory.
  bool from_working_directory = false;
};

CredentialFile CredentialFilePath() {
  if (auto v = lib::props::Lookup("VELORIN_CREDENTIALS_FILE"); v && FileExists(*v)) return {*v};
  if (FileExists("velorin-credentials.env")) return {"velorin-credentials.env", true};
  if (auto home = lib::props::Lookup("HOME"); home && !home->empty()) {
    std::string p = *home + "/velorin-credentials.env";
    if (FileExists(p)) return {p};
  }
  return {};
}

// One line by the line rule, into `props`.
void ParsePropertyLine(std::string_view prefix, std::string_view raw, ServiceProperties& props) {
  std::string_view line = lib::text::Trim(raw);
  if (line.empty() || line.front() == '#') return;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = line.substr(0, eq);
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return;
  props[std::string(name.substr(prefix.size()))] = std::string(lib::text::Trim(line.substr(eq + 1)));
}

// The file's properties, each line parsed as it is read, so only the entries are held. A line
// longer than kMaxLine ends the reading there, quietly, and so does the file's bound (the
// bound of the configuration and key files): the lines before count, whatever the file is
// (a device, an endless pipe, a line without end).
std::optional<ServiceProperties> ReadCredentialProperties(int fd, std::string_view service_name) {
  const uint64_t bound = lib::files::GetSettings().max_file_bytes;
  const std::string prefix = ServicePrefix(service_name);
  std::string line;
  ServiceProperties props;
  auto take = [&] {
    ParsePropertyLine(prefix, line, props);
    line.clear();
  };
  uint64_t total = 0;
  char buf[16 * 1024];
  for (bool more = true; more;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a read that failed: the lines so far count
    std::string_view got(buf, static_cast<size_t>(n));
    // Past the bound the file is read no further; the line the bound cuts does not count.
    if (total + got.size() > bound) {
      got = got.substr(0, static_cast<size_t>(bound - total));
      more = false;
    }
    total += got.size();
    for (std::string_view rest = got; !rest.empty();) {
      const size_t end = rest.find('\n');
      line.append(rest.substr(0, end));
      if (line.size() > kMaxLine) return props.empty() ? std::nullopt : std::optional(std::move(props));
      if (end == std::string_view::npos) break;
      take();
      rest.remove_prefix(end + 1);
    }
    if (!more) line.clear();
  }
  if (!line.empty()) take();
  if (props.empty()) return std::nullopt;
  return props;
}

std::optional<ServiceProperties> FromCredentialFile(const CredentialFile& file, std::string_view service_name) {
  if (file.path.empty()) return std::nullopt;
  auto fd = lib::files::OpenToRead(file.path);
  if (!fd) return std::nullopt;
  std::optional<ServiceProperties> props = ReadCredentialProperties(*fd, service_name);
  ::close(*fd);
  return props;
}

std::optional<ServiceProperties> FromEnvironment(std::string_view service_name) {
  std::vector<std::string> lines;
  for (auto& [k, v] : lib::props::LookupAll(ServicePrefix(service_name))) lines.push_back(k + "=" + v);
  return ParsePropertyStrings(service_name, lines);
}

const json::Value* FindFold(const json::Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (const json::Value* exact = obj.Find(name)) return exact;
  for (const auto& [k, v] : obj.as_object())
    if (lib::text::EqualFoldAscii(k, name)) return &v;
  return nullptr;
}

std::optional<ServiceProperties> FromVcap(std::string_view service_name) {
  auto text = lib::props::Lookup("VCAP_SERVICES");
  if (!text || text->empty()) return std::nullopt;
  auto parsed = json::Parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const auto& [kind, list] : parsed->as_object())
    if (!list.is_array()) return std::nullopt;
  const json::Value* chosen = nullptr;
  for (const auto& [kind, list] : parsed->as_object()) {
    for (const auto& entry : list.as_array()) {
      const json::Value* name = FindFold(entry, "name");
      if (name && name->is_string() && name->as_string() == service_name) {
        chosen = &entry;
        break;
      }
    }
    if (chosen) break;
  }
  if (chosen == nullptr) {
    const json::Value* list = parsed->Find(service_name);
    if (list && list->is_array() && !list->as_array().empty()) chosen = &list->as_array().front();
  }
  if (chosen == nullptr) return std::nullopt;
  const json::Value* creds = FindFold(*chosen, "credentials");
  if (creds == nullptr || !creds->is_object()) return std::nullopt;
  ServiceProperties props;
  auto take = [&](const char* member, const char* prop) {
    const json::Value* v = FindFold(*creds, member);
    if (v && v->is_string() && !v->as_string().empty()) props[prop] = v->as_string();
  };
  take("url", "URL");
  take("username", "USERNAME");
  take("password", "PASSWORD");
  take("apikey", "APIKEY");
  if (props.empty()) return std::nullopt;
  if (props.count("APIKEY")) props["AUTH_TYPE"] = "iam";
  else if (props.count("USERNAME") || props.count("PASSWORD")) props["AUTH_TYPE"] = "basic";
  else props["AUTH_TYPE"] = "iam";
  return props;
}

}  // namespace

std::string ServicePrefix(std::string_view service_name) {
  std::string p = lib::text::UpperAscii(service_name);
  std::replace(p.begin(), p.end(), '-', '_');
  return p + "_";
}

std::optional<ServiceProperties> ParsePropertyStrings(std::string_view service_name,
                                                      const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  const std::string prefix = ServicePrefix(service_name);
  ServiceProperties props;
  for (const auto& raw : lines) ParsePropertyLine(prefix, raw, props);
  if (props.empty()) return std::nullopt;
  return props;
}

namespace {
std::atomic<std::size_t> g_readings{0};
}  // namespace

std::size_t ServicePropertyReadings() { return g_readings.load(); }

Result<std::optional<ServiceProperties>> GetServiceProperties(std::string_view service_name) {
  if (service_name.empty()) return Fail("serviceName was not specified");
  g_readings.fetch_add(1);
  const CredentialFile source = CredentialFilePath();
  if (auto file = FromCredentialFile(source, service_name)) {
    // A file that merely lies in the working directory (a checked-out folder, say) never
    // redirects a service that activation configured, nor switches its certificate checks:
    // those properties stay the store's. A file the user named, or keeps at home, is theirs.
    const std::string prefix = ServicePrefix(service_name);
    auto activated_url = lib::props::Get(prefix + "URL");
    if (source.from_working_directory && activated_url && !activated_url->empty()) {
      (*file)["URL"] = *activated_url;
      for (const char* tls : {"DISABLE_SSL", "AUTH_DISABLE_SSL"}) {
        if (auto v = lib::props::Get(prefix + tls)) (*file)[tls] = *v;
        else file->erase(tls);
      }
    }
    return std::optional<ServiceProperties>(std::move(*file));
  }
  if (auto env = FromEnvironment(service_name)) return std::optional<ServiceProperties>(std::move(*env));
  return std::optional<ServiceProperties>(FromVcap(service_name));
}

std::optional<bool> ParseTruthValue(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

int ParseInt32OrZero(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return 0;
  return n;
}

}  // namespace tessel::core
