/*
 * Watches the supplies and the links, latches faults and drives the module between start-up, ready
 * and failed. The fast step collects faults into Faults0, derives the masked word and runs the
 * state machine on it in the same tick. The 1 ms step reports and logs the masked faults and adds
 * the parameter restoration fault, while the background step edits the mask and serves the log.
 * Faults0 is changed from more than one context, so its updates run with interrupts off.
 * SM_Protect_Init must come first, as it connects the lister and the log.
 */
#include "dio_module/sm_protect.h"

#include "canopen/co_odvars.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_sys.h"
#include "platform/core/fw_irq.h"

constinit TSM_Protect sm_prot = SM_PROTECT_DEFAULTS;
constinit TDrvStatus drv_status = {0};

namespace {
constexpr int32_t kNominal5V = _IQ(5.0);
constexpr int32_t kNominal3V3 = 55364812;  // 3.3 in IQ24

// |value - nominal| >= allowed, without overflow for any two IQ24 values.
bool out_of_band(int32_t value, int32_t nominal, int32_t allowed) {
  // The comparison includes equality, so an allowance of 0 reports even an exact match as out of
  // band. The voltage allowances are 0 by default and need real values before the start-up delay
  // ends.
  const int64_t d = static_cast<int64_t>(value) - nominal;
  return (d < 0 ? -d : d) >= allowed;
}

#if FW_IMAGE_DIO_MODULE_EARLY
constexpr uint16_t kDacFaultTicks = 1001;
bool dac_off_reference(int32_t feedback, TdacReg& dac, int32_t allowed) {
  if (out_of_band(feedback, dac.Reference, allowed)) {
    // The counter stops at the limit so that it cannot wrap and drop the fault. A single tick
    // within the band starts the count again.
    if (dac.dac_counter_prot < kDacFaultTicks) ++dac.dac_counter_prot;
  } else {
    dac.dac_counter_prot = 0;
  }
  return dac.dac_counter_prot >= kDacFaultTicks;
}
#endif
}  // namespace

void SM_Protect_Init(TSM_Protect* p) {
  // Equal states mean that the first tick is not taken as a state entry. Masks is left as it
  // stands.
  p->state = p->state_prev = PROT_OFF;
  p->Faults0.all = 0;
  p->powerOnDelayCounter = PROT_POWER_ON_DELAY;
  p->faultsLister.num_of_words = FAULT_WORDS_NUM;
  p->faultsLister.out_refresh_devisor = 1500;
  p->faultsLister.w_ptrs[0] = &p->MaskedFaults[0];
  p->faultLog.init(&p->faultLog, PROT_LOG_RECORDS, PROT_LOG_ADDRESS, &rtc.packed_time);
  p->faultToSaveBitIndex = 0;
  p->MaskedFaults[0] = 0;
  p->faultFlagsWritten[0] = 0;
}

void SM_Protect_Fast_Calc(TSM_Protect* p) {
  // Nothing is checked during the start-up delay, which gives supplies and links time to settle.
  if (p->state != PROT_OFF) {
    uint16_t raise = 0;
    // Despite its name the limit is a tolerance on both sides: with 0.25, both 3.0 V and 3.6 V
    // raise the fault.
    if (out_of_band(adc.U_3_3V.Value, kNominal3V3, p->U3_3_V_min)) raise |= F0_SUPPLY_3_3V_FAIL;
    if (out_of_band(adc.U_5V.Value, kNominal5V, p->U5_V_min)) raise |= F0_SUPPLY_5V_FAIL;
    if (isrCounters.CAN_KB_Ctr > pdoService.onlineTimeout_KB) raise |= F0_LOST_CONNECTION_KB;
    if (isrCounters.CAN_Charger_Ctr > pdoService.onlineTimeout_charger) raise |= F0_LOST_CONNECTION_CHARGER;
#if FW_IMAGE_DIO_MODULE_EARLY
    // An analogue output that stays off its reference for 1001 fast ticks has failed.
    if (dac_off_reference(adc.Dac_fback1.Value, dacPWM.dac1, p->dac1_fault_detect)) raise |= F0_DAC1_FAIL;
    if (dac_off_reference(adc.Dac_fback2.Value, dacPWM.dac2, p->dac2_fault_detect)) raise |= F0_DAC2_FAIL;
#endif
    // The 1 ms step also sets bits of this word; the read-modify-write must not lose them.
    const fw::IrqState s = fw::irq_save();
    // Bits are only added here, so a fault stays latched after its cause has gone, until a reset
    // in PROT_FAIL.
    p->Faults0.all = static_cast<uint16_t>(p->Faults0.all | raise);
    p->MaskedFaults[0] = static_cast<uint16_t>(p->Faults0.all & p->Masks[0]);
    fw::irq_restore(s);
  }
  SM_Protect_Calc(p);
}

void SM_Protect_Calc(TSM_Protect* p) {
  // state_prev is updated before the switch, so a state set inside it counts as an entry on the
  // next tick, and for that tick only.
  const bool entry = p->state_prev != p->state;
#if !FW_IMAGE_DIO_MODULE_EARLY
  p->E = entry ? 1 : 0;
#endif
  p->state_prev = p->state;
  switch (p->state) {
    case PROT_ON_OK:
      if (entry) {
        drv_status.bit.fault = 0;
        drv_status.bit.running = 1;
      }
      if (p->MaskedFaults[0] != 0) {
        Dout_calc(&dio);  // once more under the ready state
        p->state = PROT_FAIL;
      }
      // Discards a reset requested while there is no fault; otherwise it would clear the next
      // fault at once.
      p->Reset = 0;
      break;
    case PROT_FAIL:
      if (entry) {
        drv_status.bit.fault = 1;
        drv_status.bit.running = 0;
      }
      // Discrete input 2 resets too, except on the earlier revision.
      if (p->Reset == 1 || (!FW_IMAGE_DIO_MODULE_EARLY && dio.input.bit.in2 != 0)) {
        p->Reset = 0;
        const fw::IrqState s = fw::irq_save();
        // If the cause persists, the next fast tick raises the bit again and the state returns to
        // PROT_FAIL.
        p->Faults0.all = 0;
        fw::irq_restore(s);
        // Without this the 1 ms step would set the restoration fault again.
        co1_vars.ParamRestorationError = 0;
        p->state = PROT_ON_OK;
      }
      // Masking out the last active fault also ends the failed state, without a reset.
      if (p->MaskedFaults[0] == 0) p->state = PROT_ON_OK;
      break;
    default:
      if (p->powerOnDelayCounter == 0) {
        p->state = PROT_ON_OK;
      } else {
        --p->powerOnDelayCounter;
      }
      break;
  }
}

void SM_Protect_ms_Calc(TSM_Protect* p) {
  p->faultsLister.calc(&p->faultsLister);
  p->FaultCode = p->faultsLister.output & 0xFFu;
  // One bit is examined per call, so a full round takes 16 calls. Index 4 tests 0x10 and is logged
  // as number 5. The written flag limits a fault to one record until its masked bit has been seen
  // clear.
  const int32_t b = p->faultToSaveBitIndex;
  const unsigned w = static_cast<unsigned>(b) / 16u;
  const uint16_t bit = static_cast<uint16_t>(1u << (static_cast<unsigned>(b) % 16u));
  if ((p->MaskedFaults[w] & bit) == 0) {
    p->faultFlagsWritten[w] = static_cast<uint16_t>(p->faultFlagsWritten[w] & ~bit);
  } else if ((p->faultFlagsWritten[w] & bit) == 0) {
    p->faultFlagsWritten[w] = static_cast<uint16_t>(p->faultFlagsWritten[w] | bit);
    p->faultLog.write(&p->faultLog, static_cast<uint16_t>(b + 1));
  }
  p->faultToSaveBitIndex = b + 1 >= static_cast<int32_t>(p->faultsLister.num_of_words) * 16 ? 0 : b + 1;
  if (co1_vars.ParamRestorationError != 0) {
    const fw::IrqState s = fw::irq_save();
    p->Faults0.all = static_cast<uint16_t>(p->Faults0.all | F0_PARAMS_RESTORATION_ERROR);
    fw::irq_restore(s);
  }
}

void SM_Protect_Slow_Calc(TSM_Protect* p) {
  const uint16_t n = p->ProtectionToEdit;
  // Protections are numbered from 1; 0 and numbers above 16 are ignored.
  if (n != 0 && n <= FAULT_WORDS_NUM * 16u) {
    const unsigned w = (n - 1u) / 16u;
    const uint16_t bit = static_cast<uint16_t>(1u << ((n - 1u) % 16u));
    // A change of ProtectionEnabled toggles the bit: number 5 turns mask 0x7F into 0x6F. Both
    // copies are then reloaded from the mask, so selecting another number shows its state without
    // toggling it.
    if (p->ProtectionEnabled != p->protectionEnabledPrev) p->Masks[w] = static_cast<uint16_t>(p->Masks[w] ^ bit);
    p->ProtectionEnabled = p->protectionEnabledPrev = (p->Masks[w] & bit) ? 1 : 0;
  }
  p->faultLog.background_calc(&p->faultLog);
  if (rtc.ClockOk == 1) p->faultLog.time_ptr = &rtc.packed_time;
}
