#pragma once
// Words of the traction drive shared by its modules: the command word, the status word, the
// system switches (dictionary settings) and the nominal values of the drive.
#include <cstddef>
#include <cstdint>

// Command word: bit 0 start, bit 1 stop, bit 2 trip_reset, bit 3 torq_inv, bits 4-8 reserved.
struct SCmdBits {
  uint16_t start : 1;
  uint16_t stop : 1;
  uint16_t trip_reset : 1;
  uint16_t torq_inv : 1;
  uint16_t reserved : 5;
  uint16_t rest : 7;
};
union UCmd {
  uint16_t all;
  SCmdBits bit;
};
using TCmd = UCmd;
static_assert(sizeof(TCmd) == 2);

// Status word: bit 0 ready, 1 running, 2 fault, 3 alarm, 4 testing, 5 overheat.
struct SDrvStatusBits {
  uint16_t ready : 1;
  uint16_t running : 1;
  uint16_t fault : 1;
  uint16_t alarm : 1;
  uint16_t testing : 1;
  uint16_t overheat : 1;
  uint16_t rest : 10;
};
union UDrvStatus {
  uint32_t all;
  SDrvStatusBits bit;
};
using TDrvStatus = UDrvStatus;
static_assert(sizeof(TDrvStatus) == 4);

// The settings records sw and drv_params belong to the control modules when they are part of
// the image; otherwise this image keeps them itself, in the same layout.
#if TD_HAS_CTRL
#include "traction_drive/ctrl/drive_params.h"
#else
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
static_assert(sizeof(TSysSwitches) == 32 && offsetof(SSysSwitches, Reboot) == 16 &&
              offsetof(SSysSwitches, HardwareType) == 30);

struct SDrvParams {
  int16_t p;  // pole pairs
  int16_t I_nom;
  int16_t U_nom;
  int16_t If_nom;
  int16_t Udc_nom;
  int16_t speed_nom;
  int16_t freq_nom;
  int32_t _1_I_nom;  // IQ24 reciprocals
  int32_t _1_U_nom;
  int32_t _1_If_nom;
  int32_t _1_Udc_nom;
  int16_t power;
  int32_t pwm_freq;
  int32_t fastcalc_prd;
  float Tk_pwm_freq;
  int32_t Rs;
  int32_t Ls;
};
using TDrvParams = SDrvParams;
static_assert(offsetof(SDrvParams, _1_I_nom) == 16 && offsetof(SDrvParams, power) == 32 &&
              offsetof(SDrvParams, pwm_freq) == 36 && offsetof(SDrvParams, Ls) == 52 && sizeof(SDrvParams) == 56);

extern TSysSwitches sw;
extern TDrvParams drv_params;
#endif

extern TCmd cmd;
extern TDrvStatus drv_status;
