// libFuzzer target: the receive dispatch of a K1921 image (the two-channel adapter on the CAN
// module's model, the stack, the image's dictionaries and receive callbacks) fed arbitrary
// sequences of frames on either line, with the 1 ms work and background passes interleaved.
// Every frame must end as an ordinary result: no crash, no hang, no access out of bounds; and
// the parameter flash changes only through a well-formed SDO write of a storage command.
//
// An input is a sequence of records: a control byte (bit 0 the line, bit 1 one millisecond of
// 1 ms work after the frame, bit 2 a background pass after it), the identifier (two bytes,
// low first, 11 bits), the length code (low nibble; above 8 means 8) and as many data bytes
// as the length says (fewer at the end of the input). Seeds in the corpus are real traffic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "canopen/co_odvars.h"
#include "canopen/co_storage.h"
#include "k1921/co_can_k1921.h"
#include "k1921/host/board.h"
#include "k1921/user_memory.h"
#include "platform/host/can_line.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

#if FW_IMAGE_TRACTION_MASTER
#include "traction_master/sm_net.h"
#endif

namespace {

struct Rig {
  k1921::host::Models models{""};
  fw::host::CanLine lines[2];
  fw::host::CanProbe peers[2]{fw::host::CanProbe(125000), fw::host::CanProbe(125000)};
  Rig() {
    // Flash commands of the same length answered in one poll each: every input starts afresh,
    // restoring the blocks, and should cost little.
    models.flash.timing().poll_ticks = 100000;
    for (unsigned l = 0; l < 2; ++l) {
      models.can.attach(l, &lines[l]);
      lines[l].attach(&peers[l]);
    }
  }
};
Rig* g_rig = nullptr;

// The image's network start, as its system object runs it.
void start_network() {
#if FW_IMAGE_TRACTION_MASTER
  sm_net.init(&sm_net);
#endif
}

void serve_interrupts() {
  // One object per entry; a channel has 32, so more entries than that would be a hang.
  for (unsigned k = 0; k < 80; ++k) {
    bool any = false;
    if (g_rig->models.can.line_asserted(1)) {
      CAN1_IRQHandler();
      any = true;
    }
    if (g_rig->models.can.line_asserted(2)) {
      CAN2_IRQHandler();
      any = true;
    }
    if (!any) return;
  }
}

void one_ms() {
  fw::host::clock().advance(fw::host::clock().ms_to_ticks(1));
  co_1ms_calc(&co1_vars);
  co_1ms_calc(&co2_vars);
  UserMem.ms_calc(&UserMem);
  serve_interrupts();
}

void background() {
  co_background_calc(&co1_vars);
  co_background_calc(&co2_vars);
  UserMem.slow_calc(&UserMem);
  serve_interrupts();
}

// A complete expedited download of the command word 0x2080 sub 1 with a storage command.
bool storage_command(const fw::host::CanFrame& f) {
  if (f.dlc < 8 || (f.id & 0x780u) != 0x600u || (f.data[0] >> 5) != 1) return false;
  if (f.data[1] != 0x80 || f.data[2] != 0x20 || f.data[3] != 1) return false;
  const uint8_t cmd = f.data[4] & 0x0Fu;
  return cmd >= 6 && cmd <= 8;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_rig = new Rig();
  // A board that has saved its parameters once: every start restores each block at the first
  // attempt, as a board in service does.
  UserMem.init(&UserMem);
  start_network();
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) (void)co_ODexpositor_paramConservation(&co1_vars, t, r);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input from a fresh start on the same flash.
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  for (auto& p : g_rig->peers) p.clear();
  UserMem = USERMEMORY_DEFAULTS;
  UserMem.init(&UserMem);
  start_network();
  (void)USERMEMORY_Sync(&UserMem);
  static uint8_t before[k1921::kUserFlashSize];
  std::memcpy(before, g_rig->models.flash.contents().data(), sizeof before);

  bool stored = false;
  size_t i = 0;
  while (i + 4 <= size) {
    const uint8_t ctl = data[i];
    fw::host::CanFrame f;
    f.id = static_cast<uint16_t>((data[i + 1] | (data[i + 2] << 8)) & 0x7FFu);
    f.dlc = static_cast<uint8_t>(data[i + 3] & 0x0Fu);
    if (f.dlc > 8) f.dlc = 8;
    i += 4;
    for (uint8_t k = 0; k < f.dlc && i < size; ++k) f.data[k] = data[i++];
    stored = stored || storage_command(f);
    g_rig->models.can.receive(ctl & 1u, f);
    serve_interrupts();
    if (ctl & 2u) one_ms();
    if (ctl & 4u) background();
  }
  // What the commands left to do, then the flash as a restart would find it.
  for (int k = 0; k < 3; ++k) {
    one_ms();
    background();
  }
  (void)USERMEMORY_Sync(&UserMem);
  if (!stored && std::memcmp(before, g_rig->models.flash.contents().data(), sizeof before) != 0) {
    std::abort();  // a stored parameter changed without a well-formed write
  }
  return 0;
}
