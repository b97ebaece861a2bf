/*
 * Merges layers of settings field by field and supplies the default logger and HTTP client.
 * MergeIn expands the field list from the header, asks IsSet about each source field and assigns
 * those that are set; Copy runs the same merge into an empty Config.
 */
#include "objstore/sorvane/config.h"

#include "core/http.h"
#include "core/logger.h"

namespace tessel::objstore::sorvane {

namespace {
class DefaultLogger : public Logger {
 public:
  explicit DefaultLogger(std::shared_ptr<core::LineWriter> w) : w_(std::move(w)) {}
  void Log(std::span<const std::string> values) override {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ' ';
      line += values[i];
    }
    w_->Output(line);
  }

 private:
  std::shared_ptr<core::LineWriter> w_;
};
}  // namespace

std::shared_ptr<Logger> NewDefaultLogger(std::shared_ptr<core::LineWriter> writer) {
  if (!writer) writer = std::make_shared<core::LineWriter>(stderr);
  return std::make_shared<DefaultLogger>(std::move(writer));
}

// Expects a pointer named src where it is expanded. The variadic part swallows the type and
// setter, so one macro serves both kinds of list entry.
#define TESSEL_CFG_MERGE(name, ...) \
  if (config_detail::IsSet(src->name)) name = src->name;

namespace config_detail {
// Presence counts, not the value: an optional holding false is set, so it overrides true from an
// earlier config.
template <class T>
bool IsSet(const std::optional<T>& v) { return v.has_value(); }
template <class T>
bool IsSet(const std::shared_ptr<T>& v) { return v != nullptr; }
template <class T>
bool IsSet(const std::function<T>& v) { return static_cast<bool>(v); }
template <class E>
  requires std::is_enum_v<E>
bool IsSet(E v) { return static_cast<int>(v) != 0; }
}  // namespace config_detail

Config& Config::MergeIn(std::initializer_list<const Config*> configs) {
  for (const Config* src : configs) {
    if (src == nullptr) continue;
    TESSEL_SORVANE_CONFIG_FIELDS(TESSEL_CFG_MERGE, TESSEL_CFG_MERGE)
  }
  return *this;
}
#undef TESSEL_CFG_MERGE

Config Config::Copy(std::initializer_list<const Config*> configs) const {
  Config out;
  out.MergeIn({this});
  out.MergeIn(configs);
  return out;
}

const std::shared_ptr<core::HttpClient>& DefaultHTTPClient() {
  static const std::shared_ptr<core::HttpClient> client = core::DefaultHTTPClient();
  return client;
}

}  // namespace tessel::objstore::sorvane
