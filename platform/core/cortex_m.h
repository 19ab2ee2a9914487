/*
 * Gives firmware code one set of core functions with two bodies, chosen by FW_TARGET. The target
 * branch lays structs over the interrupt controller and system control block and reaches them
 * through two accessors; the host branch declares functions that are defined elsewhere, with
 * barriers as empty inlines. Interrupt numbers from 0 up select a bit by word (irq >> 5) and
 * position (irq & 31). Negative numbers mean core exceptions and are handled by the priority
 * functions alone.
 */
#pragma once
// Our stand-in for the Cortex-M core functions the firmware calls (interrupt controller,
// PRIMASK, barriers, system reset). On the target they touch the core registers; on the host
// they drive the interrupt-controller model of platform/host/nvic_model.h.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace fw {
using Vector = void (*)();
}

#ifndef FW_NVIC_PRIO_BITS
// With 4 bits, priorities run from 0 (most urgent) to 15 and sit in the top half of each priority
// byte.
#define FW_NVIC_PRIO_BITS 4
#endif

#if FW_TARGET

namespace fw::cm4 {
struct NvicBlock {
  Reg32 ISER[8];
  // Each gap pads 8 registers to a stride of 0x80 bytes, so ICER lands at 0x80 and ISPR at 0x100.
  uint32_t reserved0[24];
  Reg32 ICER[8];
  uint32_t reserved1[24];
  Reg32 ISPR[8];
  uint32_t reserved2[24];
  Reg32 ICPR[8];
  uint32_t reserved3[24];
  Reg32 IABR[8];
  uint32_t reserved4[56];
  Reg8 IP[240];
};
static_assert(__builtin_offsetof(NvicBlock, IP) == 0x300);

struct ScbBlock {
  Reg32 CPUID;
  Reg32 ICSR;
  Reg32 VTOR;
  Reg32 AIRCR;
  Reg32 SCR;
  Reg32 CCR;
  Reg8 SHP[12];
  Reg32 SHCSR;
  Reg32 CFSR;
  Reg32 HFSR;
  Reg32 DFSR;
  Reg32 MMFAR;
  Reg32 BFAR;
  Reg32 AFSR;
  uint32_t reserved[18];
  Reg32 CPACR;
};
static_assert(__builtin_offsetof(ScbBlock, CPACR) == 0x88);

inline NvicBlock* nvic() { return reinterpret_cast<NvicBlock*>(0xE000E100u); }
inline ScbBlock* scb() { return reinterpret_cast<ScbBlock*>(0xE000ED00u); }
}  // namespace fw::cm4

inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }
inline uint32_t __get_PRIMASK() {
  uint32_t r;
  __asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
inline void __set_PRIMASK(uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }
inline uint32_t __get_FAULTMASK() {
  uint32_t r;
  __asm volatile("mrs %0, faultmask" : "=r"(r));
  return r;
}
inline void __set_FAULTMASK(uint32_t v) { __asm volatile("msr faultmask, %0" ::"r"(v) : "memory"); }
inline void __DSB() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void __ISB() { __asm volatile("isb 0xF" ::: "memory"); }
inline void __DMB() { __asm volatile("dmb 0xF" ::: "memory"); }
inline void __NOP() { __asm volatile("nop"); }
inline void __WFI() { __asm volatile("wfi"); }

inline void NVIC_EnableIRQ(int32_t irq) { fw::cm4::nvic()->ISER[irq >> 5] = 1u << (irq & 31); }
inline void NVIC_DisableIRQ(int32_t irq) {
  // A plain write is needed: zero bits have no effect here, while reads return all enabled
  // interrupts, so an OR would disable every one of them.
  fw::cm4::nvic()->ICER[irq >> 5] = 1u << (irq & 31);
  // The barriers make the disable take effect before the caller's next instruction, so the handler
  // cannot start after this returns.
  __DSB();
  __ISB();
}
inline void NVIC_SetPendingIRQ(int32_t irq) { fw::cm4::nvic()->ISPR[irq >> 5] = 1u << (irq & 31); }
inline void NVIC_ClearPendingIRQ(int32_t irq) { fw::cm4::nvic()->ICPR[irq >> 5] = 1u << (irq & 31); }
inline uint32_t NVIC_GetPendingIRQ(int32_t irq) {
  return (fw::cm4::nvic()->ISPR[irq >> 5] >> (irq & 31)) & 1u;
}
inline void NVIC_SetPriority(int32_t irq, uint32_t prio) {
  // Priority 5 becomes 0x50. A value of 16 would be cut to 0, the most urgent level, so callers
  // must stay within 0 to 15.
  const uint8_t v = static_cast<uint8_t>((prio << (8 - FW_NVIC_PRIO_BITS)) & 0xFFu);
  if (irq >= 0) {
    fw::cm4::nvic()->IP[irq] = v;
  } else {
    // Exception -1 (SysTick) gives 15 - 4, so SHP[11]; -12 is the lowest number that has a byte
    // here.
    fw::cm4::scb()->SHP[(static_cast<uint32_t>(irq) & 0xFu) - 4u] = v;
  }
}
inline uint32_t NVIC_GetPriority(int32_t irq) {
  const uint8_t v = irq >= 0 ? fw::cm4::nvic()->IP[irq].read()
                             : fw::cm4::scb()->SHP[(static_cast<uint32_t>(irq) & 0xFu) - 4u].read();
  return static_cast<uint32_t>(v) >> (8 - FW_NVIC_PRIO_BITS);
}
inline void NVIC_SetPriorityGrouping(uint32_t group) {
  // The core ignores writes to AIRCR unless the upper half is 0x05FA.
  fw::cm4::scb()->AIRCR = (0x05FAu << 16) | ((group & 7u) << 8);
}
[[noreturn]] inline void NVIC_SystemReset() {
  __DSB();
  // Keeps only the priority grouping from the old value, because the upper half reads back
  // differently from the key that must be written. Bit 2 requests the reset.
  fw::cm4::scb()->AIRCR = (0x05FAu << 16) | (fw::cm4::scb()->AIRCR.read() & (7u << 8)) | (1u << 2);
  __DSB();
  // The reset arrives some time after the request, so the core waits here and never returns to the
  // caller.
  for (;;) {
    __NOP();
  }
}
namespace fw {
inline void set_vector_table(const Vector* table) {
  cm4::scb()->VTOR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
  __DSB();
}
inline void enable_fpu() {
  // Grants full access to coprocessors 10 and 11, the FPU. The barriers below must complete before
  // the first floating-point instruction, which would otherwise fault.
  cm4::scb()->CPACR |= (0xFu << 20);
  __DSB();
  __ISB();
}
}  // namespace fw

#else  // host: the interrupt-controller model

void __disable_irq();
void __enable_irq();
uint32_t __get_PRIMASK();
void __set_PRIMASK(uint32_t v);
uint32_t __get_FAULTMASK();
void __set_FAULTMASK(uint32_t v);
inline void __DSB() {}
inline void __ISB() {}
inline void __DMB() {}
inline void __NOP() {}
void __WFI();
void NVIC_EnableIRQ(int32_t irq);
void NVIC_DisableIRQ(int32_t irq);
void NVIC_SetPendingIRQ(int32_t irq);
void NVIC_ClearPendingIRQ(int32_t irq);
uint32_t NVIC_GetPendingIRQ(int32_t irq);
void NVIC_SetPriority(int32_t irq, uint32_t prio);
uint32_t NVIC_GetPriority(int32_t irq);
void NVIC_SetPriorityGrouping(uint32_t group);
// On the host a software reset ends the running boot of the image (see machine.h); in a plain
// unit test, where no boot is running, it is recorded and returns.
void NVIC_SystemReset();
namespace fw {
void set_vector_table(const Vector* table);
inline void enable_fpu() {}
}  // namespace fw

#endif
