/*
 * Declares the record and steps of a mechanical model that integrates electrical torque minus load
 * into a speed. The slow step derives the inverse inertia and the speed scale, and the millisecond
 * step uses both, so the slow step has to run first. The load follows the sign of the speed and
 * opposes motion for a positive userLoadIQ. The result leaves the motor record as a per-unit speed
 * in the outer record.
 */
#pragma once
// Motor and load simulator. The image initialises it and runs none of its steps; the record
// and the operations are kept for its dictionary read-outs and a later use.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

struct SmotorSimulatorIQ {  // IQ18 values
  int32_t usa, usb, us0, isa, isb, isa_prev, isb_prev, is0, omega, omega_prev, torqueElec, ls, rs, _1_rs, j, _1_j,
      cosTetaR, sinTetaR, cos2TetaR, sin2TetaR, Ts, ls_d_q_diff, Lmatrix1, Lmatrix2, Lmatrix3, psa, psb, ppsa, ppsb,
      dpsa, dpsb, tetaRElec, E0, t, t_1ms, t2, pp, speedK, iSenseK, m, ma, mb, isPhaseB, cos30;
};

struct SSimulator;
using TSimulator = SSimulator;

void Simulator_Init(SSimulator* p);
void Simulator_fast_calc(SSimulator* p);
void Simulator_ms_calc(SSimulator* p);
void Simulator_slow_calc(SSimulator* p);
int32_t Simulator_Satur(int32_t x);

inline constexpr int32_t DEAD_TIME_VALUE = 2 << 18;
inline constexpr int32_t FRICTION_TRQ = 300 << 18;
inline constexpr int32_t FRICTION_W_SLIDE = 52428;  // _IQ18(0.2)
// Slope 300 / 0.2, about 1500 in IQ18. The shift is done in 64 bits because 78643200 << 18 does
// not fit in 32.
inline constexpr int32_t FRICTION_W_TO_T_K = static_cast<int32_t>((static_cast<int64_t>(FRICTION_TRQ) << 18) / FRICTION_W_SLIDE);
inline constexpr int32_t LOAD_SPEED_MAX = 10;
inline constexpr int32_t LOAD_SPEED_MAX_IQ = LOAD_SPEED_MAX << 18;  // 0x280000
inline constexpr int32_t LOAD_1_SPEED_MAX_IQ = (1 << 18) / LOAD_SPEED_MAX;
inline constexpr int32_t SIM_I_SCALE = 806;

struct SSimulator {
  int32_t Ua, Ub, Uc, fLmVoltageFromIs, fLmVoltageBias;
  TFilter fIf, fm;
  int32_t fVortexVoltage, fm_out_prev, CarSpeed;
  uint32_t IA_temp, IB_temp, IC_temp, Iflux_temp, UL1_temp, UL2_temp, Udc_temp, UdcEx_temp, Temp1_temp, Temp2_temp,
      Temp3_temp, Temp4_temp, Temp5_temp, Idc_temp;
  int32_t n;
  int32_t omega, tetaElecOut;
  int iA, iB, iC, fault;
  float load;
  // userLoadIQ is the setting; loadIQ is recomputed from it at every millisecond step, so a value
  // written there does not last.
  int32_t loadIQ, speed, userLoadIQ;
  void (*init)(SSimulator*);
  void (*fast_calc)(SSimulator*);
  void (*ms_calc)(SSimulator*);
  void (*slow_calc)(SSimulator*);
  SmotorSimulatorIQ motorIQ;
};

// motorIQ starts all zero: with t_1ms at 0 the speed does not move, and with pp at 0 the output
// speed is held at 0.
inline constexpr SSimulator SIMULATOR_DEFAULTS = {
    .fIf = FILTER_DEFAULTS,
    .fm = FILTER_DEFAULTS,
    .init = Simulator_Init,
    .fast_calc = Simulator_fast_calc,
    .ms_calc = Simulator_ms_calc,
    .slow_calc = Simulator_slow_calc,
};

extern constinit TSimulator Simulator;
extern constinit int32_t IQinEx;
extern constinit int32_t DeadTimeTemp;
