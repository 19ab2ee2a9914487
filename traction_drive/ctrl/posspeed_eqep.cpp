// Incremental encoder. The capture-period speed scales with the unit-position prescaler, which
// the fast step raises above 2.0 per unit so that the period stays measurable.
#include "traction_drive/ctrl/posspeed_eqep.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/qep.h"
#include "traction_drive/ctrl/drive_params.h"

// Turns the encoder unit's position count into mechanical and electrical angle, and derives the
// electrical speed in one of two ways. TposspeedEqep_init sets up the unit, and
// TposspeedEqep_SlowCalc refreshes the scale factors that TposspeedEqep_Calc multiplies by in the
// fast step. Calc computes the angles first, because the speed by angle works on the new
// theta_elec. TposspeedEqep_IndexEvent reports the first index through first_index, and the next
// Calc consumes that flag to hide the jump of the angle.
constinit TposspeedEqep posspeedEqep = POSSPEED_DEFAULTS;

namespace {

using namespace k1921;

constexpr uint32_t kCaptureClockDiv = 4;  // system clock / 16
constexpr uint32_t kFastUpps = 5;
constexpr uint32_t kMinPeriod = 7;
constexpr uint32_t kMaxPeriod = 0x200000;

QepBlock* unit(const SposspeedEqep* p) { return p->QEPxREGS ? p->QEPxREGS : NT_QEP(0); }

// 15e8 / (lines x rpm): the capture-period speed scale; 0 without nominal data.
float low_speed_scale(const SposspeedEqep* p) {
  const float d = static_cast<float>(p->resol) * p->speed_nom;
  return d == 0.0f ? 0.0f : 1.0e8f / d * 15.0f;
}

// Stores k_low x 1024 as an integer; speed_by_period divides by the period x 1024, so the result
// is k_low / period in IQ24.
void set_speed_k(SposspeedEqep* p) {
  p->speedK = fw::sat_f32_to_i32(p->k_low / 16384.0f * 16777216.0f);
}

// Checks of a capture period: false when the period gives no speed this time.
bool period_ok(SposspeedEqep* p, QepBlock* q, uint32_t sts) {
  if (sts & (QEPSTS_COEF | QEPSTS_CDEF)) {
    p->speed_elec = 0;
    q->QEPSTS = sts & (QEPSTS_COEF | QEPSTS_CDEF);
    return false;
  }
  if (p->Qcprdlat_tmp < kMinPeriod) return false;
  const uint16_t dir = (sts & QEPSTS_QDF) ? 1 : 0;
  if (dir != p->DirPrev) {
    p->DirPrev = dir;
    p->speed_elec = 0;
    return false;
  }
  if (p->skip_counter > 0) {
    --p->skip_counter;
    return false;
  }
  if (p->Qcprdlat_tmp > kMaxPeriod) {
    p->speed_elec = 0;
    return false;
  }
  return true;
}

void speed_by_period(SposspeedEqep* p, QepBlock* q) {
  auto& f1 = p->Posspeed_FLG1.bit;
  if (q->QFLG & QFLG_WTO) {
    f1.first_launch = 1;
    p->speed_elec = 0;
    q->QCLR = QFLG_WTO;
    q->QWDTMR = 0;
    return;
  }
  // After a watchdog timeout the capture unit is switched off and on again, so that measuring
  // restarts once the standstill is over.
  if (f1.first_launch == 1) {
    q->QCAPCTL = q->QCAPCTL & ~QCAPCTL_CEN;
    q->QCAPCTL = q->QCAPCTL | QCAPCTL_CEN;
    f1.first_launch = 0;
  }
  const uint32_t sts = q->QEPSTS;
  p->QEPSTS = static_cast<uint16_t>(sts);
  p->speed_calc_skip = 1;
  if (sts & QEPSTS_UPEVNT) {
    p->Qcprdlat_tmp = q->QCPRDLAT;
    p->speed_calc_skip = period_ok(p, q, sts) ? 0 : 1;
    q->QEPSTS = QEPSTS_UPEVNT;
  } else if (static_cast<uint32_t>(q->QCTMR) > p->Qcprdlat_tmp) {
    p->Qcprdlat_tmp = q->QCTMR;  // no edge yet: the speed decays with the open period
    p->speed_calc_skip = period_ok(p, q, sts) ? 0 : 1;
  }
  if (p->speed_calc_skip) return;
  const float d = static_cast<float>(p->Qcprdlat_tmp) * 1024.0f;
  int32_t s = d == 0.0f ? 0 : fw::sat_f32_to_i32(static_cast<float>(p->speedK) / d * 16777216.0f);
  if (!(sts & QEPSTS_QDF)) s = -s;
  const uint32_t qcap = q->QCAPCTL;
  // Undoes both prescalers. With CCPS 4, UPPS 0 shifts right by 4 and UPPS 5 shifts left by 1. For
  // k_low 1000, a period of 125 gives 8.0 >> 4 = 0.5, and at UPPS 5 the same speed has a period of
  // 4000 and gives 0.25 << 1 = 0.5.
  p->MoveK = static_cast<int16_t>(static_cast<int32_t>(QCAPCTL_UPPS::get(qcap)) - static_cast<int32_t>(QCAPCTL_CCPS::get(qcap)));
  s = p->MoveK >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(s) << p->MoveK) : s >> -p->MoveK;
  p->speed_tmpIQ = s;
  p->speed_elec = s;
}

// Takes the speed from the angle travelled since the last call, the short way round. The stored
// angles advance even when first_index forces d_fi to 0, so the next call starts from the
// corrected position.
void speed_by_angle(SposspeedEqep* p) {
  const int32_t d = fw::iq::signed_turn(fw::iq::wrap_sub(p->theta_elec, p->theta_finish));
  p->theta_finish = fw::iq::wrap_add(p->theta_finish, d) & 0xFFFFFF;
  p->d_fi = p->Posspeed_FLG2.bit.first_index ? 0 : fw::iq::signed_turn(fw::iq::wrap_sub(p->theta_finish, p->theta_start));
  p->theta_start = p->theta_finish;
  p->speed_elec_temp = _IQmpy(p->d_fi, p->KThetaToSpeed) * 8;
  p->speed_filter.input = p->speed_elec_temp;
  FILTER_Calc(&p->speed_filter);
  p->speed_elec = p->speed_filter.output;
}

}  // namespace

void TposspeedEqep_init(SposspeedEqep* p) {
  QepBlock* q = unit(p);
  q->QCAPCTL = QCAPCTL_UPPS::val(0) | QCAPCTL_CCPS::val(kCaptureClockDiv);
  q->QDECCTL = QDECCTL_QSRC::val(0);
  q->QEPCTL = QEPCTL_FREE_SOFT::val(0) | QEPCTL_QCLM;
  q->QPOSINIT = 0;
  // Four counts per line: 1024 lines give 4095, after which the count returns to 0.
  q->QPOSMAX = 4u * p->resol - 1u;
  if (p->Posspeed_CTL.bit.dir) q->QDECCTL = q->QDECCTL | QDECCTL_QAP;
  q->QEPCTL = q->QEPCTL | QEPCTL_QPEN;
  q->QCLR = QFLG_ALL;
  q->QEPCTL = q->QEPCTL & ~QEPCTL_SWI;
  // With an index the position counter resets on the index pulse, whose interrupt is enabled here;
  // without one it resets at QPOSMAX.
  if (p->Posspeed_CTL.bit.index_en) {
    q->QEPCTL = (q->QEPCTL & ~QEPCTL_PCRM::mask) | QEPCTL_PCRM::val(0);
    q->QEINT = q->QEINT | QFLG_IEL;
  } else {
    q->QEPCTL = (q->QEPCTL & ~QEPCTL_PCRM::mask) | QEPCTL_PCRM::val(1);
  }
  q->QWDPRD = 50000;
  q->QEPCTL = q->QEPCTL | QEPCTL_WDE;
  q->QCAPCTL = q->QCAPCTL | QCAPCTL_CEN;
  p->k_low = low_speed_scale(p);
  set_speed_k(p);
  p->resol_inv = p->resol == 0 ? 0.0f : 1.0f / static_cast<float>(p->resol);
}

void TposspeedEqep_SlowCalc(SposspeedEqep* p) {
  // With freq_nom 50, d is 670800 (about 0.04) and the factor about 25, so 0.005 turn per call
  // reads 0.005 x 25 x 8 = 1.0. The 8 is applied later because a factor of 200 would not fit IQ24.
  const int32_t d = static_cast<int32_t>(drv_params.freq_nom) * 13416;
  p->KThetaToSpeed = _IQdiv(_IQ(1.0), d);
  QepBlock* q = unit(p);
  if (p->reverseChannels != 0) {
    p->k_low = -low_speed_scale(p);
    q->QDECCTL = q->QDECCTL | QDECCTL_SWAP;
  } else {
    p->k_low = low_speed_scale(p);
    q->QDECCTL = q->QDECCTL & ~QDECCTL_SWAP;
  }
  set_speed_k(p);
  // About 16.67 register counts per 1.0 of filter time, rounded down: 3.0 gives 49 and 15.0 gives
  // 249.
  p->pinQlf_registerValue = static_cast<uint8_t>((static_cast<uint64_t>(static_cast<int64_t>(p->pinQlf_usFilterT) * 1092266) >> 40) & 0xFFu);
  if (p->pinQlf_usFilterT > _IQ(15.0)) p->pinQlf_usFilterT = _IQ(15.0);
}

void TposspeedEqep_Calc(SposspeedEqep* p) {
  if (p->enabled == 0) return;
  QepBlock* q = unit(p);
  const uint32_t pins = q == NT_QEP(0) ? (NT_GPIO(4)->DATA >> 4) : (NT_GPIO(6)->DATA >> 10);
  p->GPIOsValue = static_cast<uint16_t>(pins & 7u);
  const uint32_t upps = QCAPCTL_UPPS::get(q->QCAPCTL);
  // The gap between 2.0 and 1.5 keeps the prescaler from toggling around one speed. After a change
  // two period readings are dropped, as they may still belong to the old setting.
  if (fw::iq::abs_sat(p->speed_elec) > _IQ(2.0) && upps != kFastUpps) {
    q->QCAPCTL = (q->QCAPCTL & ~QCAPCTL_UPPS::mask) | QCAPCTL_UPPS::val(kFastUpps);
    p->skip_counter = 2;
  } else if (fw::iq::abs_sat(p->speed_elec) < _IQ(1.5) && upps != 0) {
    q->QCAPCTL = q->QCAPCTL & ~QCAPCTL_UPPS::mask;
    p->skip_counter = 2;
  }
  p->UPPS_forWatch = static_cast<uint16_t>(QCAPCTL_UPPS::get(q->QCAPCTL));
  // One-shot request: clearing pos_ident makes the next index count as the first again.
  if (p->Posspeed_CTL.bit.CmdInit) {
    q->QEPCTL = q->QEPCTL | QEPCTL_QCLM;
    p->Posspeed_FLG1.bit.first_theta = 1;
    p->Posspeed_FLG2.bit.pos_ident = 0;
    p->Posspeed_CTL.bit.CmdInit = 0;
    p->theta_elec = 0;
    p->Poscnt_res = 0;
  }
  p->Poscnt_resPrev = p->Poscnt_res;
  p->Poscnt_res = q->QPOSCNT;
  p->Poscnt_res16 = static_cast<uint16_t>(p->Poscnt_res);
  const uint32_t flg = q->QFLG;
  p->Posspeed_FLG1.bit.PCO_tmp = (flg & QFLG_PCO) ? 1 : 0;
  p->Posspeed_FLG1.bit.PCU_tmp = (flg & QFLG_PCU) ? 1 : 0;
  q->QCLR = QFLG_PCO | QFLG_PCU;
  // Counts over four times the lines: a quarter turn per line count, in IQ24 turns.
  p->theta_mech = fw::sat_f32_to_i32(static_cast<float>(p->Poscnt_res) * p->resol_inv * 0.25f * 16777216.0f) & 0xFFFFFF;
  auto& f2 = p->Posspeed_FLG2.bit;
  p->theta_mechDelta = f2.first_index ? 0 : fw::iq::signed_turn(fw::iq::wrap_sub(p->theta_mech, p->prevThetaMech));
  // A jump of more than half a turn is a wrap: 0.98 to 0.01 gives back = 0.97 and counts up, 0.01
  // to 0.98 counts down.
  const int32_t back = p->prevThetaMech - p->theta_mech;
  if (back >= 0x800001) ++p->RevolutionCounter;
  if (back < -0x800000) --p->RevolutionCounter;
  p->prevThetaMech = p->theta_mech;
  // The product may wrap in 32 bits, which drops whole turns only: 0.4 turn with 3 pole pairs is
  // 1.2, and the mask leaves 0.2 plus the offset.
  p->theta_el_tmp = fw::iq::wrap_add(p->AngleOffset, static_cast<int32_t>(static_cast<uint32_t>(p->theta_mech) * p->pole_pairs));
  p->theta_elec = p->theta_el_tmp & 0xFFFFFF;
  if (p->SpeedCalcType == SPEED_CALC_TYPE_BY_QEP) {
    speed_by_period(p, q);
  } else if (p->SpeedCalcType == SPEED_CALC_TYPE_BY_SOFT) {
    speed_by_angle(p);
  }
  // Cleared last, since both the mechanical delta and speed_by_angle need it in this call.
  f2.first_index = 0;
}

void TposspeedEqep_IndexEvent(SposspeedEqep* p) {
  if (!p->Posspeed_FLG2.bit.pos_ident) {
    p->Posspeed_FLG2.bit.pos_ident = 1;
    p->Posspeed_FLG2.bit.first_index = 1;
  }
  ++p->indexCounter;
}
