#pragma once
// Words that a higher-priority context writes (the tool's SDO writes in the CAN interrupt, the
// line-voltage interrupt) while a lower one takes or updates them. A read followed by a clear
// or a write-back would erase what arrived in between, so both happen in one masked step.
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

// Reads the word and clears it; `point` names the instant between the two for host tests.
template <typename W>
W cb_take(W& word, [[maybe_unused]] const char* point) {
  fw::IrqGuard guard;
  const W v = word;
  FW_PREEMPT_POINT(point);
  word = 0;
  return v;
}

// Sets the bits of `mask` to those of `value` and leaves every other bit as it is now.
template <typename W>
void cb_update(W& word, W mask, W value, [[maybe_unused]] const char* point) {
  fw::IrqGuard guard;
  const W v = word;
  FW_PREEMPT_POINT(point);
  word = static_cast<W>((v & static_cast<W>(~mask)) | (value & mask));
}
