// CAN functions of the peripheral library stand-in.
#include "platform/gd32/can.h"

#include "platform/gd32/rcu.h"

using namespace gd32;

void can_deinit(uint32_t can_periph) {
  const uint32_t line = can_periph == CAN1 ? RCU_CAN1RST : RCU_CAN0RST;
  rcu_periph_reset_enable(line);
  rcu_periph_reset_disable(line);
}

// `type` alone decides how `p_struct` is cast, so the two must match. Any value other than
// CAN_INIT_STRUCT is handled as a filter record.
void can_struct_para_init(can_struct_type_enum type, void* p_struct) {
  if (type == CAN_INIT_STRUCT) {
    *static_cast<can_parameter_struct*>(p_struct) = can_parameter_struct{
        .working_mode = CAN_NORMAL_MODE,
        .resync_jump_width = 0,
        .time_segment_1 = 2,
        .time_segment_2 = 1,
        .time_triggered = DISABLE,
        .auto_bus_off_recovery = DISABLE,
        .auto_wake_up = DISABLE,
        .auto_retrans = ENABLE,
        .rec_fifo_overwrite = ENABLE,
        .trans_fifo_order = DISABLE,
        .prescaler = 1,
    };
  } else {
    *static_cast<can_filter_parameter_struct*>(p_struct) = can_filter_parameter_struct{
        .filter_list_high = 0,
        .filter_list_low = 0,
        .filter_mask_high = 0,
        .filter_mask_low = 0,
        .filter_fifo_number = CAN_FIFO0,
        .filter_number = 0,
        .filter_mode = CAN_FILTERMODE_MASK,
        .filter_bits = CAN_FILTERBITS_32BIT,
        .filter_enable = DISABLE,
    };
  }
}

namespace {
// Bounded wait for IWS to reach `want`. It returns false when the poll budget runs out, so a stuck
// controller cannot hang can_init.
bool wait_iws(CanRegs& r, bool want) {
  for (uint32_t i = 0; i < CAN_INIT_MODE_POLLS; ++i) {
    if ((CAN_STAT_IWS::get(r.STAT) != 0) == want) return true;
  }
  return false;
}
}  // namespace

ErrStatus can_init(uint32_t can_periph, const can_parameter_struct* p) {
  CanRegs& r = can_regs(can_periph);
  // Sleep is left and initial mode requested in one write. BT can be programmed only in that mode,
  // hence the wait that follows.
  r.CTL = (r.CTL & ~CAN_CTL_SLPWMOD::mask) | CAN_CTL_IWMOD::mask;
  if (!wait_iws(r, true)) return ERROR;
  // BAUDPSC holds the divider minus one, so `prescaler` must be at least 1: 10 is stored as 9. The
  // segments are stored unchanged; the defaults 2 and 1 mean 3 and 2 quanta, 6 per bit with the
  // sync quantum.
  r.BT = CAN_BT_BAUDPSC::val(p->prescaler - 1u) | CAN_BT_BS1::val(p->time_segment_1) |
         CAN_BT_BS2::val(p->time_segment_2) | CAN_BT_SJW::val(p->resync_jump_width) |
         ((p->working_mode & 1u) ? CAN_BT_LCMOD::mask : 0u) | ((p->working_mode & 2u) ? CAN_BT_SCMOD::mask : 0u);
  uint32_t ctl = CAN_CTL_IWMOD::mask;
  if (p->time_triggered == ENABLE) ctl |= CAN_CTL_TTC::mask;
  if (p->auto_bus_off_recovery == ENABLE) ctl |= CAN_CTL_ABOR::mask;
  if (p->auto_wake_up == ENABLE) ctl |= CAN_CTL_AWU::mask;
  // ARD and RFOD are disable bits, so they are set on DISABLE, unlike the options around them.
  if (p->auto_retrans == DISABLE) ctl |= CAN_CTL_ARD::mask;
  if (p->rec_fifo_overwrite == DISABLE) ctl |= CAN_CTL_RFOD::mask;
  if (p->trans_fifo_order == ENABLE) ctl |= CAN_CTL_TFO::mask;
  r.CTL = ctl;
  // Dropping IWMOD last starts normal working with all options in place. The controller joins only
  // after seeing 11 recessive bits, so a disturbed bus can give ERROR although the settings are
  // already written.
  r.CTL = ctl & ~CAN_CTL_IWMOD::mask;
  return wait_iws(r, false) ? SUCCESS : ERROR;
}

void can_filter_init(const can_filter_parameter_struct* p) {
  CanRegs& r = can_regs(CAN0);
  const uint32_t bit = 1u << p->filter_number;
  r.FCTL |= CAN_FCTL_FLD::mask;
  // The bank is switched off while its layout and words change, and stays off unless
  // `filter_enable` is ENABLE.
  r.FW &= ~bit;
  if (p->filter_bits == CAN_FILTERBITS_16BIT) {
    r.FSCFG &= ~bit;
    // In 16-bit layout each word is a complete filter, mask above and identifier below: list
    // 0x1234 with mask 0xFFFF gives 0xFFFF1234.
    r.FDATA[p->filter_number].FDATA0 = static_cast<uint32_t>(p->filter_mask_low) << 16 | p->filter_list_low;
    r.FDATA[p->filter_number].FDATA1 = static_cast<uint32_t>(p->filter_mask_high) << 16 | p->filter_list_high;
  } else {
    r.FSCFG |= bit;
    // In 32-bit layout FDATA0 is one whole identifier and FDATA1 its mask, or a second identifier
    // in list mode.
    r.FDATA[p->filter_number].FDATA0 = static_cast<uint32_t>(p->filter_list_high) << 16 | p->filter_list_low;
    r.FDATA[p->filter_number].FDATA1 = static_cast<uint32_t>(p->filter_mask_high) << 16 | p->filter_mask_low;
  }
  if (p->filter_mode == CAN_FILTERMODE_LIST) {
    r.FMCFG |= bit;
  } else {
    r.FMCFG &= ~bit;
  }
  if (p->filter_fifo_number == CAN_FIFO1) {
    r.FAFIFO |= bit;
  } else {
    r.FAFIFO &= ~bit;
  }
  if (p->filter_enable == ENABLE) r.FW |= bit;
  r.FCTL &= ~CAN_FCTL_FLD::mask;
}

// With 14, banks 0-13 serve CAN0 and 14-27 serve CAN1. The split is lost when CAN0 is reset, so
// set it after can_deinit(CAN0).
void can1_filter_start_bank(uint8_t start_bank) {
  CanRegs& r = can_regs(CAN0);
  r.FCTL |= CAN_FCTL_FLD::mask;
  r.FCTL.modify(CAN_FCTL_HBC1F::mask, CAN_FCTL_HBC1F::val(start_bank));
  r.FCTL &= ~CAN_FCTL_FLD::mask;
}

void can_interrupt_enable(uint32_t can_periph, uint32_t interrupt) { can_regs(can_periph).INTEN |= interrupt; }
void can_interrupt_disable(uint32_t can_periph, uint32_t interrupt) { can_regs(can_periph).INTEN &= ~interrupt; }

void can_fifo_release(uint32_t can_periph, uint8_t fifo_number) {
  CanRegs& r = can_regs(can_periph);
  if (fifo_number == CAN_FIFO0) {
    // A plain write, not a read-modify-write: the full and overrun flags are cleared by writing 1,
    // and writing back what was read would drop them.
    r.RFIFO0 = CAN_RFIFO_RFD::mask;
  } else {
    r.RFIFO1 = CAN_RFIFO_RFD::mask;
  }
}
