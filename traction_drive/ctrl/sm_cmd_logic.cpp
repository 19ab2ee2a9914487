// Command logic. The command word is also written by dictionary writes (CAN interrupt) and by
// the protection, so every change of its bits here masks interrupts around the
// read-modify-write, and a request is taken and cleared in one masked step: a tool write that
// lands after it is seen in the next millisecond, never lost although its write was confirmed.
#include "traction_drive/ctrl/sm_cmd_logic.h"

#include "common/iq_math.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/sm_ctrl.h"

constinit TSM_CmdLogic sm_cmd_logic = SM_CMD_LOGIC_DEFAULTS;
constinit TCmd cmd_by_level = {};
constinit TCmd drv_cmd_can = {};

namespace {

constexpr uint16_t kStart = 1u << 0, kStop = 1u << 1, kTripReset = 1u << 2, kTorqInv = 1u << 3;

// The requested bits among `bits`, cleared in the same masked step.
uint16_t cmd_take(uint16_t bits) {
  fw::IrqGuard guard;
  const uint16_t taken = static_cast<uint16_t>(cmd.all & bits);
  cmd.all = static_cast<uint16_t>(cmd.all & ~bits);
  return taken;
}
void cmd_set(uint16_t bits) {
  fw::IrqGuard guard;
  cmd.all = static_cast<uint16_t>(cmd.all | bits);
}

void set_status(bool ready, bool running) {
  fw::IrqGuard guard;
  drv_status.bit.ready = ready ? 1 : 0;
  drv_status.bit.running = running ? 1 : 0;
}

// Byte of the master's reference PDO for this node: torque at 0-3, speed at 4-7.
int by_node(uint8_t node) {
  switch (node) {
    case 3: return 0;
    case 4: return 1;
    case 8: return 2;
    case 9: return 3;
    default: return -1;
  }
}

}  // namespace

void SM_CMD_LOGIC_Init(SSM_CmdLogic* p) {
  p->state = CMD_LOGIC_TURNED_OFF;
  p->state_prev = 255;
  cmd.all = 0;
  cmd_by_level.all = 0;
}

void SM_CMD_LOGIC_Slow_Calc(SSM_CmdLogic*) {}

void SM_CMD_LOGIC_ms_Calc(SSM_CmdLogic* p) {
  // 1. The first 100 ms after power-on ignore the network run word.
  if (p->TurnOnCounter < kTurnOnHoldMs) {
    ++p->TurnOnCounter;
    td::port::clear_run_word();
    return;
  }
  // 2. Torque inversion; the most negative value has no opposite and inverts to the largest.
  if (cmd_take(kTorqInv) != 0) {
    const int32_t t = refs_can.torque_ref_percent;
    refs_can.torque_ref_percent = t == INT32_MIN ? INT32_MAX : -t;
    td::port::dlog_on_torque_inversion();
  }
  // 3. References from the dictionary copy.
  refs.speed_ref = refs_can.speed_ref;
  refs.Iq_ref = refs_can.Iq_ref;
  refs.Id_ref = refs_can.Id_ref;
  refs.i_flux_ref = refs_can.i_flux_ref;
  refs.time_flux_ref = refs_can.time_flux_ref;
  refs.DPR_offset = refs_can.DPR_offset;
  refs.torque_ref_percent = refs_can.torque_ref_percent;
  refs._1_Iq_ref = refs.Iq_ref == 0 ? 0 : _IQdiv(_IQ(1.0), refs.Iq_ref);
  // 4. Remote control: references and the level command from the master.
  const bool remote = sw.ControlType != CMD_LOGIC_LOCAL_CONTROL;
  if (remote) {
    const td::port::NetCommand net = td::port::net_command();
    if (!net.online) {
      refs.torque_ref_percent = 0;
      refs.speed_ref = 0;
      cmd_by_level.bit.start = 0;
    } else {
      const int i = by_node(net.node_id);
      if (i >= 0) {
        const int32_t torque = static_cast<int32_t>(net.refs[i]) * (1 << 17);
        const int32_t speed = static_cast<int32_t>(net.refs[4 + i]) * (1 << 17);
        refs.torque_ref_percent = torque;
        refs.speed_ref = _IQmpy(speed, net.one_over_speed_scale);
      }
      cmd_by_level.bit.start = net.node_id < 32 ? ((net.run_word >> net.node_id) & 1u) : 0u;
    }
  }
  // 5. The dictionary shows the references in use.
  refs_can.torque_ref_percent = refs.torque_ref_percent;
  refs_can.speed_ref = refs.speed_ref;
  // 6., 7.
  if (p->ReRunCounter <= 9999) ++p->ReRunCounter;
  p->E = p->state != p->state_prev ? 1 : 0;
  p->state_prev = p->state;
  // 8.
  const uint16_t L = cmd_by_level.bit.start, P = p->cmd_by_level_prev.bit.start;
  switch (p->state) {
    case CMD_LOGIC_TURNED_OFF:
      if (p->E) {
        set_status(true, false);
        sm_ctrl.state = CTRL_STOP;
      }
      {
        const uint16_t taken = cmd_take(kStart | kStop);
        FW_PREEMPT_POINT("cmd_logic.taken");
        if (taken & kStart) p->state = CMD_LOGIC_TURNED_OFF_WAIT_RUN;
      }
      if (remote) {
        if (P == 0 && L == 1) p->state = CMD_LOGIC_TURNED_OFF_WAIT_RUN;
        if (L != P && (sw.cmd_by_level_Type == 0 || (sw.cmd_by_level_Type == 1 && L == 1))) cmd_set(kTripReset);
      }
      sm_ctrl.state = CTRL_STOP;
      break;
    case CMD_LOGIC_TURNED_OFF_WAIT_RUN:
      if (p->ReRunCounter > kReRunMs) {
        if (td::port::protection_ok()) {
          p->state = CMD_LOGIC_TURNED_ON;
          p->ReRunCounter = 0;
        } else {
          p->state = CMD_LOGIC_TURNED_OFF;
        }
      }
      break;
    case CMD_LOGIC_TURNED_ON:
      if (p->E) {
        td::port::systickers_reset();
        set_status(true, true);
        sm_ctrl.state = CTRL_RUN;
      }
      if ((cmd_take(kStart | kStop) & kStop) != 0 || td::port::protection_fail() || sm_ctrl.state == CTRL_STOP) {
        p->state = CMD_LOGIC_TURNED_OFF;
      }
      if (remote && L == 0) {
        p->state = CMD_LOGIC_TURNED_OFF;
        sm_ctrl.state = CTRL_STOP;
      }
      break;
    default:
      break;
  }
  p->cmd_by_level_prev = cmd_by_level;
  // 10. Network control of the under-voltage threshold.
  if (remote && Limits.U_min_NetControlEna != 0) {
    int32_t u = Limits.U_min_low_limit < 0 ? 0 : Limits.U_min_low_limit;
    const int32_t top = fw::iq::wrap_sub(Limits.U_max, Limits.U_max_delta);
    if (u > top) u = top;
    Limits.U_min = u;
  }
}
