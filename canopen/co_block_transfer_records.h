/*
 * Holds the state that the 1 ms work and the CAN interrupts share while a block is moved. One
 * record serves one direction at a time: state selects it, rx_status or tx_status carries the
 * outcome, and both directions use blockCRC. The queues are called through their function
 * pointers, so a record must start from the default macros.
 */
#pragma once
// Block-transfer records, as the channel record carries them: the transfer state and its two
// 8-frame queues. The state machine and the queue operations belong to the block-transfer
// module; this header fixes the records and their initial values.
#include <cstdint>

#include "canopen/co_msg.h"

inline constexpr uint16_t BT_FIFO_SIZE = 8;
inline constexpr uint16_t BT_FIFO_SUCCESSFUL = 0;
inline constexpr uint16_t BT_FIFO_EMPTY = 1;
inline constexpr uint16_t BT_FIFO_FULL = 2;
inline constexpr uint16_t BT_FIFO_BUSY = 3;

inline constexpr uint16_t CANBT_STATE_FREE = 0;
inline constexpr uint16_t CANBT_STATE_RX = 1;
inline constexpr uint16_t CANBT_STATE_TX = 2;

inline constexpr uint16_t CANBT_STATUS_IDLE = 0;
inline constexpr uint16_t CANBT_STATUS_BUSY = 1;
inline constexpr uint16_t CANBT_STATUS_SUCCESSFUL = 2;
// Also reported by the sending side when the controller refuses a frame.
inline constexpr uint16_t CANBT_STATUS_TIMEOUT = 3;
inline constexpr uint16_t CANBT_STATUS_CRC_ERR = 4;
inline constexpr uint16_t CANBT_STATUS_ANY_ERR = 5;

// Both indices are equal when the ring is empty and when it is full, for example after eight
// writes from empty; number_of_msgs tells the two apart.
struct S_BT_FIFO {
  uint16_t busy_flag;
  uint16_t size;  // BT_FIFO_SIZE
  uint16_t number_of_msgs;
  uint16_t read_ptr;
  uint16_t write_ptr;
  TMBOX_data msg_array[BT_FIFO_SIZE];
  uint16_t (*read)(S_BT_FIFO* fifo, TMBOX_data* msg);
  uint16_t (*write)(S_BT_FIFO* fifo, const TMBOX_data* msg);
  uint16_t (*clear)(S_BT_FIFO* fifo);
};
using T_BT_FIFO = S_BT_FIFO;

struct SBlockTransfer {
  uint16_t state;
  uint16_t state_shadow;
  // A value different from state makes the next BT_SM call an entry; 0xFF matches no state.
  uint16_t state_prev;
  uint16_t E;
  uint32_t state_time;
  // Word count minus one, so 256 words are held as 255. Armed from the capacity, then replaced by
  // the received length word.
  uint16_t RX_block_size;
  uint16_t TX_block_size;
  uint16_t firstTXmsg;
  uint16_t* RX_dest_ptr;
  const uint16_t* TX_source_ptr;
  int16_t RX_index;
  // -1 stands for the length word, 0 to N-1 for data and N for the CRC.
  int16_t TX_index;
  T_BT_FIFO RXmsgFIFO;
  T_BT_FIFO TXmsgFIFO;
  uint16_t blockCRC;
  uint16_t rx_status;
  uint16_t tx_status;
  // Limits the gap between frames, not the whole block, because state_time restarts with frame
  // progress.
  uint32_t timeout;  // ms
};
using TBlockTransfer = SBlockTransfer;

// The queue operations, defined by the block-transfer module (co_block_transfer.cpp).
uint16_t BT_FIFO_Read(T_BT_FIFO* p, TMBOX_data* msg);
uint16_t BT_FIFO_Write(T_BT_FIFO* p, const TMBOX_data* msg);
uint16_t BT_FIFO_Clear(T_BT_FIFO* p);

#define T_BT_FIFO_DEFAULTS                                                                     \
  {.busy_flag = 0, .size = BT_FIFO_SIZE, .number_of_msgs = 0, .read_ptr = 0, .write_ptr = 0, \
   .msg_array = {}, .read = BT_FIFO_Read, .write = BT_FIFO_Write, .clear = BT_FIFO_Clear}

#define TBLOCK_TRANSFER_DEFAULTS                                                             \
  {.state = 0, .state_shadow = 0, .state_prev = 0xFF, .E = 1, .state_time = 0,              \
   .RX_block_size = 0, .TX_block_size = 0, .firstTXmsg = 0, .RX_dest_ptr = nullptr,          \
   .TX_source_ptr = nullptr, .RX_index = 0, .TX_index = 0, .RXmsgFIFO = T_BT_FIFO_DEFAULTS, \
   .TXmsgFIFO = T_BT_FIFO_DEFAULTS, .blockCRC = 0, .rx_status = 0, .tx_status = 0, .timeout = 500}
