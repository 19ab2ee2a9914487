#pragma once
// Entry points of the protocol parts that the channel's periodic work, its start and the
// interface-mode dispatch call: heartbeat and NMT, SDO, PDO, storage and block transfer.
// co_hooks.cpp names every part, so an image without one of them fails to link; every entry
// is called as it stands, never skipped. The chip bindings call the handlers directly; the
// stack's own tests put recorders in the table to see the order of the calls.
#include <cstdint>

struct SCo_OdVars;
using TCo_OdVars = SCo_OdVars;

struct SCo_Hooks {
  // 1 ms work (co_1ms_calc), in its order.
  void (*produceHeartbeat)(TCo_OdVars* ppc);          // co_produceHeartbeat
  void (*checkForCHBT)(TCo_OdVars* ppc);              // co_checkForCHBT
  void (*ODexpositor_for_ISR)(TCo_OdVars* ppc);       // co_ODexpositor_for_ISR
  void (*sendSDOrequest)(TCo_OdVars* ppc);            // co_sendSDOrequest
  void (*PDOSchedule)(TCo_OdVars* ppc);               // TPDO counters, timers, one TPDO
  void (*SMBlockTransfer)(TCo_OdVars* ppc);           // SMBlockTransfer
  // Background work (co_Background).
  void (*ODexpositor_for_background)(TCo_OdVars* ppc);  // co_ODexpositor_for_background
  void (*SDOrequestRead)(TCo_OdVars* ppc);              // co_SDOrequestRead
  void (*SDOrequestWrite)(TCo_OdVars* ppc);             // co_SDOrequestWrite
  // Start and re-initialisation.
  void (*paramInstauration)(TCo_OdVars* ppc, uint16_t t, uint16_t r);  // restore one block
  void (*PDOInit)(TCo_OdVars* ppc);                                    // co_PDOInit
  // Interface-mode dispatch (chip bindings call the handlers directly).
  void (*PDOWasReceived)(TCo_OdVars* ppc, uint16_t rxObj, uint16_t rpdo);  // co_PDOWasReceived
  void (*SDOAnswerWasRecieved)(TCo_OdVars* ppc);                           // SDO client answer
  void (*receiveSDOrequest)(TCo_OdVars* ppc);                              // SDO server
  void (*heartbeatWasReceived)(TCo_OdVars* ppc);                           // co_heartbeatWasReceived
  void (*heartbeatWasSent)(TCo_OdVars* ppc);                               // co_heartbeatWasSent
  void (*toOperational)(TCo_OdVars* ppc);                                  // co_toOperational
  void (*BlockTransferRxISR)(TCo_OdVars* ppc);
  void (*BlockTransferTxISR)(TCo_OdVars* ppc);
};
using TCo_Hooks = SCo_Hooks;

extern TCo_Hooks co_hooks;
