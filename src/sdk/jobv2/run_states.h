#pragma once
// The states of a job run, once for every command that waits for runs, lists them or reads
// their outcome: `final` when the run has ended, `active` while it still holds its resources.
// Active states are listed in the order the service is asked for them.
#include <string_view>

namespace tessel::sdk::jobv2 {

struct RunStateRow {
  std::string_view name;
  bool final;
  bool active;
};

inline constexpr RunStateRow kRunStates[] = {
    {"Running", false, true},
    {"Starting", false, true},
    {"Queued", false, true},
    {"Resuming", false, true},
    {"Paused", false, true},
    {"Canceling", false, true},
    {"Pending", false, false},
    {"Completed", true, false},
    {"CompletedWithErrors", true, false},
    {"CompletedWithWarnings", true, false},
    {"Canceled", true, false},
    {"Failed", true, false},
};

constexpr const RunStateRow* FindRunState(std::string_view name) {
  for (const RunStateRow& row : kRunStates)
    if (row.name == name) return &row;
  return nullptr;
}

constexpr bool IsFinalRunState(std::string_view name) {
  const RunStateRow* row = FindRunState(name);
  return row != nullptr && row->final;
}

constexpr bool IsActiveRunState(std::string_view name) {
  const RunStateRow* row = FindRunState(name);
  return row != nullptr && row->active;
}

}  // namespace tessel::sdk::jobv2
