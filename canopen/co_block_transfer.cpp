#include "canopen/co_block_transfer.h"

#include <cstring>

#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

const uint16_t MagicNumber = 0xA001;

// ---- frame queue ----------------------------------------------------------------------
// The producer and the consumer of a queue run in different interrupts, so the index and
// count updates are masked; busy_flag still marks the operation for clear.

uint16_t BT_FIFO_Read(T_BT_FIFO* p, TMBOX_data* msg) {
  fw::IrqGuard guard;
  if (p->number_of_msgs == 0) return BT_FIFO_EMPTY;
  p->busy_flag = 1;
  *msg = p->msg_array[p->read_ptr];
  p->read_ptr = static_cast<uint16_t>(p->read_ptr + 1 >= p->size ? 0 : p->read_ptr + 1);
  p->number_of_msgs = static_cast<uint16_t>(p->number_of_msgs - 1);
  p->busy_flag = 0;
  return BT_FIFO_SUCCESSFUL;
}

uint16_t BT_FIFO_Write(T_BT_FIFO* p, const TMBOX_data* msg) {
  fw::IrqGuard guard;
  if (p->number_of_msgs >= p->size) return BT_FIFO_FULL;
  p->busy_flag = 1;
  p->msg_array[p->write_ptr] = *msg;
  p->write_ptr = static_cast<uint16_t>(p->write_ptr + 1 >= p->size ? 0 : p->write_ptr + 1);
  p->number_of_msgs = static_cast<uint16_t>(p->number_of_msgs + 1);
  p->busy_flag = 0;
  return BT_FIFO_SUCCESSFUL;
}

uint16_t BT_FIFO_Clear(T_BT_FIFO* p) {
  fw::IrqGuard guard;
  if (p->busy_flag) return BT_FIFO_BUSY;
  p->read_ptr = 0;
  p->write_ptr = 0;
  p->number_of_msgs = 0;
  return BT_FIFO_SUCCESSFUL;
}

// ---- CRC --------------------------------------------------------------------------------

uint16_t CRC16calc(uint16_t crc, uint16_t word) {
  crc = static_cast<uint16_t>(crc ^ word);
  for (int i = 0; i < 16; ++i) {
    const bool out = (crc & 1u) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (out) crc = static_cast<uint16_t>(crc ^ MagicNumber);
  }
  return crc;
}

namespace {

void put_word(uint8_t* frame, unsigned k, uint16_t w) {
  frame[2 * k] = static_cast<uint8_t>(w & 0xFFu);
  frame[2 * k + 1] = static_cast<uint8_t>(w >> 8);
}

uint16_t get_word(const uint8_t* frame, unsigned k) {
  return static_cast<uint16_t>(frame[2 * k] | (frame[2 * k + 1] << 8));
}

// Words of the source and destination are reached bytewise: the buffers behind them are
// often arrays of 32-bit samples.
uint16_t load_word(const uint16_t* base, int16_t i) {
  uint16_t w;
  std::memcpy(&w, base + i, sizeof w);
  return w;
}

void store_word(uint16_t* base, int16_t i, uint16_t w) { std::memcpy(base + i, &w, sizeof w); }

bool tx_active(const TBlockTransfer& bt) {
  return bt.state == CANBT_STATE_TX && bt.tx_status == CANBT_STATUS_BUSY;
}

// Every word of the stream (length word, data, CRC) has been produced.
bool tx_stream_done(const TBlockTransfer& bt) {
  return bt.TX_index > static_cast<int16_t>(bt.TX_block_size + 1);
}

void sm_tx(TBlockTransfer& bt, const BlockTransferLink& link) {
  if (bt.E) {
    bt.rx_status = CANBT_STATUS_IDLE;
    bt.tx_status = CANBT_STATUS_BUSY;
    if (bt.TXmsgFIFO.clear(&bt.TXmsgFIFO) == BT_FIFO_BUSY) {
      bt.state_prev = 0xFF;  // enter afresh next millisecond
      return;
    }
    bt.TX_index = -1;
    bt.blockCRC = 0xFFFF;
  }
  if (bt.state_time > bt.timeout) {
    fw::IrqGuard guard;
    if (tx_active(bt)) {
      bt.state = CANBT_STATE_FREE;
      bt.tx_status = CANBT_STATUS_TIMEOUT;
    }
    return;
  }
  // At most one queue's worth of frames per millisecond, however fast the bus drains it.
  for (uint16_t produced = 0;;) {
    // Producing a frame and queueing it is one step for the transmit-complete interrupt,
    // which judges completion by the stream position and the queue together.
    fw::IrqGuard guard;
    if (!tx_active(bt)) return;
    if (!tx_stream_done(bt) && bt.TXmsgFIFO.number_of_msgs < bt.TXmsgFIFO.size) {
      TMBOX_data frame;
      for (unsigned k = 0; k < 4; ++k) put_word(frame.bytes, k, BT_TxStep(bt));
      FW_PREEMPT_POINT("bt_tx_produced");
      bt.TXmsgFIFO.write(&bt.TXmsgFIFO, &frame);
      ++produced;
    }
    if (bt.firstTXmsg) {
      // Nothing with the controller: hand it the oldest queued frame.
      TMBOX_data frame;
      if (bt.TXmsgFIFO.read(&bt.TXmsgFIFO, &frame) != BT_FIFO_SUCCESSFUL) return;
      bt.firstTXmsg = 0;
      if (link.send(link.ctx, frame.bytes) != 0) {
        // The frame is gone; the block can no longer arrive whole.
        bt.state = CANBT_STATE_FREE;
        bt.tx_status = CANBT_STATUS_TIMEOUT;
        return;
      }
    }
    if (tx_stream_done(bt) || produced >= bt.TXmsgFIFO.size ||
        bt.TXmsgFIFO.number_of_msgs >= bt.TXmsgFIFO.size)
      return;
  }
}

void sm_rx(TBlockTransfer& bt) {
  if (bt.E) {
    bt.rx_status = CANBT_STATUS_BUSY;
    bt.tx_status = CANBT_STATUS_IDLE;
    if (bt.RXmsgFIFO.clear(&bt.RXmsgFIFO) == BT_FIFO_BUSY) {
      bt.state_prev = 0xFF;
      return;
    }
    bt.RX_index = -1;
    bt.blockCRC = 0xFFFF;
  }
  if (bt.state_time > bt.timeout) {
    bt.state = CANBT_STATE_FREE;
    bt.rx_status = CANBT_STATUS_TIMEOUT;
    return;
  }
  TMBOX_data frame;
  while (bt.state == CANBT_STATE_RX && bt.rx_status == CANBT_STATUS_BUSY &&
         bt.RXmsgFIFO.read(&bt.RXmsgFIFO, &frame) == BT_FIFO_SUCCESSFUL) {
    bt.state_time = 0;
    unsigned k = 0;
    if (bt.RX_index == -1) {
      const uint16_t len = static_cast<uint16_t>(get_word(frame.bytes, 0) & 0xFFu);
      if (len > bt.RX_block_size) {
        bt.state = CANBT_STATE_FREE;
        bt.rx_status = CANBT_STATUS_ANY_ERR;
        return;
      }
      bt.RX_block_size = len;
      bt.RX_index = 0;
      k = 1;
    }
    for (; k < 4 && bt.rx_status == CANBT_STATUS_BUSY; ++k) BT_RxStep(bt, get_word(frame.bytes, k));
  }
}

}  // namespace

// ---- the transfer ------------------------------------------------------------------------

void BT_InitTX(TBlockTransfer& bt, uint16_t N, const uint16_t* source) {
  fw::IrqGuard guard;
  if (N == 0 || N > CANBT_MAX_BLOCK_WORDS) {
    bt.state = CANBT_STATE_FREE;
    bt.rx_status = CANBT_STATUS_IDLE;
    bt.tx_status = CANBT_STATUS_ANY_ERR;
    return;
  }
  // A frame of a block being sent may still be with the controller; its completion then
  // carries on with the new block, which must be in place before that interrupt can run.
  if (!tx_active(bt)) bt.firstTXmsg = 1;
  bt.TX_block_size = static_cast<uint16_t>(N - 1);
  bt.TX_source_ptr = source;
  bt.TX_index = -1;
  bt.blockCRC = 0xFFFF;
  bt.TXmsgFIFO.read_ptr = 0;
  bt.TXmsgFIFO.write_ptr = 0;
  bt.TXmsgFIFO.number_of_msgs = 0;
  bt.state = CANBT_STATE_TX;
  bt.state_prev = 0;  // entered afresh even when a block is being sent already
  bt.rx_status = CANBT_STATUS_IDLE;
  bt.tx_status = CANBT_STATUS_BUSY;
}

void BT_InitRX(TBlockTransfer& bt, uint16_t capacity, uint16_t* dest) {
  fw::IrqGuard guard;
  if (capacity == 0 || capacity > CANBT_MAX_BLOCK_WORDS) {
    bt.state = CANBT_STATE_FREE;
    bt.rx_status = CANBT_STATUS_ANY_ERR;
  } else {
    bt.RX_block_size = static_cast<uint16_t>(capacity - 1);
    bt.RX_dest_ptr = dest;
    bt.state = CANBT_STATE_RX;
    bt.state_prev = 0;
    bt.rx_status = CANBT_STATUS_BUSY;
  }
  bt.tx_status = CANBT_STATUS_IDLE;
}

uint16_t BT_TxStep(TBlockTransfer& bt) {
  const int16_t i = bt.TX_index;
  const int16_t n = static_cast<int16_t>(bt.TX_block_size + 1);
  uint16_t w = 0;
  if (i < 0) {
    w = bt.TX_block_size;
  } else if (i < n) {
    w = load_word(bt.TX_source_ptr, i);
    bt.blockCRC = CRC16calc(bt.blockCRC, w);
  } else if (i == n) {
    w = bt.blockCRC;
  }
  bt.TX_index = static_cast<int16_t>(i + 1);
  return w;
}

void BT_RxStep(TBlockTransfer& bt, uint16_t word) {
  if (bt.RX_index <= static_cast<int16_t>(bt.RX_block_size)) {
    store_word(bt.RX_dest_ptr, bt.RX_index, word);
    bt.RX_index = static_cast<int16_t>(bt.RX_index + 1);
    bt.blockCRC = CRC16calc(bt.blockCRC, word);
    return;
  }
  bt.state = CANBT_STATE_FREE;
  bt.rx_status = word == bt.blockCRC ? CANBT_STATUS_SUCCESSFUL : CANBT_STATUS_CRC_ERR;
}

void BT_SM(TBlockTransfer& bt, const BlockTransferLink& link) {
  bt.state_shadow = bt.state;
  bt.state_time += 1;
  if (bt.state_shadow != bt.state_prev) {
    bt.E = 1;
    bt.state_time = 0;
  } else {
    bt.E = 0;
  }
  bt.state_prev = bt.state_shadow;
  switch (bt.state_shadow) {
    case CANBT_STATE_FREE:
      if (bt.E) {
        bt.rx_status = CANBT_STATUS_IDLE;
        bt.tx_status = CANBT_STATUS_IDLE;
      }
      break;
    case CANBT_STATE_TX:
      sm_tx(bt, link);
      break;
    case CANBT_STATE_RX:
      sm_rx(bt);
      break;
    default:
      bt.state = CANBT_STATE_FREE;
      break;
  }
}

void BT_TxISR(TBlockTransfer& bt, const BlockTransferLink& link) {
  fw::IrqGuard guard;  // the 1 ms work may run at a higher priority than this interrupt
  if (!tx_active(bt)) return;
  bt.state_time = 0;
  TMBOX_data frame;
  if (bt.TXmsgFIFO.read(&bt.TXmsgFIFO, &frame) == BT_FIFO_SUCCESSFUL) {
    if (link.send(link.ctx, frame.bytes) != 0) {
      bt.state = CANBT_STATE_FREE;
      bt.tx_status = CANBT_STATUS_TIMEOUT;
    }
    return;
  }
  if (tx_stream_done(bt)) {
    bt.state = CANBT_STATE_FREE;
    bt.tx_status = CANBT_STATUS_SUCCESSFUL;
  } else {
    // The bus was faster than the 1 ms work: the next frame is handed over from there.
    bt.firstTXmsg = 1;
  }
}

void BT_RxISR(TBlockTransfer& bt, const BlockTransferLink& link) {
  TMBOX_data frame;
  if (link.read(link.ctx, frame.bytes) != 0) return;
  fw::IrqGuard guard;
  if (bt.state != CANBT_STATE_RX || bt.rx_status != CANBT_STATUS_BUSY) return;
  if (bt.RXmsgFIFO.write(&bt.RXmsgFIFO, &frame) != BT_FIFO_SUCCESSFUL) {
    bt.rx_status = CANBT_STATUS_ANY_ERR;
    bt.state = CANBT_STATE_FREE;
  }
}

