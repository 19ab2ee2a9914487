// Peak latch; power and speed are signed, so they keep the largest positive values.
#include "traction_drive/ctrl/latch.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/cur_par.h"

constinit TLatch Latch = LATCH_DEFAULTS;

namespace {
void keep_max(int32_t& m, int32_t v) {
  if (v > m) m = v;
}
}  // namespace

void TLatch_init(SLatch* p) { p->Udc_max = p->speed_max = p->Is_max = p->Iflux_max = p->Power_max = 0; }

void TLatch_fast_calc(SLatch* p) {
  keep_max(p->Iflux_max, fw::iq::abs_sat(adc.Iflux));
  keep_max(p->Is_max, fw::iq::abs_sat(cur_par.Is));
}

void TLatch_ms_calc(SLatch* p) {
  keep_max(p->Udc_max, fw::iq::abs_sat(adc.Udc));
  // The filtered power; fPower, which the record also carries, is never stepped and reads 0.
  keep_max(p->Power_max, cur_par.power);
  keep_max(p->speed_max, cur_par.speed);
  if (td::port::protection_off()) TLatch_init(p);
}
