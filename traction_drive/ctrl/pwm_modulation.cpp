// Modulators of the stator PWM. Compare convention: the up-down counter runs 0 .. k .. 0 and
// a compare value g gives the upper switch (k - g) / k of the period; 0 keeps it on, k + 1
// never turns it on. Every modulator ends with the same clamp to 0 .. k + 1.
#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/pwm_module.h"

namespace {

constexpr int32_t kNormScale = 14529069;  // 0.866
constexpr int32_t kULimMax = 19373228;    // about 1.154734
constexpr int32_t k1Sqrt3 = 9686330;      // 1/sqrt(3)
constexpr int32_t kSinScale = 9686614;    // about 0.5773672
constexpr int32_t kSqrt3To2 = 14529495;   // sqrt(3)/2
constexpr int32_t kOne = 1 << 24;
constexpr int32_t kHalf = 0x800000;

// Per compare value, spelled out for the three phases (the fast path has no loop).
inline int32_t clamped(int32_t g, int32_t k) { return g < 0 ? 0 : g > k ? k + 1 : g; }

void clamp(SPWM_Module* p) {
  const int32_t k = p->k_pwm;
  p->GammaA = clamped(p->GammaA, k);
  p->GammaB = clamped(p->GammaB, k);
  p->GammaC = clamped(p->GammaC, k);
}

// Near full first, then near empty, as the modulators apply the rule.
inline int32_t min_pulsed(int32_t g, int32_t k, int32_t m) {
  if (g > k - m) g = k;
  return g < m ? 0 : g;
}

void min_pulse(SPWM_Module* p) {
  const int32_t k = p->k_pwm, m = p->MinGammaLimit;
  p->GammaA = min_pulsed(p->GammaA, k, m);
  p->GammaB = min_pulsed(p->GammaB, k, m);
  p->GammaC = min_pulsed(p->GammaC, k, m);
}

// Sector quantities in ticks. They are kept in 32 bits: at carriers below about 1.77 kHz
// (k above 28377) they leave the 16-bit range, and the tables stay right only unclipped.
struct Sector {
  int32_t x, y, z;
  int16_t sector;
};

Sector sector_of(const SPWM_Module* p) {
  const int32_t k = p->k_pwm;
  const int32_t t = _IQmpy(p->UbetaNorm, k1Sqrt3);
  Sector s{};
  s.x = _IQmpy(k, p->UalfaNorm - t);
  s.y = _IQmpy(k, 2 * t);
  s.z = _IQmpy(k, p->UalfaNorm + t);
  const int32_t X = s.x, Y = s.y, Z = s.z;
  if (X > 0 && Y > 0) s.sector = 0;
  else if (X <= 0 && Z > 0) s.sector = 1;
  else if (X <= 0 && Z <= 0 && Y > 0) s.sector = 2;
  else if (X < 0) s.sector = 3;  // Y <= 0, Z <= 0
  else if (Z < 0 || X == 0) s.sector = 4;
  else s.sector = 5;  // X > 0, Y <= 0, Z >= 0
  return s;
}

void set3(SPWM_Module* p, int32_t a, int32_t b, int32_t c) {
  p->GammaA = a;
  p->GammaB = b;
  p->GammaC = c;
}

void dead_time(int32_t& g, int32_t current, const SPWM_Module* p) {
  const int32_t k = p->k_pwm;
  if (current > p->IadcNoise && g > 0 && g < k) g -= p->DTinTicks;
  if (current < -p->IadcNoise && g > 0 && g < k) g += p->DTinTicks;
}

}  // namespace

void PWM_Module_NORM_INPUT(SPWM_Module* p) {
  p->UalfaNorm = p->UalphaRef;
  p->UbetaNorm = p->UbetaRef;
  p->U_mag = _IQ24mag(p->UalfaNorm, p->UbetaNorm);
  const int32_t d = fw::iq::wrap_add(_IQmpy(fw::iq::wrap_sub(adc.Udc, kOne), p->UdCompK), kOne);
  p->UdCorTmp = _IQdiv(kOne, d);
  if (p->UdCompEnable & 1) {
    p->UalfaNorm = _IQmpy(p->UalfaNorm, p->UdCorTmp);
    p->UbetaNorm = _IQmpy(p->UbetaNorm, p->UdCorTmp);
  }
  if (p->U_lim > kULimMax) p->U_lim = kULimMax;
  // The compensation scales the vector, so its magnitude is the magnitude before times the
  // factor (a square root less per carrier period); beyond the int32 range it saturates.
  if (p->UdCompEnable & 1) {
    int64_t g = (static_cast<int64_t>(p->U_mag) * p->UdCorTmp) >> 24;
    if (g < 0) g = -g;
    p->GammaMag = g > INT32_MAX ? INT32_MAX : static_cast<int32_t>(g);
  } else {
    p->GammaMag = p->U_mag;
  }
  if (p->GammaMag < p->U_lim) {
    p->ULimitation = 0;
  } else {
    const int32_t k = _IQdiv(p->U_lim, p->GammaMag);
    p->UalfaNorm = _IQmpy(p->UalfaNorm, k);
    p->UbetaNorm = _IQmpy(p->UbetaNorm, k);
    p->ULimitation = 1;
  }
  p->UalfaNorm = _IQmpy(p->UalfaNorm, kNormScale);
  p->UbetaNorm = _IQmpy(p->UbetaNorm, kNormScale);
}

void PWM_Module_12_No_SV_Update(SPWM_Module* p) {
  PWM_Module_NORM_INPUT(p);
  const Sector s = sector_of(p);
  p->sector = s.sector;
  const int32_t k = p->k_pwm, x = s.x, y = s.y, z = s.z, xn = -s.x, yn = -s.y, zn = -s.z;
  switch (s.sector) {
    case 0:
      if (x >= y) set3(p, 0, x, x + y + 1);
      else set3(p, k - x - y - 1, k - y, k + 1);
      break;
    case 1:
      if (z >= xn) set3(p, k - z, k - z - xn - 1, k + 1);
      else set3(p, xn, 0, z + xn + 1);
      break;
    case 2:
      if (y >= zn) set3(p, zn + y + 1, 0, y);
      else set3(p, k + 1, k - y - zn - 1, k - zn);
      break;
    case 3:
      if (xn >= yn) set3(p, k + 1, k - xn, k - yn - xn - 1);
      else set3(p, xn + yn + 1, yn, 0);
      break;
    case 4:
      if (zn >= x) set3(p, zn, x + zn + 1, 0);
      else set3(p, k - x, k + 1, k - zn - x - 1);
      break;
    default:
      if (yn >= z) set3(p, k - z - yn - 1, k + 1, k - yn);
      else set3(p, 0, yn + z + 1, z);
      break;
  }
  if (p->DTCompEnable & 1) {
    dead_time(p->GammaA, adc.Iu, p);
    dead_time(p->GammaB, adc.Iv, p);
    dead_time(p->GammaC, adc.Iw, p);
  }
  if (p->MinGammaLimit != 0 && p->MinGammaLimitTmpOff == 0) min_pulse(p);
  clamp(p);
}

void PWM_Module_6_No_SV_Update(SPWM_Module* p) {
  PWM_Module_NORM_INPUT(p);
  const Sector s = sector_of(p);
  p->sector = s.sector;
  const int32_t k = p->k_pwm, x = s.x, y = s.y, z = s.z, xn = -s.x, yn = -s.y, zn = -s.z;
  switch (s.sector) {
    case 0: set3(p, k - x - y - 1, k - y, k); break;
    case 1: set3(p, k - z, k - z - xn - 1, k); break;
    case 2: set3(p, k, k - y - zn - 1, k - zn); break;
    case 3: set3(p, k, k - xn, k - xn - yn - 1); break;
    case 4: set3(p, k - x, k, k - x - zn - 1); break;
    default: set3(p, k - yn - z - 1, k, k - yn); break;
  }
  if (p->MinGammaLimit != 0) min_pulse(p);
  clamp(p);
}

void PWM_Module_Fly_Update(SPWM_Module* p) {
  PWM_Module_NORM_INPUT(p);
  const int32_t ua = p->UalfaNorm;
  const int32_t ub = _IQmpy(p->UalfaNorm, -kHalf) + _IQmpy(p->UbetaNorm, kSqrt3To2);
  const int32_t uc = -ua - ub;
  const int32_t m = ua < ub ? (ua < uc ? ua : uc) : (ub < uc ? ub : uc);
  const int32_t M = ua > ub ? (ua > uc ? ua : uc) : (ub > uc ? ub : uc);
  p->dfi = _IQmpy(adc.Udc, kHalf) - _IQmpy(M - m, kHalf) - m;
  const int32_t k = p->k_pwm;
  if (adc.Udc == 0) {
    set3(p, k, k, k);
  } else {
    // The quotient is held within -1 .. 2: beyond, the compare value is clamped to 0 or
    // k + 1 all the same, and at a tiny DC link the raw quotient would wrap 1 - q.
    const auto g = [&](int32_t u) {
      int32_t q = _IQdiv(fw::iq::wrap_add(u, p->dfi), adc.Udc);
      if (q < -kOne) q = -kOne;
      if (q > 2 * kOne) q = 2 * kOne;
      return _IQmpy(kOne - q, k);
    };
    set3(p, g(ua), g(ub), g(uc));
  }
  clamp(p);
}

void PWM_Module_Sin_Update(SPWM_Module* p) {
  PWM_Module_NORM_INPUT(p);
  p->U_mag = _IQ24mag(p->UalfaNorm, p->UbetaNorm);
  // The normalisation has already limited the magnitude to U_lim before its 0.866 scaling,
  // so this second bound rarely bites; it only adds to the flag and never clears a limitation
  // that the normalisation reported for this same step.
  const int32_t m = p->U_mag;
  if (m >= p->U_lim) {
    const int32_t f = _IQdiv(p->U_lim, m);
    p->UalfaNorm = _IQmpy(p->UalfaNorm, f);
    p->UbetaNorm = _IQmpy(p->UbetaNorm, f);
    p->ULimitation = 1;
  }
  p->UalfaNorm = _IQmpy(p->UalfaNorm, kSinScale);
  p->UbetaNorm = _IQmpy(p->UbetaNorm, kSinScale);
  const int32_t k = p->k_pwm;
  const int32_t b = _IQmpy(p->UbetaNorm, kSqrt3To2);
  const int32_t a2 = p->UalfaNorm >> 1;
  set3(p, _IQmpy(k, kHalf - p->UalfaNorm), _IQmpy(k, a2 - b + kHalf), _IQmpy(k, b + a2 + kHalf));
  clamp(p);
}
