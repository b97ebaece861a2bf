#include "plugin/commands/host_context.h"

#include <optional>
#include <string>
#include <utility>

namespace tessel::plugin::commands {
namespace {

// Each operation is read from the frame's context when the context offers it; what it does
// not offer reads as absent (no region, TLS on, not logged in, no store).
template <class Store>
class StoreView : public utils::PluginConfig {
 public:
  explicit StoreView(Store& store) : store_(&store) {}
  bool Exists(std::string_view key) const override { return store_->Exists(key); }
  std::optional<std::string> GetString(std::string_view key) const override {
    auto [value, status] = store_->GetString(key);
    if (!status) return std::nullopt;
    return std::string(value);
  }

 private:
  Store* store_;
};

template <class Context>
class FrameHostContext : public utils::HostContext {
 public:
  explicit FrameHostContext(Context& context) : context_(&context) {}

  std::string Trace() const override { return context_->Trace(); }

  std::string CurrentRegionName() const override {
    if constexpr (requires(Context& c) { c.CurrentRegion().Name; }) {
      return std::string(context_->CurrentRegion().Name);
    } else {
      return {};
    }
  }

  bool IsSSLDisabled() const override {
    if constexpr (requires(Context& c) { c.IsSSLDisabled(); }) {
      return context_->IsSSLDisabled();
    } else {
      return false;
    }
  }

  const utils::PluginConfig* GetPluginConfig() const override {
    if constexpr (requires(Context& c) { c.PluginConfig().Exists(""); }) {
      if (!view_) view_.emplace(context_->PluginConfig());
      return &*view_;
    } else {
      return nullptr;
    }
  }

  bool IsLoggedIn() const override {
    if constexpr (requires(Context& c) { c.IsLoggedIn(); }) {
      return context_->IsLoggedIn();
    } else {
      return false;
    }
  }

  std::string IAMToken() const override {
    if constexpr (requires(Context& c) { c.IAMToken(); }) {
      return context_->IAMToken();
    } else {
      return {};
    }
  }

  Result<std::string> RefreshIAMToken() override {
    if constexpr (requires(Context& c) { c.RefreshIAMToken(); }) {
      return context_->RefreshIAMToken();
    } else {
      return Fail("not logged in");
    }
  }

 private:
  template <class C>
  static auto StoreType(C& c) -> std::remove_reference_t<decltype(c.PluginConfig())>;
  template <class C>
  static void StoreType(...);
  using StoreT = decltype(StoreType<Context>(std::declval<Context&>()));
  using ViewT = std::conditional_t<std::is_void_v<StoreT>, utils::PluginConfig*, StoreView<StoreT>>;

  Context* context_;
  mutable std::optional<ViewT> view_;
};

}  // namespace

std::shared_ptr<utils::HostContext> HostContextOf(frame::PluginContext& context) {
  return std::make_shared<FrameHostContext<frame::PluginContext>>(context);
}

}  // namespace tessel::plugin::commands
