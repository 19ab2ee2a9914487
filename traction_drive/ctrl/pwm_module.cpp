// The stator PWM: timers 3, 4, 5 drive phases A, B, C with complementary outputs and 4.18 us
// hardware dead time, timer 8 paces the ADC. Compare values and periods go through shadow
// registers loaded at counter zero, so the values of one fast step drive the next period.
#include "traction_drive/ctrl/pwm_module.h"

#include <initializer_list>

#include "common/iq_math.h"
#include "common/sat.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/sm_ctrl.h"

constinit TPWM_Module pwm = PWM_MODULE_DEFAULTS;
constinit TLookUpXY f_PWM_Iq_Curve = LOOKUP_DEFAULTS;

k1921::PwmBlock* PWM_Module_TimerA(const SPWM_Module* p) { return p->PWM_A ? p->PWM_A : k1921::NT_PWM(kPwmTimerA); }
k1921::PwmBlock* PWM_Module_TimerB(const SPWM_Module* p) { return p->PWM_B ? p->PWM_B : k1921::NT_PWM(kPwmTimerB); }
k1921::PwmBlock* PWM_Module_TimerC(const SPWM_Module* p) { return p->PWM_C ? p->PWM_C : k1921::NT_PWM(kPwmTimerC); }

namespace {

using namespace k1921;

constexpr uint32_t kDeadTicks = 418;  // 4.18 us

// Whether the last step's second load reached the shadow registers: then they hold what
// the first load of this step would write again (both before the same counter zero).
bool g_loaded = false;
constexpr uint32_t kPortF = 5, kPortG = 6, kPortH = 7;

// A zero ADC multiple would divide by zero; it counts as one start per carrier period.
int32_t adc_period(const SPWM_Module* p) { return p->k_pwm / (p->k_adc_int == 0 ? 1 : p->k_adc_int); }

void load(SPWM_Module* p) {
  PWM_Module_TimerA(p)->CMPA = CMPA_CMPA::val(static_cast<uint32_t>(p->GammaA));
  PWM_Module_TimerB(p)->CMPA = CMPA_CMPA::val(static_cast<uint32_t>(p->GammaB));
  PWM_Module_TimerC(p)->CMPA = CMPA_CMPA::val(static_cast<uint32_t>(p->GammaC));
  const auto prd = static_cast<uint32_t>(p->k_pwm);
  PWM_Module_TimerA(p)->TBPRD = prd;
  PWM_Module_TimerB(p)->TBPRD = prd;
  PWM_Module_TimerC(p)->TBPRD = prd;
  NT_PWM(kPwmTimerAdc)->TBPRD = static_cast<uint32_t>(adc_period(p));
}

int32_t clamp_frequency(int32_t f) { return f < PWM_FREQ_MIN ? PWM_FREQ_MIN : f > PWM_FREQ_MAX ? PWM_FREQ_MAX : f; }

// Carrier in Hz and its period in IQ24 seconds, from Frequency (IQ10 kHz, not 0).
void derive_period(const SPWM_Module* p) {
  drv_params.pwm_freq = (p->Frequency * 1000) >> 10;
  if (drv_params.pwm_freq > 0) {
    drv_params.fastcalc_prd = fw::sat_f32_to_i32(16777216.0f / static_cast<float>(drv_params.pwm_freq));
  }
}

void set_pin_function(unsigned port, unsigned pin, uint32_t field) {
  CommonRegBlock* c = NT_COMMON_REG();
  const uint32_t v = c->GPIOPCTL[port];
  c->GPIOPCTL[port] = (v & ~(3u << (2 * pin))) | (field << (2 * pin));
}

uint32_t aq_actions() { return AQ_ZRO::val(AQ_CLEAR) | AQ_CAU::val(AQ_SET) | AQ_CAD::val(AQ_CLEAR); }

void init_timers(SPWM_Module* p) {
  p->PWM_A = NT_PWM(kPwmTimerA);
  p->PWM_B = NT_PWM(kPwmTimerB);
  p->PWM_C = NT_PWM(kPwmTimerC);
  PWM_Module_SlowCalc(p);
  PwmBlock* a = p->PWM_A;
  a->TBPRD = 4000;
  p->k_pwm = 4000;
  p->FreqPrev = 0;
  for (PwmBlock* t : {p->PWM_A, p->PWM_B, p->PWM_C}) {
    t->TZCLR = TZ_INT | TZ_CBC | TZ_OST;
    t->TZINTCLR = TZINTCLR_INT;
  }
  // Phase A: the master of the three, sync out at counter zero, fast interrupt at zero.
  a->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_PHSEN::val(0) | TBCTL_PRDLD::val(0) |
             TBCTL_HSPCLKDIV::val(TB_HSDIV1) | TBCTL_CLKDIV::val(TB_DIV1) | TBCTL_SYNCOSEL::val(TB_CTR_ZERO) |
             TBCTL_FREE_SOFT::val(0);
  a->TBPHS = 0;
  a->TBCTR = 0;
  a->CMPCTL = 0;  // both compares shadowed, loaded at counter zero
  a->CMPA = 0;
  a->AQCTLA = aq_actions();
  a->AQCTLB = aq_actions();
  a->AQSFRC = AQSFRC_RLDCSF::val(3);
  a->DBRED = kDeadTicks;
  a->DBFED = kDeadTicks;
  a->DBCTL = DBCTL_IN_MODE::val(2) | DBCTL_POLSEL::val(2) | DBCTL_OUT_MODE::val(3);
  a->TZSEL = TZSEL_OSHT0_5;
  a->TZCTL = TZCTL_TZA::val(TZ_FORCE_LOW) | TZCTL_TZB::val(TZ_FORCE_LOW);
  a->TZEINT = 0;
  a->ETSEL = ETSEL_INTSEL::val(ET_CTR_ZERO) | ETSEL_INTEN;
  a->ETPS = ETPS_INTPRD::val(0);
  for (PwmBlock* t : {p->PWM_B, p->PWM_C}) {
    t->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_SYNCOSEL::val(TB_SYNC_IN);
    t->TBPHS = 1;
    t->TBCTR = 0;
    t->TBPRD = static_cast<uint32_t>(a->TBPRD);
    t->CMPCTL = 0;
    t->CMPA = 0;
    t->AQCTLA = static_cast<uint32_t>(a->AQCTLA);
    t->AQCTLB = static_cast<uint32_t>(a->AQCTLB);
    t->AQSFRC = AQSFRC_RLDCSF::val(3);
    t->DBRED = static_cast<uint32_t>(a->DBRED);
    t->DBFED = static_cast<uint32_t>(a->DBFED);
    t->DBCTL = static_cast<uint32_t>(a->DBCTL);
    t->TZSEL = TZSEL_OSHT0_5;
    t->TZCTL = TZCTL_TZA::val(TZ_FORCE_LOW) | TZCTL_TZB::val(TZ_FORCE_LOW);
    t->TZEINT = 0;
    t->ETSEL = 0;
  }
  // Timer 8: the ADC starts, a tenth of the carrier period until the first 1 ms step.
  PwmBlock* t8 = NT_PWM(kPwmTimerAdc);
  t8->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_PHSEN::val(1) | TBCTL_SYNCOSEL::val(TB_SYNC_IN);
  t8->TBPHS = 1;
  t8->TBCTR = 0;
  t8->TBPRD = static_cast<uint32_t>(a->TBPRD) / 10;
  t8->CMPCTL = 0;
  t8->CMPA = CMPA_CMPA::val(30000);
  t8->ETSEL = ETSEL_INTSEL::val(ET_CTR_ZERO) | ETSEL_INTEN;
  t8->ETPS = ETPS_INTPRD::val(0);
  for (PwmBlock* t : {p->PWM_B, p->PWM_C}) {
    t->TZCLR = TZ_INT | TZ_OST;
    t->TZINTCLR = TZINTCLR_INT;
  }
}

}  // namespace

void PWM_Module_Init(SPWM_Module* p) {
  init_timers(p);
  g_loaded = false;
  NT_GPIO(kPortF)->ALTFUNCSET = 1u << 3;
  NT_GPIO(kPortG)->ALTFUNCSET = (1u << 5) | (1u << 6) | (1u << 7);
  NT_GPIO(kPortH)->ALTFUNCSET = (1u << 2) | (1u << 3);
  set_pin_function(kPortF, 3, 0);
  set_pin_function(kPortG, 5, 0);
  set_pin_function(kPortG, 6, 0);
  set_pin_function(kPortG, 7, 1);
  set_pin_function(kPortH, 2, 0);
  set_pin_function(kPortH, 3, 0);
  // Stop all nine time bases, then start them in one write so that they count in step.
  PwmSyncBlock* sync = NT_PWM_SYNC();
  sync->PWM_SYNC = sync->PWM_SYNC & ~PWM_SYNC_ALL;
  sync->PWM_CTRL = 8;  // SYNCREG 1
  p->f_PWM_filter.T = _IQ(0.2);
  sync->PWM_SYNC = PWM_SYNC_ALL;
}

void PWM_Module_Update(SPWM_Module* p) {
  if (!g_loaded) {
    fw::IrqGuard guard;
    if (static_cast<int32_t>(PWM_Module_TimerA(p)->TBCTR) > PWM_GAMMA_LOAD_OFFSET) load(p);
  }
  switch (p->PWM_type) {
    case PWM_TYPE_12SECT_NO_SV: PWM_Module_12_No_SV_Update(p); break;
    case PWM_TYPE_6SECT_NO_SV: PWM_Module_6_No_SV_Update(p); break;
    case PWM_TYPE_FLY_PWM: PWM_Module_Fly_Update(p); break;
    case PWM_TYPE_SIN_PWM: PWM_Module_Sin_Update(p); break;
    default: break;  // the compare values keep their last values
  }
  FW_PREEMPT_POINT("pwm.update.modulated");
  bool differ = false;
  {
    fw::IrqGuard guard;
    g_loaded = static_cast<int32_t>(PWM_Module_TimerA(p)->TBCTR) > PWM_GAMMA_LOAD_OFFSET;
    if (g_loaded) {
      const uint32_t pa = PWM_Module_TimerA(p)->TBPRD, pb = PWM_Module_TimerB(p)->TBPRD, pc = PWM_Module_TimerC(p)->TBPRD;
      differ = !(pa == pb && pb == pc);
      load(p);
    }
  }
  if (differ) {
    if (sm_ctrl.state != CTRL_STOP) {
      td::port::raise_fault1(td::port::kF1ProgramCommon);
    } else {
      const uint32_t pb = PWM_Module_TimerB(p)->TBPRD, pc = PWM_Module_TimerC(p)->TBPRD;
      PWM_Module_TimerA(p)->TBPRD = pb > pc ? pb : pc;
    }
  }
}

void PWM_Module_msCalc(SPWM_Module* p) {
  if (sw.f_PWM_Iq_Curve_Ena != 0) {
    int32_t x = 0;
    for (const int32_t v : {cur_par.IqRef, cur_par.IdRef, adc.Iu, adc.Iv, adc.Iw, cur_par.Is}) {
      const int32_t m = v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v;
      if (m > x) x = m;
    }
    p->f_PWM_filter.input = f_PWM_Iq_Curve.calc_NoExtrapolation(x, &f_PWM_Iq_Curve);
    FILTER_Calc(&p->f_PWM_filter);
    p->Frequency = p->f_PWM_filter.output >> 14;
  }
  // The frequency is brought into its bounds before any product is formed from it (a value
  // beyond them would overflow the products and give a carrier the timers cannot run). A
  // frequency of 0 (before the background clamps it) keeps the last carrier values.
  if (p->Frequency != 0) {
    p->Frequency = clamp_frequency(p->Frequency);
    derive_period(p);
  }
  if (p->Frequency != p->FreqPrev && p->Frequency != 0) {
    const float q = 102400000.0f / static_cast<float>(2 * p->Frequency);
    p->k_pwmTmp = fw::sat_f32_to_i32(q * 1024.0f) >> 10;
    if (p->k_pwmTmp < 3000) p->k_pwmTmp = 3000;
    p->k_pwm = p->k_pwmTmp;
    derive_period(p);
    p->FreqPrev = p->Frequency;
  }
  p->GammaMagFiltered = fw::iq::wrap_add(p->GammaMagFiltered, fw::iq::wrap_sub(p->GammaMag, p->GammaMagFiltered) >> 3);
}

void PWM_Module_SlowCalc(SPWM_Module* p) {
  p->Frequency = clamp_frequency(p->Frequency);
  const int32_t ratio = fw::sat_f32_to_i32(static_cast<float>(drv_params.fastcalc_prd) / 1677.0f * 16777216.0f);
  drv_params.Tk_pwm_freq = static_cast<float>(ratio) / 16777216.0f;
}

void PWM_Module_block_PWM(SPWM_Module* p) {
  // Output A low and B high at the action qualifier: through the active-high complementary
  // dead band both switches of every leg stay off.
  PWM_Module_TimerA(p)->AQCSFRC = AQCSFRC_A_LOW_B_HIGH;
  PWM_Module_TimerB(p)->AQCSFRC = AQCSFRC_A_LOW_B_HIGH;
  PWM_Module_TimerC(p)->AQCSFRC = AQCSFRC_A_LOW_B_HIGH;
}

void PWM_Module_unblock_PWM(SPWM_Module* p) {
  PWM_Module_TimerA(p)->AQCSFRC = 0;
  PWM_Module_TimerB(p)->AQCSFRC = 0;
  PWM_Module_TimerC(p)->AQCSFRC = 0;
}

void PWM_Module_TZ_Reset(SPWM_Module* p) {
  PWM_Module_TimerA(p)->TZCLR = TZ_INT | TZ_CBC | TZ_OST;
  PWM_Module_TimerB(p)->TZCLR = TZ_INT | TZ_CBC | TZ_OST;
  PWM_Module_TimerC(p)->TZCLR = TZ_INT | TZ_CBC | TZ_OST;
}

void PWM_Module_GPIO_View(SPWM_Module* p) {
  const uint32_t f = NT_GPIO(kPortF)->DATA, g = NT_GPIO(kPortG)->DATA, h = NT_GPIO(kPortH)->DATA;
  p->GPIO_PWMA_View = static_cast<uint16_t>(((f >> 0) & 1u) | (((f >> 2) & 1u) << 1) | (((f >> 4) & 1u) << 2) |
                                            (((g >> 2) & 1u) << 3) | (((g >> 3) & 1u) << 4) | (((g >> 4) & 1u) << 5));
  p->GPIO_PWMB_View = static_cast<uint16_t>(h & 1u);
}
