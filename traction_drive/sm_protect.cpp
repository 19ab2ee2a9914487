/*
 * Detects faults at three rates, latches them in four raw words and switches the PWM off when one
 * with its mask bit set is present. The fast, millisecond and slow passes set bits through raise;
 * the fast pass alone copies the words through the masks and runs the state machine on the copies.
 * A raised bit stays until clear_raw runs, in PROT_OFF or on a trip reset. The event log and the
 * fault PDO read the masked copies, which lag the raw words until the next fast pass.
 */
#include "traction_drive/sm_protect.h"

#include "common/bits_to_enum_nums.h"
#include "common/iq_math.h"
#include "common/logger.h"
#include "k1921/version.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/gpio.h"
#include "traction_drive/ports.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/td_objects.h"

namespace {

uint16_t* raw_word(SSM_Protect* p, unsigned w) {
  uint16_t* words[4] = {&p->bit_fault1, &p->bit_fault2, &p->bit_fault3, &p->bit_fault4};
  return words[w];
}
uint16_t* masked_word(SSM_Protect* p, unsigned w) {
  uint16_t* words[4] = {&p->masked_bit_fault1, &p->masked_bit_fault2, &p->masked_bit_fault3, &p->masked_bit_fault4};
  return words[w];
}
uint16_t* mask_word(SSM_Protect* p, unsigned w) {
  uint16_t* words[4] = {&p->mask_fault1, &p->mask_fault2, &p->mask_fault3, &p->mask_fault4};
  return words[w];
}
uint16_t* written_word(SSM_Protect* p, unsigned w) {
  uint16_t* words[4] = {&p->bit_fault_written1, &p->bit_fault_written2, &p->bit_fault_written3,
                        &p->bit_fault_written4};
  return words[w];
}

// A value beyond +-limit (strict); the limit is a non-negative threshold.
bool beyond(int32_t v, int32_t limit) { return limit < 0 || v > limit || v < -limit; }

// Sets a bit by a read-modify-write that no other context can cut into: a bit set by a
// higher-priority context meanwhile is not lost.
void raise(SSM_Protect* p, unsigned word, uint16_t mask) {
  fw::IrqGuard g;
  uint16_t* w = raw_word(p, word - 1u);
  FW_PREEMPT_POINT("sm_prot.raise");
  *w = static_cast<uint16_t>(*w | mask);
}

void clear_raw(SSM_Protect* p) {
  for (unsigned w = 0; w < 4; ++w) *raw_word(p, w) = 0;
}

constexpr int32_t kRef0_03Max = 0x170A3C;  // 3 * 0.03 V
constexpr int32_t kRef0_75 = 0xC00000;     // 0.75 V
constexpr int32_t kRef15 = 15 << 24;       // 15 V
constexpr int32_t kIqOne = 1 << 24;
constexpr int32_t kBreakPhaseSpeed = 0x100000;  // 0.0625 per unit
constexpr uint16_t kBreakPhaseDelayMs = 1000;

}  // namespace

// Entry for code outside this file, with words numbered from 1. A number outside 1 to 4 is dropped
// without a report, since raw_word would index past its table.
void sm_prot_raise(uint16_t word, uint16_t mask) {
  if (word < 1 || word > 4) return;
  raise(&sm_prot, word, mask);
}

void SM_Protect_Init(SSM_Protect* p) {
  p->state = PROT_OFF;
  p->state_prev = 255;
}

void SM_Protect_Fast_Calc(SSM_Protect* p) {
  k1921::GpioBlock* e = k1921::NT_GPIO(PDP_PORT);
  // The port is read once, so the fault tests and the diagnosis vector below describe the same
  // instant.
  const uint32_t in = e->DATA;
  // A low level is a driver fault. With the five lines high the vector is 1 + 2 + 4 + 8 + 16 = 31;
  // with only phase U low it is 27.
  auto level = [in](unsigned pin) -> uint16_t { return static_cast<uint16_t>((in >> pin) & 1u); };
  // 1. Driver faults count only in a run mode, where the drivers switch.
  if (td::port::ctrl_state() > td::port::kCtrlRun) {
    if (level(PDP_PIN_EX1) == 0 || level(PDP_PIN_EX2) == 0) raise(p, 3, F3_PDP_EXITATION);
    if (level(PDP_PIN_U) == 0) raise(p, 3, F3_PDP_PHASE_U);
    if (level(PDP_PIN_V) == 0) raise(p, 3, F3_PDP_PHASE_V);
    if (level(PDP_PIN_W) == 0) raise(p, 3, F3_PDP_PHASE_W);
  }
  // 2. Raw driver levels for diagnosis.
  td::port::pwm_set_pdp_vector(static_cast<int16_t>(level(PDP_PIN_EX1) + 2 * level(PDP_PIN_EX2) +
                                                    4 * level(PDP_PIN_U) + 8 * level(PDP_PIN_V) +
                                                    16 * level(PDP_PIN_W)));
  // 3.-6. Over-currents, over-speed, over-voltage.
  const td::port::Measurements m = td::port::measurements();
  if (beyond(m.Iu, p->Imax_protect)) raise(p, 2, F2_CTRL_MAX_I_PH_U);
  if (beyond(m.Iv, p->Imax_protect)) raise(p, 2, F2_CTRL_MAX_I_PH_V);
  if (beyond(m.Iw, p->Imax_protect)) raise(p, 2, F2_CTRL_MAX_I_PH_W);
  if (beyond(m.Iflux, p->Iflux_max)) raise(p, 2, F2_EXT_FLUX_MAX_I);
  if (beyond(td::port::running_speed(), p->speed_max)) raise(p, 2, F2_CTRL_SPEED_MAX);
  if (m.Udc > p->Umax_protect) raise(p, 1, F1_CTRL_HI_UDC);
  // 7. A consistent snapshot of all four words.
  {
    fw::IrqGuard g;
    p->masked_bit_fault1 = p->bit_fault1 & p->mask_fault1;
    FW_PREEMPT_POINT("sm_prot.masking");
    p->masked_bit_fault2 = p->bit_fault2 & p->mask_fault2;
    p->masked_bit_fault3 = p->bit_fault3 & p->mask_fault3;
    p->masked_bit_fault4 = p->bit_fault4 & p->mask_fault4;
  }
  // 8. State machine.
  p->E = (p->state_prev != p->state);
  // E is 1 only in the first pass after a change of state, and the entry actions below depend on
  // it.
  p->state_prev = p->state;
  switch (p->state) {
    case PROT_OFF: {
      // Raw bits are wiped in each pass of this state, so faults seen during the wait do not trip
      // the drive. From a counter of 0 the state lasts PROT_POWERED_OK_PASSES + 2 passes.
      const uint16_t before = p->powered_okCounter;
      ++p->powered_okCounter;
      clear_raw(p);
      if (before > PROT_POWERED_OK_PASSES) p->state = PROT_ON_OK;
      break;
    }
    case PROT_ON_OK:
      if (p->E) drv_status.bit.fault = 0;
      if ((p->masked_bit_fault1 | p->masked_bit_fault2 | p->masked_bit_fault3 | p->masked_bit_fault4) != 0) {
        p->state = PROT_FAIL;
      }
      cmd.bit.trip_reset = 0;
      break;
    case PROT_FAIL:
      // Cleared on entry so that commands given before the fault, a reset included, do not act;
      // the reset must be given anew while the drive is in this state.
      if (p->E) cmd.all = 0;
      drv_status.bit.fault = 1;
      td::port::pwm_off();
      if (cmd.bit.trip_reset) {
        p->state = PROT_ON_OK;
        // The masked words keep their bits until the next fast pass copies the raw ones, ahead of
        // its state test. A condition that persists raises its bit again and leads back to
        // PROT_FAIL.
        clear_raw(p);
        td::port::pwm_clear_last_pdp_vector();
        cmd.all = 0;
        sysTickers.reset(&sysTickers);
        if (td::port::pwm_trip_flag()) td::port::pwm_tz_reset();
      }
      break;
    default:
      break;
  }
}

void SM_Protect_ms_Calc(SSM_Protect* p) {
  p->Main_ErrorCode = pult_faults_lister.output & 0xFFu;
  // Position sensor in the run modes that need it.
  const int mode = td::port::ctrl_run_mode();
  if ((mode == td::port::kRunTrq || mode == td::port::kRunFdbSensorSpd) && td::port::sensor_fault() != 0) {
    raise(p, 2, F2_POS_SENSOR_FAULT);
  }
  // Broken phase, above a sixteenth of the nominal speed for more than a second. The counter
  // holds at its maximum so that the check never pauses on a long run.
  const td::port::Running r = td::port::running();
  if (!beyond(r.speed, kBreakPhaseSpeed)) {
    p->HiSpeedCounter = 0;
  } else {
    if (p->HiSpeedCounter < UINT16_MAX) ++p->HiSpeedCounter;
    if (p->HiSpeedCounter > kBreakPhaseDelayMs) {
      // A phase counts as broken when its RMS current lies more than an eighth of Imax_protect
      // below the mean of the other two. With Imax_protect 1.6 and RMS values 0, 0.5 and 0.5,
      // phase A gives 0.5 > 0.2 and raises its fault, while phase B gives -0.25.
      const int32_t t = p->Imax_protect >> 3;
      const int64_t a = r.IaRMS, b = r.IbRMS, c = r.IcRMS;
      if (((b + c) >> 1) - a > t) raise(p, 1, F1_CTRL_BREAK_PH_A);
      if (((c + a) >> 1) - b > t) raise(p, 1, F1_CTRL_BREAK_PH_B);
      if (((a + b) >> 1) - c > t) raise(p, 1, F1_CTRL_BREAK_PH_C);
    }
  }
  // Parameter restoration of either channel.
  if (co1_vars.ParamRestorationError != 0 || co2_vars.ParamRestorationError != 0) {
    raise(p, 2, F2_CAN_RESTORATION_ERROR);
  }
  // ADC references.
  const td::port::Measurements m = td::port::measurements();
  // The tolerance is relative: 0.1 accepts 0.675 to 0.825 V on the 0.75 V reference.
  const int32_t hi = kIqOne + p->ADC_refTolerance, lo = kIqOne - p->ADC_refTolerance;
  if (m.Ref0_03 > kRef0_03Max) raise(p, 3, F3_REF_0_03_FAIL);
  if (m.Ref0_75 > _IQmpy(kRef0_75, hi) || m.Ref0_75 < _IQmpy(kRef0_75, lo)) raise(p, 3, F3_REF_0_75_FAIL);
  if (m.Ref15 > _IQmpy(kRef15, hi) || m.Ref15 < _IQmpy(kRef15, lo)) raise(p, 3, F3_REF_15_FAIL);
  // Reads the masked copy, so a reference fault that is masked off does not raise the general ADC
  // fault.
  if (p->masked_bit_fault3 & F3_REF_FAULTS) raise(p, 1, F1_CONTROLLER_ADC_FAIL);
  // Event log: one fault number per millisecond.
  const uint16_t i = p->WriteCounter;
  const unsigned w = i / 16u, b = i % 16u;
  const uint16_t bit = static_cast<uint16_t>(1u << b);
  uint16_t* written = written_word(p, w);
  if (*masked_word(p, w) & bit) {
    // The written word remembers what has been logged, so a standing fault is logged once, and
    // again only after a visit has found it clear.
    if (!(*written & bit)) {
      FaultLog.write(&FaultLog, static_cast<uint16_t>(i + 1u));
      *written = static_cast<uint16_t>(*written | bit);
    }
  } else {
    *written = static_cast<uint16_t>(*written & ~bit);
  }
  p->WriteCounter = static_cast<uint16_t>(i + 1u >= 64u ? 0u : i + 1u);
}

void SM_Protect_Slow_Calc(SSM_Protect* p) {
  // Protocol version of the master's command PDO, while it arrives under remote control.
  if (sw.ControlType != 0 && sm_net.CAN_PDO_Online != 0) {
    if (RPDO_pack1.bit.CANProtocolVersion != verHwSw.CANOpenProtocolVersion) {
      raise(p, 1, F1_WRONG_CANOPEN_PROTOCOL);
    }
  }
  if (td::port::ctrl_state() == td::port::kRunFdbSensorSpd && td::port::torque_ref() < 0) {
    raise(p, 1, F1_SETTING_ERROR);
  }
  const td::port::Temperatures t = td::port::temperatures();
  if (t.ExtTempMotorEx1 > p->TemprEx_protect) raise(p, 1, F1_DRIVE_EX_OVERHEAT);
  if (t.ExtTempMotorPhase1 > p->TemprMotorWindings_protect || t.ExtTempMotorPhase2 > p->TemprMotorWindings_protect ||
      t.ExtTempMotorPhase3 > p->TemprMotorWindings_protect) {
    raise(p, 1, F1_DRIVE_OVERHEAT);
  }
  if (t.ExtTempInvU > p->TemprInvertSW_protect || t.ExtTempInvV > p->TemprInvertSW_protect ||
      t.ExtTempInvW > p->TemprInvertSW_protect) {
    raise(p, 1, F1_INVERT_OVERHEAT);
  }
  if (t.TempGear > p->TemprGearbox_protect) raise(p, 1, F1_GEARBOX_OVERHEAT);
  if (td::port::thermal_tau() > kIqOne) raise(p, 1, F1_DRIVE_OVERHEAT_BY_MODEL);
  // Mask access by fault number.
  const uint16_t n = p->NumOfRWFault;
  const bool valid = n >= 1 && n <= 64;
  // RWFaultState works in both directions: a value that differs from the one left by the last pass
  // is a write to the mask bit of fault n. Fault 17 is bit 0 of mask_fault2.
  if (p->RWFaultState != p->RWFaultStatePrev && valid) {
    uint16_t* mask = mask_word(p, (n - 1u) / 16u);
    const uint16_t bit = static_cast<uint16_t>(1u << ((n - 1u) % 16u));
    *mask = static_cast<uint16_t>((p->RWFaultState & 1u) ? (*mask | bit) : (*mask & ~bit));
  }
  p->NumOfRWFaultPrev = n;
  if (valid) {
    p->RWFaultState = static_cast<uint16_t>((*mask_word(p, (n - 1u) / 16u) >> ((n - 1u) % 16u)) & 1u);
  }
  // Stored last so that the value just read back from the mask is not taken for a write in the
  // next pass.
  p->RWFaultStatePrev = p->RWFaultState;
}
