/*
 * Steps three latching fault machines that follow the same path: limits and pins set bits in
 * bit_fault through prot_raise, a masked copy decides whether to trip, and the state goes from
 * PROT_OFF through PROT_ON_OK to PROT_FAIL. Only the fast steps change the state; the millisecond
 * and slow steps at most raise bits for the next fast step to act on. Leaving PROT_FAIL takes a
 * reset word equal to 1.
 */
#include "converter_brake/protect.h"

#include "canopen/co_odvars.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/cb_dlog.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

constinit TicSmProt icSmProt = IC_SM_PROT_DEFAULTS;
constinit TbrSmProt brSmProt = BR_SM_PROT_DEFAULTS;
constinit TSM_Protect generalSmProt = SM_PROTECT_DEFAULTS;

void prot_raise(volatile uint16_t* word, uint16_t bits) {
  // Several contexts set bits of one word; a preempted read-modify-write would lose a bit.
  fw::IrqGuard guard;
  const uint16_t old = *word;
  FW_PREEMPT_POINT("cb_prot_raise");
  *word = static_cast<uint16_t>(old | bits);
}

namespace {

// Widened before negation, because the most negative int32_t has no positive counterpart in 32
// bits.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// The masked copy, taken while no other context changes the word.
template <typename P>
void mask(P* p) {
  fw::IrqGuard guard;
  // A bit outside mask_fault stays visible in bit_fault but cannot trip; with a mask of 0 the
  // machine never reaches PROT_FAIL.
  p->masked_bit_fault = static_cast<uint16_t>(p->bit_fault & p->mask_fault);
}

// One pass of the start-up delay: true once the counter before the increment exceeds it.
template <typename P>
bool startup_delay_over(P* p) {
  p->bit_fault = 0;
  // The counter is tested before its increment: starting from 0, pass 5001 sees 5000 and still
  // waits, pass 5002 sees 5001 and ends the delay. Bits raised meanwhile are dropped on each pass.
  const uint16_t before = p->powered_okCounter;
  p->powered_okCounter = static_cast<uint16_t>(before + 1);
  return before > PROT_STARTUP_PASSES;
}

}  // namespace

void IC_SM_Protect_Init(SicSmProt* p) {
  p->state = PROT_OFF;
  p->state_prev = 255;
}
void IC_SM_Protect_Slow_Calc(SicSmProt*) {}

void IC_SM_Protect_Fast_Calc(SicSmProt* p) {
  uint16_t bits = 0;
  if (magnitude(adc.Idcdc.valueInstant) > p->IplMax) bits |= F1_IC_OVERCURRENT;
  if (adc.Upl.valueInstant > p->UplMax) bits |= F1_IC_HIGH_UPL;
  if (cb_pin_level(IC_HW_FAULT_PIN) == 0) bits |= F1_IC_HW_FAULT;
  if (cb_pin_level(FPGA_PIN) == 0) bits |= F1_FPGA_FAULT;
  if (bits) prot_raise(&p->bit_fault, bits);
  // Masking follows the raise, so a limit exceeded in this pass trips in this pass.
  mask(p);
  // Compared before the switch changes the state, so E is 1 for exactly the first pass spent in a
  // new state.
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case PROT_OFF:
      if (startup_delay_over(p)) p->state = PROT_ON_OK;
      break;
    case PROT_ON_OK:
      // Discards a reset request made while healthy; otherwise it would clear the next fault as
      // soon as it latched.
      p->resetFault = 0;
      if (p->masked_bit_fault != 0) p->state = PROT_FAIL;
      break;
    case PROT_FAIL:
      if (p->E) dlog_start_event(DLOG_STARTBIT_IC_FAULT);
      if (p->resetFault == 1) {
        p->resetFault = 0;
        // Clears masked-out bits too. If the cause persists, the next pass raises its bit again
        // and, if unmasked, trips again.
        p->bit_fault = 0;
        p->state = PROT_ON_OK;
      }
      break;
    default:
      break;
  }
}

void IC_SM_Protect_ms_Calc(SicSmProt* p) {
  // Uses the filtered temperature and leaves the state alone; the next fast step masks the bit and
  // trips on it.
  if (adc.tICmodule.valueFiltered > p->Tmax) prot_raise(&p->bit_fault, F1_IC_OVERHEAT);
}

void BR_SM_Protect_Init(SbrSmProt* p) {
  p->state = PROT_OFF;
  p->state_prev = 255;
}
void BR_SM_Protect_Slow_Calc(SbrSmProt*) {}

void BR_SM_Protect_Fast_Calc(SbrSmProt* p) {
  uint16_t bits = 0;
  if (adc.Ibr.valueInstant > p->Imax) bits |= F1_BR_OVERCURRENT;
  if (adc.Udc.valueInstant > p->Umax) bits |= F1_BR_HIGH_UDC;
  if (cb_pin_level(BR_HW_FAULT_PIN) == 0) bits |= F1_BR_HW_FAULT;
  if (bits) prot_raise(&p->bit_fault, bits);
  mask(p);
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case PROT_OFF:
      if (startup_delay_over(p)) {
        p->state = PROT_ON_OK;
        p->resetFault = 0;
      }
      break;
    case PROT_ON_OK:
      p->resetFault = 0;
      if (p->masked_bit_fault != 0) p->state = PROT_FAIL;
      break;
    case PROT_FAIL:
      // E limits the logger start to one request per trip, made on the pass after the transition.
      if (p->E) dlog_start_event(DLOG_STARTBIT_BR_FAULT);
      if (p->resetFault == 1) {
        p->resetFault = 0;
        p->bit_fault = 0;
        p->state = PROT_ON_OK;
      }
      break;
    default:
      break;
  }
}

void BR_SM_Protect_ms_Calc(SbrSmProt* p) {
  if (adc.tBRmodule.valueFiltered > p->Tmax) prot_raise(&p->bit_fault, F1_BR_OVERHEAT);
}

void SM_Protect_Init(SSM_Protect* p) {
  p->state = PROT_OFF;
  p->state_prev = 255;
}

void SM_Protect_Fast_Calc(SSM_Protect* p) {
  mask(p);
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case PROT_OFF:
      if (startup_delay_over(p)) p->state = PROT_ON_OK;
      break;
    case PROT_ON_OK:
      p->resetFaults = 0;
      if (p->masked_bit_fault != 0) {
        // Unlike the two converter machines, this one switches both PWMs off itself, before it
        // records PROT_FAIL.
        icPwm.off(&icPwm);
        brPwm.off(&brPwm);
        p->state = PROT_FAIL;
      }
      break;
    case PROT_FAIL:
      if (p->resetFaults == 1) {
        p->resetFaults = 0;
        p->bit_fault = 0;
        p->state = PROT_ON_OK;
      }
      break;
    default:
      break;
  }
}

void SM_Protect_ms_Calc(SSM_Protect*) {}

void SM_Protect_Slow_Calc(SSM_Protect* p) {
  // Raised again on each slow call while either flag is nonzero, so a fault reset alone does not
  // get rid of it.
  if (co1_vars.ParamRestorationError != 0 || co2_vars.ParamRestorationError != 0) {
    prot_raise(&p->bit_fault, F1_GENERAL_PAR_RESTORE);
  }
}
