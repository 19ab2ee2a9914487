#pragma once
// Two-channel CAN adapter: binds the CANopen stack to the two nodes of the K1921 CAN module.
// Channel 1 is node 0 (record co1_vars, objects 0-31, list 1, interrupt line 1 = IRQ 117),
// channel 2 is node 1 (co2_vars, objects 128-159, list 2, line 2 = IRQ 118). This is the only
// place of the stack's binding that knows a register of the module.
#include <cstdint>

#include "canopen/co_msg.h"
#include "canopen/co_od.h"
#include "canopen/co_odvars.h"

// The dictionary link tables of the two channels (written by the dictionary generator per
// image). Both channels' storage areas are equal, so a save through either channel overwrites
// the other's blocks and at start-up both restore the same values.
extern const void* const CO1_LINKS[COOD_LINKS__SIZE];
extern const void* const CO2_LINKS[COOD_LINKS__SIZE];

// Bit timing at a 100 MHz CAN clock, indexed by bit-rate code - 1 (10 quanta, sample at 80 %).
extern const TCANSpeedTableOptions canSpeedTable;

// Start of one channel; the network module has filled settings and CAN_REGS and set the
// product code and revision.
void co1_Init(TCo_OdVars* ppc);
void co2_Init(TCo_OdVars* ppc);
// co_CANInit (declared with the message layer) then the stack's PDO initialisation; returns
// co_CANInit's result: nonzero when the channel came up, 0 when it must be tried again.
uint16_t co_ReInit(TCo_OdVars* ppc);
// Background pass of one channel: storage commands, then a requested re-initialisation.
void co_background_calc(TCo_OdVars* ppc);

// One message object of the channel (MO_Number relative to the channel's first object). ide 1
// takes ID as the raw 29-bit field, 0 as a standard identifier.
void co_CAN_TX_MailboxInit(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, uint16_t ide, uint16_t dlc,
                           uint16_t TX_ISR_Ena);
void co_CAN_RX_MailboxInit(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, uint16_t ide,
                           uint32_t AcceptanceMask, uint16_t mide, uint16_t dlc, uint16_t RX_ISR_Ena);

// Dispatch of one served object to the stack; CO_CAN_NO_OBJECT when nothing was pending.
inline constexpr uint16_t CO_CAN_NO_OBJECT = 0xFFFF;
void co_CAN_ISRcalc(TCo_OdVars* ppc, uint16_t MO_Number);
void CAN1_IRQHandler();
void CAN2_IRQHandler();

// Set-up hooks of the channels' hardware members; the pins are set up by the board start-up.
void co_CAN1GpioInit(TCo_OdVars* ppc);
void co_CAN2GpioInit(TCo_OdVars* ppc);
void co_CAN1INTDisable(TCo_OdVars* ppc);
void co_CAN2INTDisable(TCo_OdVars* ppc);
void co_CAN1INTEnable(TCo_OdVars* ppc);
void co_CAN2INTEnable(TCo_OdVars* ppc);

// Message-object masks of the plan.
inline constexpr uint32_t CO_CAN_MASK_EXACT = 0x1FFFFFFFu;          // all identifier bits
inline constexpr uint32_t CO_CAN_MASK_FUNCTION_CODE = 0x1E03FFFFu;  // the 4 function-code bits
inline constexpr uint32_t CO_CAN_MASK_STD_ANY_FORMAT = 0x1FFC0000u; // the 11 standard bits

// Why the last co_CANInit of a channel stopped, per channel (index 0 channel 1). The module
// enable and the list panel are polled at most CO_CAN_WAIT_POLLS times.
inline constexpr uint16_t CO_CAN_INIT_OK = 0;
inline constexpr uint16_t CO_CAN_INIT_ENABLE_TIMEOUT = 1;  // CLC.DISS never cleared
inline constexpr uint16_t CO_CAN_INIT_PANEL_TIMEOUT = 2;   // PANCTR stayed busy
inline constexpr uint32_t CO_CAN_WAIT_POLLS = 100000;
extern uint16_t co_CANInitError[2];

// Interrupt statistics (shared by both channels).
extern uint16_t CANISRCntr;      // every dispatch of an object
extern uint16_t UnprocessedISR;  // object numbers outside the channel's range
extern uint16_t ISRCntrElse;     // served objects without a case
extern uint16_t ISRCntrTPDO1, ISRCntrTPDO2, ISRCntrTPDO3, ISRCntrTPDO4, ISRCntrTPDO5, ISRCntrTPDO6,
    ISRCntrTPDO7, ISRCntrTPDO8;
extern uint16_t ISRCntrTHrbt, ISRCntrRHrbt, ISRCntrRSDOreq;
extern uint16_t ISRCntrRPDO1, ISRCntrRPDO2, ISRCntrRPDO3, ISRCntrRPDO4, ISRCntrRPDO5, ISRCntrRPDO6,
    ISRCntrRPDO7, ISRCntrRPDO8;
extern uint16_t ISRCntrRBT;
