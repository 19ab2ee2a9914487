// Rotor-position sensor. The capture interrupts (priority 3) preempt the fast step; the fast
// steps switch the units' interrupts off at the source while they read shared fields, or mask
// all interrupts around the few multi-word updates.
#include "traction_drive/ctrl/dpr_ecap.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "traction_drive/ctrl/drive_params.h"

constinit TDPReCAP DPReCAP = DPRECAP_DEFAULTS;

namespace {

using namespace k1921;

constexpr uint32_t kPortG = 6;
constexpr int32_t kSector = 0x2AAAAA;      // 1/6 turn
constexpr int32_t kHalfSector = 0x155555;  // 1/12 turn

[[gnu::always_inline]] inline CapBlock* unit(const SDPReCAP* p, unsigned ch) {
  CapBlock* u = ch == 0 ? p->NT_CAP_0 : ch == 1 ? p->NT_CAP_1 : p->NT_CAP_2;
  return u ? u : NT_CAP(kDprCapUnit0 + ch);
}

// The three units' capture interrupts on or off at the source. Init has pointed the record at
// the units, so the steps that gate them (every carrier period) use the pointers as they are.
void interrupts(const SDPReCAP* p, bool on) {
  const uint32_t v = on ? (EC_CEVT0 | EC_CEVT1) : 0u;
  p->NT_CAP_0->ECEINT = v;
  p->NT_CAP_1->ECEINT = v;
  p->NT_CAP_2->ECEINT = v;
}

int32_t sector_angle(unsigned code, int32_t old) {
  switch (code) {
    case 3: return 0;
    case 1: return 0x2AAAAA;
    case 5: return 0x555555;
    case 4: return 0x800000;
    case 6: return 0xAAAAAA;
    case 2: return 0xD55555;
    default: return old;  // 0 and 7
  }
}

void wrong_code(SDPReCAP* p) {
  ++p->WrongCodeCounter;
  ++p->WrongCodeCounterPerSec;
}

// Inlined into each channel's step, so the channel is a constant there. The flags are taken
// and written back whole: the fast steps that share them cannot preempt a capture interrupt.
[[gnu::always_inline]] inline void edge(SDPReCAP* p, unsigned ch) {
  SDPReCAPFlagBits f = p->DPReCAP_FLG1.bit;
  if (p->cnt > 1) {
    // The zero-speed time-out (DPReCAP_HelpCalc).
    if (p->milsec > p->milsecFIX) {
      p->speed = 0;
      f.ZeroFLG = 1;
    } else {
      f.ZeroFLG = 0;
    }
    // Direction from the channel of the previous edge: the forward successor gives 0.
    const unsigned prev = f.CAPnumber;
    const uint16_t dir = prev == ch ? !f.PrevDir : (prev == (ch + 2) % 3 ? 0 : 1);
    f.Dir = dir & 1u;
    if (f.Dir != f.PrevDir) {
      f.PrevDir = f.Dir;
      p->cnt2 = 1;
    }
    CapBlock* u = unit(p, ch);
    const uint32_t flags = u->ECFLG;
    uint32_t t = 0;
    if (flags & EC_CEVT0) {
      t = u->CAP0;
    } else if (flags & EC_CEVT1) {
      t = u->CAP1;
    }
    if (ch == 0 && (flags & EC_CEVT1)) p->CAP1 = u->CAP1;
    p->Ts = 6u * (t - p->PrevTs);
    p->PrevTs = t;
    uint32_t& last = ch == 0 ? p->PrevTspeed0 : ch == 1 ? p->PrevTspeed1 : p->PrevTspeed2;
    p->Tspeed = t - last;
    last = t;
  } else {
    p->Ts = 0;
    p->Tspeed = 0;
  }
  ++p->cnt;
  p->milsec = 0;
  f.CAPnumber = ch & 3u;
  p->DPReCAP_FLG1.bit = f;
}

}  // namespace

void DPReCAP_Init(SDPReCAP* p) {
  p->NT_CAP_0 = NT_CAP(kDprCapUnit0);
  p->NT_CAP_1 = NT_CAP(kDprCapUnit0 + 1);
  p->NT_CAP_2 = NT_CAP(kDprCapUnit0 + 2);
  CommonRegBlock* c = NT_COMMON_REG();
  c->GPIOPCTL[kPortG] = c->GPIOPCTL[kPortG] & ~((3u << 20) | (3u << 22) | (3u << 24));
  NT_GPIO(kPortG)->ALTFUNCSET = kDprPins;
  c->GPIOQUALEN_GH = kDprPins;
  c->GPIOQUALMODE_GH = kDprPins;
  c->GPIOQUALSAMPLE = (c->GPIOQUALSAMPLE & 0xFFFF0000u) | 250u;
  for (unsigned ch = 0; ch < 3; ++ch) {
    CapBlock* u = unit(p, ch);
    u->ECEINT = 0;
    u->ECCLR = EC_ALL;
    u->ECCTL0 = 0;  // loading off while configuring
    u->ECCTL1 = 0;  // counter stopped
    // Event 0 on the falling edge, event 1 on the rising one, absolute time stamps.
    u->ECCTL0 = ECCTL0_PRESCALE::val(0) | ECCTL0_CAP0_POL::val(1) | ECCTL0_CAP1_POL::val(0) |
                ECCTL0_CTR_RST1::val(0) | ECCTL0_CTR_RST2::val(0);
    u->ECCTL1 = ECCTL1_CONT_ONESHT::val(0) | ECCTL1_STOP_WRAP::val(1) | ECCTL1_SYNCO_SEL::val(2) |
                ECCTL1_CAP_APWM::val(0) | ECCTL1_TSCTRSTOP::val(1) | ECCTL1_REARM::val(0);
    u->ECCTL0 = u->ECCTL0 | ECCTL0_CAPLDEN::val(1);
    u->ECEINT = EC_CEVT0 | EC_CEVT1;
  }
  const int32_t np = static_cast<int32_t>(drv_params.speed_nom) * drv_params.p;
  p->TsNom = np > 0 ? 30u * (100000000u / static_cast<uint32_t>(np)) : 0u;
  p->TsNomMilsec = np > 0 ? 100000u / static_cast<uint32_t>(np) : 0u;
  DPReCAP_Angle6Calc(p);
  p->CAP_WrongEdgeCnt = 0;
}

namespace {
// The sector from the pin levels read at `pins`.
void sector_from(SDPReCAP* p, uint32_t pins) {
  const unsigned c1 = (pins >> 10) & 1u, c2 = (pins >> 11) & 1u, c3 = (pins >> 12) & 1u;
  unsigned code = p->Direction == 0 ? (c1 | c2 << 1 | c3 << 2) : (c3 | c2 << 1 | c1 << 2);
  if (code == 0 && p->NumOfBadChannel >= 1 && p->NumOfBadChannel <= 3) code = 1u << (p->NumOfBadChannel - 1);
  p->DPReCAP_CODE.bit.Code = code & 7u;
  p->Angle6 = sector_angle(code, p->Angle6);
  if (code == 0) wrong_code(p);
}

// One edge of a channel in its capture interrupt. The three units share one priority, so
// none interrupts another: the sector is read without switching their interrupts off.
[[gnu::always_inline]] inline bool take_edge(SDPReCAP* p, CapBlock* u, int16_t& ena, int16_t& wrong,
                                             void (*calc)(SDPReCAP*)) {
  u->ECCLR = EC_INT;
  if (ena == 0) {
    p->CAP_WrongEdgeCnt = static_cast<int16_t>((p->CAP_WrongEdgeCnt + 1) & 0xFF);
    wrong = static_cast<int16_t>(static_cast<uint16_t>(wrong) + 1u);
    return false;
  }
  ena = 0;
  if (p->Angle6Calc == DPReCAP_Angle6Calc) {
    sector_from(p, NT_GPIO(kPortG)->DATA);
  } else {
    p->Angle6Calc(p);
  }
  calc(p);
  return true;
}
}  // namespace

void DPReCAP_Angle6Calc(SDPReCAP* p) {
  const uint32_t pins = NT_GPIO(kPortG)->DATA;
  interrupts(p, false);
  sector_from(p, pins);
  interrupts(p, true);
}

void DPReCAP_AngleErrorCalc(SDPReCAP* p) {
  const int32_t d = fw::iq::signed_turn(fw::iq::wrap_sub(p->Angle6, p->AnglePrev));
  p->AnglePrev = p->Angle6;
  if ((d > kDprJumpLimit || d < -kDprJumpLimit) && p->NumOfBadChannel == 0) wrong_code(p);
}

void DPReCAP_calc_10k(SDPReCAP* p) {
  // The edge handlers (higher priority) reset milsec: the count is advanced under the same
  // mask, or an edge between its read and its write would be undone.
  fw::IrqGuard guard;
  const uint32_t m = p->milsec;
  FW_PREEMPT_POINT("dpr.milsec");
  p->milsec = m + 1;
  constexpr uint32_t kRearm = EC_CEVT0 | EC_CEVT1 | EC_INT;
  if (p->CAPCalcEna0 == 0) {
    p->CAPCalcEna0 = 1;
    p->NT_CAP_0->ECCLR = kRearm;
  }
  if (p->CAPCalcEna1 == 0) {
    p->CAPCalcEna1 = 1;
    p->NT_CAP_1->ECCLR = kRearm;
  }
  if (p->CAPCalcEna2 == 0) {
    p->CAPCalcEna2 = 1;
    p->NT_CAP_2->ECCLR = kRearm;
  }
}

void DPReCAP_CAP0Calc(SDPReCAP* p) { edge(p, 0); }
void DPReCAP_CAP1Calc(SDPReCAP* p) { edge(p, 1); }
void DPReCAP_CAP2Calc(SDPReCAP* p) { edge(p, 2); }

void DPReCAP_HelpCalc(SDPReCAP* p) {
  if (p->milsec > p->milsecFIX) {
    p->speed = 0;
    p->DPReCAP_FLG1.bit.ZeroFLG = 1;
  } else {
    p->DPReCAP_FLG1.bit.ZeroFLG = 0;
  }
}

bool DPReCAP_CaptureEdge(SDPReCAP* p, unsigned channel) {
  switch (channel) {
    case 0: return take_edge(p, unit(p, 0), p->CAPCalcEna0, p->CAP_WrongEdgeCnt0, p->CAP0Calc);
    case 1: return take_edge(p, unit(p, 1), p->CAPCalcEna1, p->CAP_WrongEdgeCnt1, p->CAP1Calc);
    default: return take_edge(p, unit(p, 2), p->CAPCalcEna2, p->CAP_WrongEdgeCnt2, p->CAP2Calc);
  }
}

void DPReCAP_AngleCalc(SDPReCAP* p) {
  interrupts(p, false);
  int32_t a = kHalfSector;
  const auto& f = p->DPReCAP_FLG1.bit;
  if (p->speed != 0 && f.AngleMode && p->Ts != 0) {
    // Time since the last edge over the period estimate; the unsigned difference stays right
    // when the time-stamp counter wraps between the two.
    const uint32_t since = static_cast<uint32_t>(unit(p, f.CAPnumber)->TSCTR) - p->PrevTs;
    a = fw::sat_f32_to_i32(static_cast<float>(since) / static_cast<float>(p->Ts) * 16777216.0f);
    if (a > kSector || a < 0) a = kSector;
  }
  if (f.Dir) a = kSector - a;
  if (p->Direction != 0) a = kSector - a;
  p->Angle = fw::iq::wrap_add(p->Angle6, fw::iq::wrap_add(a, p->AngleOffset)) & 0xFFFFFF;
  interrupts(p, true);
}

void DPReCAP_SpeedCalc(SDPReCAP* p) {
  auto& f = p->DPReCAP_FLG1.bit;
  if (p->Tspeed != 0 && !f.ZeroFLG) {
    int32_t s = fw::sat_f32_to_i32(static_cast<float>(p->TsNom) / static_cast<float>(p->Tspeed) * 16777216.0f);
    if (f.Dir) s = -s;
    if (p->Direction != 0) s = -s;
    p->speed = s;
  } else {
    p->speed = 0;
  }
  if (p->milsecREF != p->milsecPrevREF) {
    p->milsecFIX = p->milsecREF * 10u;
    p->speedMinREF = p->milsecFIX == 0 ? 0
                                       : fw::sat_f32_to_i32(static_cast<float>(p->TsNomMilsec) /
                                                            static_cast<float>(p->milsecFIX) * 16777216.0f);
    p->milsecPrevREF = p->milsecREF;
  }
  fw::IrqGuard guard;
  if (p->milsec > p->milsecFIX) {
    p->speed = 0;
    f.ZeroFLG = 1;
  }
  const int32_t m = p->speed < 0 ? -p->speed : p->speed;
  f.SpeedMinFLG = m > p->speedMIN ? 1 : 0;
}

void DPReCAP_SlowCalc(SDPReCAP*) {}

void DPReCAP_msCalc(SDPReCAP* p) {
  if (++p->ErrorLevelTimeCounterBig > 10000) {
    p->ErrorLevel = p->ErrorLevelCounter;
    p->ErrorLevelCounter = 0;
    p->ErrorLevelTimeCounterBig = 0;
  }
  if (++p->ErrorLevelTimeCounter > 1000) {
    // Both counts grow in the capture and fast interrupts, which preempt this step: the window
    // is closed by taking off what was judged, so a count that arrives meanwhile goes to the
    // next window instead of being lost.
    const uint16_t wrong = p->WrongCodeCounterPerSec;
    const uint16_t speed = p->ErrorExternalSpeedEstimatorCounter;
    p->SensorFault = (wrong > p->WrongCodeCounterLimitPerSec || speed > p->ErrorExternalSpeedEstimatorCounterLimitPerSec)
                         ? 1
                         : 0;
    FW_PREEMPT_POINT("dpr.window_judged");
    {
      fw::IrqGuard guard;
      p->WrongCodeCounterPerSec = static_cast<uint16_t>(p->WrongCodeCounterPerSec - wrong);
      p->ErrorExternalSpeedEstimatorCounter = static_cast<uint16_t>(p->ErrorExternalSpeedEstimatorCounter - speed);
    }
    p->ErrorLevelTimeCounter = 0;
  }
  if (p->CAP_WrongEdgeCnt != p->CAP_WrongEdgeCntPrev) ++p->ErrorLevelCounter;
  p->CAP_WrongEdgeCntPrev = p->CAP_WrongEdgeCnt;
}
