/*
 * Counts the passes of each named point and, when a pass number matches an armed entry, runs that
 * entry's action once inside the firmware's call. Counts and armed entries are shared by the whole
 * process until disarm_preempts() clears both.
 */
#include "platform/host/preempt.h"

#include <map>
#include <vector>

#include "platform/core/fw_preempt.h"
#include "platform/host/nvic_model.h"

namespace fw::host {
namespace {
struct Armed {
  std::string name;
  unsigned nth;
  std::function<void()> action;
};
std::vector<Armed>& armed() {
  static std::vector<Armed> v;
  return v;
}
std::map<std::string, unsigned>& passes() {
  static std::map<std::string, unsigned> m;
  return m;
}
}  // namespace

void arm_preempt(const std::string& name, int irq, unsigned nth) {
  arm_preempt_action(name, [irq] { nvic().set_pending(irq); }, nth);
}

void arm_preempt_action(const std::string& name, std::function<void()> action, unsigned nth) {
  // nth counts from now: after 3 passes, nth 1 fires on pass 4.
  armed().push_back(Armed{name, passes()[name] + nth, std::move(action)});
}

void disarm_preempts() {
  armed().clear();
  passes().clear();
}

unsigned preempt_passes(const std::string& name) {
  auto it = passes().find(name);
  return it == passes().end() ? 0u : it->second;
}

void preempt_point(const char* name) {
  const unsigned n = ++passes()[name];
  auto& v = armed();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].name == name && v[i].nth == n) {
      // Taken out of the list first, as the action may itself arm or pass points.
      auto action = std::move(v[i].action);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      action();
      return;
    }
  }
}

}  // namespace fw::host
