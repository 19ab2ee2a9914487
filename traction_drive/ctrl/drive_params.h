#pragma once
// The drive's shared settings records: the nominal data `drv_params` and the system switches
// `sw`. Both are dictionary-addressed records of the image, read by the control modules and
// written by the start-up, the PWM module and the dictionary; plain words, no locks.
#include <cstddef>
#include <cstdint>

struct SDrvParams {
  int16_t p;          // pole pairs
  int16_t I_nom;      // A
  int16_t U_nom;      // V
  int16_t If_nom;     // A, field
  int16_t Udc_nom;    // V
  int16_t speed_nom;  // rpm
  int16_t freq_nom;   // Hz
  int32_t _1_I_nom;   // IQ24 reciprocals, truncated
  int32_t _1_U_nom;
  int32_t _1_If_nom;
  int32_t _1_Udc_nom;
  int16_t power;         // nominal power, kW x 64
  int32_t pwm_freq;      // carrier frequency, Hz
  int32_t fastcalc_prd;  // carrier period, IQ24 seconds
  float Tk_pwm_freq;     // carrier period over 0.1 ms, quantised to IQ24
  int32_t Rs;
  int32_t Ls;
};
using TDrvParams = SDrvParams;
static_assert(offsetof(SDrvParams, _1_I_nom) == 16 && offsetof(SDrvParams, power) == 32 &&
              offsetof(SDrvParams, pwm_freq) == 36 && offsetof(SDrvParams, Tk_pwm_freq) == 44 &&
              sizeof(SDrvParams) == 56);

struct SSysSwitches {
  int16_t rotation_dir;
  int16_t recuperation_ena;
  int16_t ThetaFeedbackType;
  int16_t PID_AutoLimiter;
  int16_t EsEnabled;
  int16_t cmd_by_level_Type;
  int16_t extern_wind_on;
  int16_t AutoOffset;
  int16_t Reboot;
  int16_t ChangeCANnodeId;
  int16_t ControlType;
  int16_t Iq_n_Curve_Ena;
  int16_t f_PWM_Iq_Curve_Ena;
  int16_t AutoUdCalibrationEna;
  int16_t DPR_offsetOnlyAccCurve;
  int16_t HardwareType;
};
using TSysSwitches = SSysSwitches;
static_assert(sizeof(SSysSwitches) == 32 && offsetof(SSysSwitches, EsEnabled) == 8);

extern constinit TDrvParams drv_params;
extern constinit TSysSwitches sw;
