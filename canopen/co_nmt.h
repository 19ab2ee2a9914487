#pragma once
// Node state, NMT commands, heartbeat production and supervision of one channel.
//
// The node goes to operational by itself at a heartbeat event (its own heartbeat sent or another
// node's received) once every supervised node has been heard, while automatic start is on. A
// supervised node silent for a whole window stops an operational node (code 8130); automatic
// recovery brings it back over two events (4 -> 127 -> 5). No boot-up frame, emergency frame or
// NMT command is ever sent.
//
// Node sets (four 32-bit words each): node n is bit (n mod 32) of word n / 32, nodes 1..127.
#include <cstdint>

#include "canopen/co_odvars.h"

// Kinds of co_flagSet.
inline constexpr uint16_t CO_HEART_NORM = 0;  // heartbeat accepted
inline constexpr uint16_t CO_HEART_GLOB = 1;  // node present

// Error codes of co_emergencyErrorCode.
inline constexpr uint16_t CO_EEC_HEARTBEAT_LOST = 8130;   // 0x1FC2
inline constexpr uint16_t CO_EEC_RESTORE_FAILED = 6300;   // 0x189C

// NMT commands (frame 0x000: byte 0 command, byte 1 node ID, 0 = all nodes).
inline constexpr uint8_t CO_NMT_START = 0x01;
inline constexpr uint8_t CO_NMT_STOP = 0x02;
inline constexpr uint8_t CO_NMT_PREOPERATIONAL = 0x80;
inline constexpr uint8_t CO_NMT_RESET_NODE = 0x81;
inline constexpr uint8_t CO_NMT_RESET_COMMUNICATION = 0x82;

// 1 ms work: heartbeat production (step 1 of co_1ms_calc) and the supervision window (step 2).
void co_produceHeartbeat(TCo_OdVars* ppc);
void co_checkForCHBT(TCo_OdVars* ppc);
// Sends the heartbeat (0x700 + node ID, 1 byte: the node state).
void co_sendHEARTBEAT(TCo_OdVars* ppc);
// Transmit completion of the own heartbeat, and reception of any heartbeat; the binding calls
// co_toOperational right after each.
void co_heartbeatWasSent(TCo_OdVars* ppc);
void co_heartbeatWasReceived(TCo_OdVars* ppc);
void co_toOperational(TCo_OdVars* ppc);
// Marks a node (1..127) present (CO_HEART_GLOB) or its heartbeat accepted (CO_HEART_NORM).
void co_flagSet(TCo_OdVars* ppc, uint16_t node, uint16_t kind);
// NMT command from the receive dispatch.
void co_receiveNMT(TCo_OdVars* ppc);

// Whether an own node in state `own` accepts a heartbeat that reports state `sender`.
constexpr bool co_heartbeatAccepted(uint16_t own, uint16_t sender) {
  switch (own) {
    case OPERATIONAL:
      return sender == OPERATIONAL;
    case PREOPERATIONAL:
      return sender != STOPPED;
    case STOPPED:
      return true;
    default:
      return false;
  }
}
