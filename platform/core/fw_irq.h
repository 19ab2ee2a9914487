#pragma once
// The one interrupt-masking primitive of the firmware. irq_save masks interrupts and returns
// the previous mask state; irq_restore puts that state back, so nested use is safe: an inner
// pair never unmasks what an outer pair masked.
#include <cstdint>

namespace fw {

using IrqState = uint32_t;

#if FW_TARGET
inline IrqState irq_save() {
  IrqState prev;
  __asm volatile("mrs %0, primask\n cpsid i" : "=r"(prev)::"memory");
  return prev;
}
inline void irq_restore(IrqState prev) { __asm volatile("msr primask, %0" ::"r"(prev) : "memory"); }
#else
IrqState irq_save();
void irq_restore(IrqState prev);
#endif

// Scoped form: masks for the lifetime of the object.
class IrqGuard {
 public:
  IrqGuard() : prev_(irq_save()) {}
  ~IrqGuard() { irq_restore(prev_); }
  IrqGuard(const IrqGuard&) = delete;
  IrqGuard& operator=(const IrqGuard&) = delete;

 private:
  IrqState prev_;
};

}  // namespace fw
