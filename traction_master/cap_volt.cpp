#include "traction_master/cap_volt.h"

#include <cmath>

#include "traction_master/devices.h"

constinit TcapVoltageControl capVoltCtrl = CAPVOLT_CONTROL_DEFAULTS;

namespace {
float one_drive(TcapVoltageControl* p, float s1, float s2, UdriveOnline on, float* average) {
  float s = 0.0f;
  int n = 0;
  if (on.bit.td1Online) {
    s += std::fabs(s1);
    ++n;
  }
  if (on.bit.td2Online) {
    s += std::fabs(s2);
    ++n;
  }
  const float m = n == 0 ? 0.0f : s / static_cast<float>(n);
  *average = *average + (m - *average) * 0.01f;
  float v;
  if (p->calcType == CAP_VOLT_BY_EXPRESSION) {
    const float w = *average * p->tdToCarSpeed;
    const float r = 1000000.0f - (w * 3004.0f) * w;
    // The single-precision root is correctly rounded, as the double root rounded to single is.
    v = r < 0.0f ? p->minVoltage : std::sqrt(r);
  } else {
    v = p->voltageTable.Calc_NoExtrapolation(&p->voltageTable, *average);
  }
  if (v > p->maxVoltage) v = p->maxVoltage;
  if (v < p->minVoltage) v = p->minVoltage;
  // A NaN (say, a NaN written to tdToCarSpeed) passes both limits; the lower limit is safe.
  if (v != v) v = p->minVoltage;
  return v;
}
}  // namespace

void CapVolt_Calc(TcapVoltageControl* p) {
  p->outputVoltage1 = one_drive(p, p->td1speed, p->td2speed, drive1Params.onlineStatus, &p->speedAverage1);
  p->outputVoltage2 = one_drive(p, p->td3speed, p->td4speed, drive2Params.onlineStatus, &p->speedAverage2);
}
