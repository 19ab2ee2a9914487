#pragma once
// DC-link voltage calibration against the external reference received over CAN: a slow
// correction added to the measurement, bounded, and dropped while the reference is missing.
#include <cstddef>
#include <cstdint>

struct SAutoUdCalibration;
using TAutoUdCalibration = SAutoUdCalibration;

void AutoUdCalibration_init(SAutoUdCalibration* p);
void AutoUdCalibration_fast_calc(SAutoUdCalibration* p);
void AutoUdCalibration_ms_calc(SAutoUdCalibration* p);
void AutoUdCalibration_slow_calc(SAutoUdCalibration* p);

// Drop counts of the external reference from which the correction is cleared.
inline constexpr uint32_t kUdcExternLostMs = 600;

struct SAutoUdCalibration {
  int32_t Udc_Extern;    // written by the RPDO5 callback
  int32_t UdcOffset;     // correction added to the measurement
  int32_t UdcOffsetMax;  // bound of UdcOffset (+/-), a setting
  int32_t UdcCal;        // corrected DC-link voltage
  int32_t FilterK;       // correction gain, used divided by 32
  void (*init)(SAutoUdCalibration*);
  void (*fast_calc)(SAutoUdCalibration*);
  void (*ms_calc)(SAutoUdCalibration*);
  void (*slow_calc)(SAutoUdCalibration*);
};
static_assert(offsetof(SAutoUdCalibration, FilterK) == 16);

inline constexpr SAutoUdCalibration AUTO_UD_CALIBRATION = {
    .init = AutoUdCalibration_init,
    .fast_calc = AutoUdCalibration_fast_calc,
    .ms_calc = AutoUdCalibration_ms_calc,
    .slow_calc = AutoUdCalibration_slow_calc,
};

extern constinit TAutoUdCalibration AutoUdCalibration;
