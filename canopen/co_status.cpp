// The channel's status word 0x2017.
#include "canopen/co_status.h"

#include "platform/core/fw_irq.h"

// Merges storage, restore and short-frame results into one status word, masking interrupts so that
// no writer undoes another's field.
void co_statusSet(TCo_OdVars* ppc, uint32_t mask, uint32_t value) {
  fw::IrqGuard masked;
  ppc->co_deviceErrorState = (ppc->co_deviceErrorState & ~mask) | (value & mask);
}

void co_statusStorage(TCo_OdVars* ppc) {
  // Bit r - 1 lands on bit 15 + r: range 3 (0x4) shows as 0x00040000.
  co_statusSet(ppc, CO_STATUS_STORAGE_MASK | CO_STATUS_RESTORE_MASK,
               ppc->co_storageStatus | (static_cast<uint32_t>(ppc->ParamRestorationError) << CO_STATUS_RESTORE_SHIFT));
}

void co_countShortFrame(TCo_OdVars* ppc) {
  fw::IrqGuard masked;
  if (ppc->co_shortFrames != 0xFFFFu) ++ppc->co_shortFrames;
  // Unclamped, 300 frames (0x12C) would lose the top bit in the shift and show as 0x2C.
  const uint32_t shown = ppc->co_shortFrames > 0xFFu ? 0xFFu : ppc->co_shortFrames;
  ppc->co_deviceErrorState = (ppc->co_deviceErrorState & ~CO_STATUS_SHORT_MASK) | (shown << CO_STATUS_SHORT_SHIFT);
}
