#pragma once
// "Preempt here": a test arms a named FW_PREEMPT_POINT so that an interrupt arrives exactly
// there, the nth time the firmware passes it. The interrupt is made pending at that instant,
// so it runs at once unless the firmware has masked interrupts (then it runs at the unmask,
// which is what a masked section must guarantee).
#include <functional>
#include <string>

namespace fw::host {

void arm_preempt(const std::string& name, int irq, unsigned nth = 1);
// The same with any action in place of an interrupt (runs in the firmware's context).
void arm_preempt_action(const std::string& name, std::function<void()> action, unsigned nth = 1);
void disarm_preempts();
unsigned preempt_passes(const std::string& name);

}  // namespace fw::host
