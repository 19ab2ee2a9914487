// DC-link voltage calibration.
#include "traction_drive/ctrl/auto_ud_calibration.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/drive_params.h"

// The fast step adds UdcOffset to each DC-link reading, while the millisecond step lets that
// offset follow the gap between the external reference and the raw reading, within its bound.
constinit TAutoUdCalibration AutoUdCalibration = AUTO_UD_CALIBRATION;

void AutoUdCalibration_init(SAutoUdCalibration*) {}
void AutoUdCalibration_slow_calc(SAutoUdCalibration*) {}

void AutoUdCalibration_fast_calc(SAutoUdCalibration* p) { p->UdcCal = fw::iq::wrap_add(adc.Udc, p->UdcOffset); }

void AutoUdCalibration_ms_calc(SAutoUdCalibration* p) {
  if (sw.AutoUdCalibrationEna != 0 && td::port::rpdo5_drop_counter() < kUdcExternLostMs) {
    // Three 32-bit terms can leave the 32-bit range, so the remaining gap is formed in 64 bits and
    // then clamped.
    const int64_t diff = static_cast<int64_t>(p->Udc_Extern) - adc.Udc - p->UdcOffset;
    const int32_t d = diff > INT32_MAX ? INT32_MAX : diff < INT32_MIN ? INT32_MIN : static_cast<int32_t>(diff);
    // With FilterK at 1.0, each call closes 1/32 of the remaining gap.
    p->UdcOffset = fw::iq::wrap_add(p->UdcOffset, _IQmpy(p->FilterK >> 5, d));
  } else {
    p->UdcOffset = 0;
  }
  if (p->UdcOffset > p->UdcOffsetMax) p->UdcOffset = p->UdcOffsetMax;
  if (p->UdcOffset < -p->UdcOffsetMax) p->UdcOffset = -p->UdcOffsetMax;
}
