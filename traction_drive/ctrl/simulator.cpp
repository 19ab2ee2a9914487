// Motor and load simulator: a mechanical integrator with a speed-dependent load, in IQ18.
#include "traction_drive/ctrl/simulator.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "traction_drive/ctrl/drive_params.h"

constinit TSimulator Simulator = SIMULATOR_DEFAULTS;
constinit int32_t IQinEx = 0;
constinit int32_t DeadTimeTemp = 0;

namespace {
constexpr int32_t kSaturIQ18 = 1835008000;  // 7000.0
int32_t mpy18(int32_t a, int32_t b) { return ::fw::iq::mpy<18>(a, b); }
}  // namespace

int32_t Simulator_Satur(int32_t x) { return x > kSaturIQ18 ? kSaturIQ18 : x < -kSaturIQ18 ? -kSaturIQ18 : x; }

void Simulator_Init(SSimulator*) {}
void Simulator_fast_calc(SSimulator*) {}

// The millisecond step multiplies by both factors prepared here, so a change of speed_nom or j
// reaches the model only after this step has run.
void Simulator_slow_calc(SSimulator* p) {
  SmotorSimulatorIQ& m = p->motorIQ;
  m.iSenseK = 666092;
  // rad/s to per unit of the nominal speed: 60 / (2 pi speed_nom), IQ18.
  m.speedK = drv_params.speed_nom == 0
                 ? 0
                 : fw::sat_f32_to_i32(1.0f / static_cast<float>(drv_params.speed_nom) * 0.5f / 3.14159265f * 60.0f *
                                      262144.0f);
  m._1_j = ::fw::iq::div<18>(1 << 18, m.j);
}

void Simulator_ms_calc(SSimulator* p) {
  SmotorSimulatorIQ& m = p->motorIQ;
  if (m.omega > LOAD_SPEED_MAX_IQ) {
    p->loadIQ = p->userLoadIQ;
  } else if (m.omega < -LOAD_SPEED_MAX_IQ) {
    p->loadIQ = -p->userLoadIQ;
  } else {
    // Inside the limit the load is proportional to speed, so its sign does not jump at standstill:
    // at 5.0 it is about half of userLoadIQ.
    p->loadIQ = mpy18(p->userLoadIQ, mpy18(m.omega, LOAD_1_SPEED_MAX_IQ));
  }
  m.omega = fw::iq::wrap_add(m.omega, mpy18(mpy18(m._1_j, m.t_1ms), fw::iq::wrap_sub(m.torqueElec, p->loadIQ)));
  if (m.pp == 0) {
    p->omega = 0;
  } else {
    // Times 64 takes IQ18 to IQ24, in 64 bits because the product can exceed 32: 0.5 (131072) with
    // pp = 2 gives 4194304, which is 0.25.
    const int64_t w = static_cast<int64_t>(mpy18(m.omega, m.speedK)) * 64 / m.pp;
    p->omega = w > INT32_MAX ? INT32_MAX : w < INT32_MIN ? INT32_MIN : static_cast<int32_t>(w);
  }
}
