/*
 * Declares one record that holds an encoder's settings, working state and results, together with
 * pointers to the four functions that work on it. The defaults leave the settings at zero, so
 * resol, speed_nom and pole_pairs have to be filled in before init, and calc returns at once while
 * enabled is 0. The speed by angle also needs one slow_calc beforehand, because KThetaToSpeed is 0
 * until then.
 */
#pragma once
// Incremental encoder of the induction-motor mode on the K1921 quadrature encoder unit:
// mechanical and electrical angle, revolutions, and the electrical speed from the capture
// period or from the change of angle.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

namespace k1921 {
struct QepBlock;
}

struct SposspeedEqep;
using TposspeedEqep = SposspeedEqep;

void TposspeedEqep_init(SposspeedEqep* p);
void TposspeedEqep_Calc(SposspeedEqep* p);
void TposspeedEqep_SlowCalc(SposspeedEqep* p);
void TposspeedEqep_IndexEvent(SposspeedEqep* p);

// A zeroed record selects this type; a value other than these two leaves speed_elec as it was.
inline constexpr uint16_t SPEED_CALC_TYPE_BY_QEP = 0;
inline constexpr uint16_t SPEED_CALC_TYPE_BY_SOFT = 1;

struct SPosspeedCtlBits {
  uint16_t InitType : 2;
  uint16_t index_en : 1;
  uint16_t dir : 1;
  uint16_t CmdInit : 1;
  uint16_t Min_clk : 4;
  uint16_t reserved : 7;
};
// Bits fill from the low end on this core: index_en is 0x4, dir 0x8 and CmdInit 0x10 in all.
union UPosspeedCtl {
  uint16_t all;
  SPosspeedCtlBits bit;
};
struct SPosspeedFlg1Bits {
  uint16_t UTO_tmp : 1, PCO_tmp : 1, PCU_tmp : 1, UPPS_tmp : 4, CCPS_tmp : 3, first_launch : 2, accuracy : 2,
      first_theta : 1, transit : 1;
};
union UPosspeedFlg1 {
  uint16_t all;
  SPosspeedFlg1Bits bit;
};
struct SPosspeedFlg2Bits {
  uint16_t pos_ident : 1, UTO_tmp2 : 1, PCO_tmp2 : 1, PCU_tmp2 : 1, lost_UTO : 1, Dir_prev : 1, Cdef : 1,
      Delay_flux : 1, first_index : 1, reserved : 7;
};
union UPosspeedFlg2 {
  uint16_t all;
  SPosspeedFlg2Bits bit;
};

struct SposspeedEqep {
  uint32_t resol;  // lines per revolution
  // Set by init alone, so a changed resol needs another init before the angles follow it.
  float resol_inv;
  uint16_t pole_pairs;
  uint16_t SpeedCalcType;
  float speed_nom;  // rpm
  int32_t speed_elec;
  int32_t theta_elec;
  float k_low;
  uint32_t Poscnt_res;
  uint16_t Poscnt_res16;
  uint32_t Poscnt_resPrev;
  int16_t MoveK;
  int32_t theta_mech;
  int32_t prevThetaMech, theta_mechDelta;
  int32_t theta_el_tmp;
  uint16_t speed_calc_skip;
  int32_t speedK;
  // Last period used, closed or still open; a running period replaces it only once it is longer.
  uint32_t Qcprdlat_tmp;
  uint16_t QEPSTS;
  uint16_t DirPrev;
  int32_t speed_tmpIQ;
  TFilter speed_filter;
  uint16_t skip_counter;
  UPosspeedCtl Posspeed_CTL;
  UPosspeedFlg1 Posspeed_FLG1;
  UPosspeedFlg2 Posspeed_FLG2;
  uint16_t GPIOsValue;
  uint16_t Index_eventFlag;  // not used
  uint16_t UPPS_forWatch;
  int32_t AngleOffset;
  int16_t RevolutionCounter;
  int32_t speed_elec_temp, theta_start, theta_finish, d_fi;
  int32_t KThetaToSpeed;
  uint16_t enabled;
  // Wraps from 255 to 0.
  uint8_t indexCounter;
  uint16_t reverseChannels;
  int32_t pinQlf_usFilterT;
  uint8_t pinQlf_registerValue;
  k1921::QepBlock* QEPxREGS;
  void (*init)(SposspeedEqep*);
  void (*calc)(SposspeedEqep*);
  void (*slow_calc)(SposspeedEqep*);
  void (*index)(SposspeedEqep*);
};

// The unit block is not a compile-time constant: an empty QEPxREGS stands for unit 0.
inline constexpr SposspeedEqep POSSPEED_DEFAULTS = {
    .speed_filter = FILTER_DEFAULTS,
    .init = TposspeedEqep_init,
    .calc = TposspeedEqep_Calc,
    .slow_calc = TposspeedEqep_SlowCalc,
    .index = TposspeedEqep_IndexEvent,
};

extern constinit TposspeedEqep posspeedEqep;
