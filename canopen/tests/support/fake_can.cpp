#include "canopen/tests/support/fake_can.h"

#include <array>
#include <cstring>
#include <map>

#include "platform/core/fw_preempt.h"

namespace fake_can {
namespace {

std::vector<Frame>& frames() {
  static std::vector<Frame> v;
  return v;
}
unsigned g_can_init = 0;
unsigned g_bus_on = 0;

#if FW_IMAGE_K1921
struct Object {
  uint32_t id = 0;
  uint8_t data[8] = {};
  uint32_t rx_id = 0;
  uint8_t rx_data[8] = {};
  uint32_t rx_len = 8;
};
std::map<const TCo_OdVars*, std::array<Object, CO_K1921_MBOX_COUNT>>& objects() {
  static std::map<const TCo_OdVars*, std::array<Object, CO_K1921_MBOX_COUNT>> m;
  return m;
}
#else
struct Mailbox {
  bool busy = false;
  Frame frame{};
};
struct Controller {
  std::array<Mailbox, 3> tx{};
  std::deque<Frame> rx;
};
std::map<uintptr_t, Controller>& controllers() {
  static std::map<uintptr_t, Controller> m;
  return m;
}
#endif

}  // namespace

const std::vector<Frame>& log() { return frames(); }

void reset() {
  frames().clear();
  g_can_init = 0;
  g_bus_on = 0;
#if FW_IMAGE_K1921
  objects().clear();
#else
  controllers().clear();
#endif
}

unsigned can_init_calls() { return g_can_init; }

#if FW_IMAGE_K1921

void set_rx(TCo_OdVars* ppc, uint16_t object, uint32_t id, const uint8_t (&data)[8], uint32_t len) {
  Object& o = objects()[ppc][object];
  o.rx_id = id;
  o.rx_len = len;
  std::memcpy(o.rx_data, data, 8);
}
unsigned bus_on_calls() { return g_bus_on; }

}  // namespace fake_can

void co_send_msg(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, const MBOX_data* data) {
  auto& o = fake_can::objects()[ppc][MO_Number];
  o.id = ID;
  FW_PREEMPT_POINT("fake_can.tx_checked");
  std::memcpy(o.data, data->bytes, 8);
  fake_can::Frame f{reinterpret_cast<uintptr_t>(ppc), MO_Number, o.id, 8, {}};
  std::memcpy(f.data, o.data, 8);
  fake_can::frames().push_back(f);
}

void co_mailbox_read(TCo_OdVars* ppc, uint16_t MO_Number, MData* MOdata) {
  const auto& o = fake_can::objects()[ppc][MO_Number];
  MOdata->MID = o.rx_id << 18;
  MOdata->DLC = o.rx_len;
  std::memcpy(MOdata->data.bytes, o.rx_data, 8);
}

uint16_t co_CANInit(TCo_OdVars* /*ppc*/) {
  ++fake_can::g_can_init;
  return 1;
}

void co_CANBusOnRecovery(TCo_OdVars* /*ppc*/) { ++fake_can::g_bus_on; }

#else

void complete_tx(uintptr_t controller, uint16_t mailbox) {
  Mailbox& m = controllers()[controller].tx.at(mailbox);
  if (!m.busy) return;
  frames().push_back(m.frame);
  m.busy = false;
}
bool tx_busy(uintptr_t controller, uint16_t mailbox) { return controllers()[controller].tx.at(mailbox).busy; }

void push_rx(uintptr_t controller, uint32_t id, uint32_t len, const uint8_t (&data)[8]) {
  Frame f{controller, 0, id, len, {}};
  std::memcpy(f.data, data, 8);
  controllers()[controller].rx.push_back(f);
}
void release_rx(uintptr_t controller) {
  auto& q = controllers()[controller].rx;
  if (!q.empty()) q.pop_front();
}
std::size_t rx_waiting(uintptr_t controller) { return controllers()[controller].rx.size(); }

namespace {
uint16_t fifo_read(T_INTERFACE_FIFO* f, TInterfaceMsgObject* msg) {
  if (f->number_of_msgs == 0) return INTERFACE_FIFO_EMPTY;
  *msg = f->msg_array[f->read_ptr];
  f->read_ptr = static_cast<uint16_t>((f->read_ptr + 1) % f->size);
  --f->number_of_msgs;
  return INTERFACE_FIFO_SUCCESSFUL;
}
uint16_t fifo_write(T_INTERFACE_FIFO* f, const TInterfaceMsgObject* msg) {
  if (f->number_of_msgs >= f->size) return INTERFACE_FIFO_FULL;
  f->msg_array[f->write_ptr] = *msg;
  f->write_ptr = static_cast<uint16_t>((f->write_ptr + 1) % f->size);
  ++f->number_of_msgs;
  return INTERFACE_FIFO_SUCCESSFUL;
}
uint16_t fifo_clear(T_INTERFACE_FIFO* f) {
  f->number_of_msgs = f->read_ptr = f->write_ptr = 0;
  return INTERFACE_FIFO_SUCCESSFUL;
}
uint16_t fifo_next_id(T_INTERFACE_FIFO* f, uint32_t* id) {
  if (f->number_of_msgs == 0) return INTERFACE_FIFO_EMPTY;
  *id = f->msg_array[f->read_ptr].ui32MsgID;
  return INTERFACE_FIFO_SUCCESSFUL;
}
uint16_t fifo_delete(T_INTERFACE_FIFO* f) {
  TInterfaceMsgObject dropped;
  return fifo_read(f, &dropped);
}
}  // namespace

void init_fifo(T_INTERFACE_FIFO* fifo) {
  *fifo = T_INTERFACE_FIFO{};
  fifo->size = INTERFACE_FIFO_SIZE;
  fifo->read = fifo_read;
  fifo->write = fifo_write;
  fifo->clear = fifo_clear;
  fifo->getNextId = fifo_next_id;
  fifo->deleteMsg = fifo_delete;
}

uint16_t fifo_push(T_INTERFACE_FIFO* fifo, uint32_t id, uint32_t len, const uint8_t (&data)[8]) {
  TInterfaceMsgObject m{id, 0, len, {}};
  std::memcpy(m.MsgData, data, 8);
  return fifo_write(fifo, &m);
}

}  // namespace fake_can

uint32_t CANMessageSend(uintptr_t controller, uint32_t mailbox, const sCANMsgObject* msg) {
  if (mailbox > 2) return 2;
  fake_can::Mailbox& m = fake_can::controllers()[controller].tx[mailbox];
  if (m.busy) return 2;
  FW_PREEMPT_POINT("fake_can.tx_checked");
  m.frame = fake_can::Frame{controller, static_cast<uint16_t>(mailbox), msg->ui32MsgID, msg->ui32MsgLen, {}};
  std::memcpy(m.frame.data, msg->pucMsgData, msg->ui32MsgLen < 8 ? msg->ui32MsgLen : 8);
  m.busy = true;
  return 0;
}

uint32_t CANGetData(uintptr_t controller, uint32_t /*filter*/, sCANMsgObject* msg) {
  auto& q = fake_can::controllers()[controller].rx;
  if (q.empty()) return 0;
  const fake_can::Frame& f = q.front();
  msg->ui32MsgID = f.id;
  msg->ui32MsgLen = f.len;
  std::memcpy(msg->pucMsgData, f.data, 8);
  return 0;
}

uint16_t co_CANInit(TCo_OdVars* /*ppc*/) {
  ++fake_can::g_can_init;
  return 1;
}

#endif
