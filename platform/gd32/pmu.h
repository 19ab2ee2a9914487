#pragma once
// Power management unit of the GD32F405: only the backup-domain write enable.
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {
struct PmuRegs {
  fw::Reg32 CTL;  // 0x00
  fw::Reg32 CS;   // 0x04
};
inline PmuRegs& pmu_regs() { return *fw::block_at<PmuRegs>(kPMU); }
using PMU_CTL_BKPWEN = fw::Field<8, 1>;  // writes to the backup domain allowed
}  // namespace gd32

void pmu_backup_write_enable();
void pmu_backup_write_disable();
