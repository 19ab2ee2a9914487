// The stack's side of the dictionary port of the shared services (common/od_port.h): the
// data logger and its trigger resolve their variables and request block uploads through it.
#include "canopen/co_odvars.h"
#include "common/od_port.h"
#include "platform/core/fw_irq.h"

namespace fw::od_port {

uint16_t get_object_info(TCo_OdVars* ppc, uint32_t ind_subind, TObjectInfo* info) {
  if (ppc == nullptr) return 0;
  return co_getObjectInfo(ppc, ind_subind, info);
}

void request_block_transfer(TCo_OdVars* ppc, uint16_t command) {
  if (ppc == nullptr) return;
  fw::IrqGuard guard;  // the 1 ms block-transfer interface also writes the word
  if (ppc->co_blockTransferCommand == 0) ppc->co_blockTransferCommand = command;
}

}  // namespace fw::od_port
