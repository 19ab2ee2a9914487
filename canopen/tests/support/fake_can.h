#pragma once
// Host test binding of the stack: stands in for the chip binding (the GD32 binding on
// dio_module, the K1921 adapter on the traction images) until the real ones run on their
// models. It keeps transmit slots, receive frames and a log of the frames that went out.
//
// dio_module layout: per controller (CAN0, CAN1) three transmit mailboxes that hold one frame
// each until the test completes them (complete_tx), and a receive FIFO 0 whose head the stack
// reads; CANMessageSend refuses a mailbox that is not empty, as the chip binding does.
// K1921 layout: 32 message objects per channel; co_send_msg rewrites an object (identifier,
// then data, then the request), and every request logs the object's contents.
// A preempt point "fake_can.tx_checked" lies between the free-slot test (or the identifier
// write) and the filling, where an interrupt would break a send that is not masked.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "canopen/co_msg.h"
#include "canopen/co_odvars.h"

namespace fake_can {

struct Frame {
  uintptr_t controller;  // dio: controller base; K1921: the channel record's address
  uint16_t slot;         // transmit mailbox or message object
  uint32_t id;
  uint32_t len;
  uint8_t data[8];
};

// Frames that went out, in order.
const std::vector<Frame>& log();
// Back to empty mailboxes, queues and log, and zero call counts.
void reset();

#if FW_IMAGE_K1921
// A frame waiting in a receive object of a channel, with its data length code.
void set_rx(TCo_OdVars* ppc, uint16_t object, uint32_t id, const uint8_t (&data)[8], uint32_t len = 8);
unsigned can_init_calls();
unsigned bus_on_calls();
#else
// The mailbox's frame is on the bus: it joins the log and the mailbox is free again.
void complete_tx(uintptr_t controller, uint16_t mailbox);
bool tx_busy(uintptr_t controller, uint16_t mailbox);
// A frame arriving in receive FIFO 0; release_rx drops the head after its handler.
void push_rx(uintptr_t controller, uint32_t id, uint32_t len, const uint8_t (&data)[8]);
void release_rx(uintptr_t controller);
std::size_t rx_waiting(uintptr_t controller);
unsigned can_init_calls();

// A plain interface FIFO with its operations, for interface mode.
void init_fifo(T_INTERFACE_FIFO* fifo);
uint16_t fifo_push(T_INTERFACE_FIFO* fifo, uint32_t id, uint32_t len, const uint8_t (&data)[8]);
#endif

}  // namespace fake_can
