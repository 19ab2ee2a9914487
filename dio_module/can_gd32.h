#pragma once
// The CAN binding of the stack on the GD32F405's CAN controllers: bit timing, receive filters
// by function code and interrupts of a channel's controller, the receive dispatch by the
// number of the filter that accepted a frame, the transmit completion per mailbox, and the
// register-level send, read and filter re-targeting the stack calls (canopen/co_msg.h).
// The I/O module's channel is CAN1 (receive PB5, transmit PB6; pins and interrupt lines are
// the start-up's).
#include <cstdint>

#include "canopen/co_msg.h"
#include "canopen/co_odvars.h"

// Bit-rate tables, index = bit-rate code - 1 (CAN clock 50 MHz; register field values, the
// prescaler is co_BRP + 1; a bit is 1 + (TSEG1 + 1) + (TSEG2 + 1) quanta).
extern const uint16_t co_SJW[6];
extern const uint16_t co_TSEG1[6];
extern const uint16_t co_TSEG2[6];
extern const uint16_t co_BRP[6];
inline constexpr uint16_t CO_BITRATE_DEFAULT_CODE = 3;

// Filters of a channel: 7 banks in 16-bit mask mode on receive FIFO 0, two filters each; the
// filter number 2 x bank + half (relative to the channel's first bank) is the receive object.
inline constexpr uint16_t CO_CAN_BANKS_PER_CHANNEL = 14;
inline constexpr uint16_t CO_CAN1_FIRST_BANK = 14;
inline constexpr uint16_t CO_CAN_USED_BANKS = 7;
inline constexpr uint16_t CO_FILTER_MASK_EXACT = 0xFFE8;      // whole identifier, standard frames
inline constexpr uint16_t CO_FILTER_MASK_FUNCTION = 0xF008;   // identifier bits 10-7, standard frames
inline constexpr uint16_t CO_FILTER_MASK_ANY_KIND = 0xFFE0;   // whole identifier, either frame kind
constexpr uint16_t co_filterWord(uint32_t id) { return static_cast<uint16_t>((id & 0x7FFu) << 5); }

// Diagnostic counters (only incremented or written).
extern uint16_t co_tempISRcntr;      // every CAN interrupt
extern uint16_t ISRCntrRSDOreq;      // SDO requests received
extern uint16_t ISRCntrRHrbt;        // heartbeats received
extern uint16_t ISRCntrRBT;          // block-transfer frames received
extern uint16_t ISRCntrTHrbt;        // heartbeats sent
extern uint16_t ISRCntrElse;         // other frames completed on mailbox 2
extern uint16_t unprocessedStatus;   // last filter number without a handler
extern uint16_t ISRCntrTxUnsuccessful;  // mailbox completions without success, acknowledged

// The channel's receive and transmit interrupt work.
void co_CAN_ISR_RX_calc(TCo_OdVars* ppc);
void co_CAN_ISR_TX_calc(TCo_OdVars* ppc);

void CAN0_RX0_IRQHandler();
void CAN0_TX_IRQHandler();
void CAN1_RX0_IRQHandler();
void CAN1_TX_IRQHandler();

// Resets one filter bank (0-27) to the library's default filter parameters (disabled).
void CANMessageClear(uint16_t bank);
// Rewrites one filter (half 0 low, 1 high) of a 16-bit bank and enables the bank.
void CAN_16bit_filter_mask_reinit(uint16_t bank, uint16_t half, uint16_t id_word, uint16_t mask_word);
uint32_t CANgetTxStatus(uintptr_t controller);
// Standard identifier in a transmit mailbox.
uint32_t CANgetTxId(uintptr_t controller, uint32_t mailbox);
// Clears the mailbox's finished flags.
void CANacknowledgeTx(uintptr_t controller, uint32_t mailbox);
