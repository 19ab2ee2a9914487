// The fast interrupt of the drive on an emulated Cortex-M4, built with the image's flags:
// instructions per carrier period in every run mode, at the mode's entry and in its steady
// state, with the data logger sampling 16 channels and three position-sensor edges in the
// same period, and where they go (control step, logger, protection, position sensor,
// encoder, the rest). qemu runs it with -icount shift=0, one instruction per nanosecond of
// virtual time; SysTick at the core clock (25 MHz on this board) counts one tick per 40
// instructions, so every figure is a multiple of 40. Fails only when a mode's worst period
// exceeds the gate.
//
// The peripheral blocks sit in RAM on this board (FW_BENCH_PERIPHERAL_RAM); the bench plays
// the drive's world into them between periods: rotating phase currents on the ADC results,
// the position sensor's code on port G and its edge time stamps in capture units 3-5, the
// encoder's position counter and periods, the PWM counter past its load offset.
#include <cstdint>

#include "common/dlog.h"
#include "common/global_time.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/qep.h"
#include "platform/qemu/semihost.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/latch.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/posspeed_eqep.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/ref_limits.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/transforms.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"

namespace {

constexpr uint32_t kGate = 1800;        // instructions of one period, capture edges included
constexpr uint32_t kInsnPerTick = 40;   // 25 MHz SysTick, one instruction per ns
constexpr int kPeriods = 400;           // steady-state periods measured per mode

// SysTick, a 24-bit down-counter.
volatile uint32_t* const kSystCsr = reinterpret_cast<volatile uint32_t*>(0xE000E010u);
volatile uint32_t* const kSystRvr = reinterpret_cast<volatile uint32_t*>(0xE000E014u);
volatile uint32_t* const kSystCvr = reinterpret_cast<volatile uint32_t*>(0xE000E018u);
inline uint32_t tick() { return *kSystCvr; }
inline uint32_t insns(uint32_t from, uint32_t to) { return ((from - to) & 0xFFFFFFu) * kInsnPerTick; }

enum Part : unsigned { kNet, kAdc, kProt, kCtrl, kCurPar, kSensor, kEdges, kEncoder, kLogger, kRest, kParts };
const char* const kPartName[kParts] = {"network", "adc",      "protection", "control step", "derived",
                                       "sensor",  "3 edges",  "encoder",    "logger",       "other"};

struct Stat {
  uint32_t max[kParts];
  uint64_t sum[kParts];
  uint32_t total_max, entry;
  uint64_t total_sum;
  uint32_t n;
};

void print(const char* s) { fw::semihost::write(s); }
// A number right-aligned in `width` columns (no printf: the image links no formatter).
void print_number(uint32_t v, unsigned width) {
  char buf[16];
  unsigned n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 10);
  char out[24];
  unsigned k = 0;
  for (unsigned pad = n; pad < width && k < 12; ++pad) out[k++] = ' ';
  while (n > 0) out[k++] = buf[--n];
  out[k] = '\0';
  print(out);
}
void print_padded(const char* s, unsigned width) {
  print(s);
  unsigned n = 0;
  while (s[n] != '\0') ++n;
  for (; n < width; ++n) print(" ");
}

// --- The world the bench plays into the peripheral blocks. -----------------------------------

constexpr int32_t kSinQ[4] = {0, 1, 0, -1};
uint32_t g_time = 0;        // capture counter, 100 MHz
int32_t g_theta = 0;        // electrical angle, IQ24 turns
int32_t g_step = 0;         // angle per period
unsigned g_sector = 0;
uint32_t g_qep = 0;
constexpr uint8_t kCodes[6] = {3, 1, 5, 4, 6, 2};
constexpr unsigned kEdgeChannel[6] = {0, 1, 2, 0, 1, 2};  // the channel that changes into kCodes[i]

// Phase currents of about 0.5 per unit turning with the angle (a coarse sine is enough to
// move every branch), 1000 V on the DC link, some field current.
void adc_results() {
  k1921::AdcBlock* a = k1921::NT_ADC();
  const unsigned q = static_cast<unsigned>(g_theta >> 22) & 3u;
  const int32_t iu = 600 * kSinQ[q], iv = 600 * kSinQ[(q + 1) & 3u];
  a->DC[3].DCVAL = static_cast<uint32_t>(2048 - iu);
  a->DC[2].DCVAL = static_cast<uint32_t>(2048 - iv);
  a->DC[1].DCVAL = static_cast<uint32_t>(2048 + iu + iv);
  a->DC[15].DCVAL = 2731;
  a->DC[8].DCVAL = 1200;
  a->DC[4].DCVAL = 2048 + 300 * kSinQ[q];
  a->DC[5].DCVAL = 2048 - 300 * kSinQ[q];
}

// The sensor's code on port G and, at a sector change, the edge in the channel's capture unit.
// Returns the capture unit that saw an edge, or -1.
int sensor_world() {
  k1921::NT_GPIO(6)->DATA = static_cast<uint32_t>(kCodes[g_sector]) << 10;
  for (unsigned u = 3; u <= 5; ++u) k1921::NT_CAP(u)->TSCTR = g_time;
  const unsigned sector = static_cast<unsigned>(static_cast<uint64_t>(static_cast<uint32_t>(g_theta) & 0xFFFFFFu) * 6u >> 24);
  if (sector == g_sector) return -1;
  g_sector = sector;
  const unsigned ch = kEdgeChannel[sector];
  k1921::CapBlock* c = k1921::NT_CAP(3 + ch);
  c->CAP0 = g_time;
  c->CAP1 = g_time;
  c->ECFLG = k1921::EC_INT | k1921::EC_CEVT0;
  k1921::NT_GPIO(6)->DATA = static_cast<uint32_t>(kCodes[g_sector]) << 10;
  return static_cast<int>(3 + ch);
}

void encoder_world() {
  k1921::QepBlock* q = k1921::NT_QEP(1);
  g_qep = (g_qep + 7u) & 4095u;
  q->QPOSCNT = g_qep;
  q->QEPSTS = k1921::QEPSTS_UPEVNT | k1921::QEPSTS_QDF;
  q->QCPRDLAT = 89;
  q->QCTMR = 20;
}

void next_period() {
  g_time += 10000;
  // Healthy drivers hold their fault inputs high (port E pins 8, 9, 12-14).
  k1921::NT_GPIO(4)->DATA = (1u << 8) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 14);
  g_theta = static_cast<int32_t>((static_cast<uint32_t>(g_theta) + static_cast<uint32_t>(g_step)) & 0xFFFFFFu);
  k1921::NT_PWM(3)->TBCTR = 2 * PWM_GAMMA_LOAD_OFFSET;  // the step loads well after counter zero
  adc_results();
}

void (*const kEdgeHandler[3])() = {ECAP3_IRQHandler, ECAP4_IRQHandler, ECAP5_IRQHandler};

// --- One carrier period. -------------------------------------------------------------------

// The fast interrupt's body in the order of SM_Sys_Fast_Calc, part by part.
void measured_period(Stat& s, bool three_edges, bool sensor) {
  uint32_t t[kParts] = {};
  uint32_t a = tick(), b;
  sm_net.fast_calc(&sm_net);
  b = tick(); t[kNet] += insns(a, b); a = b;
  adc.fast_calc(&adc);
  b = tick(); t[kAdc] += insns(a, b); a = b;
  sm_prot.fast_calc(&sm_prot);
  b = tick(); t[kProt] += insns(a, b); a = b;
  sm_ctrl.fast_calc(&sm_ctrl);
  b = tick(); t[kCtrl] += insns(a, b); a = b;
  global_time.calc(&global_time);
  cur_par.calc(&cur_par);
  AutoUdCalibration.fast_calc(&AutoUdCalibration);
  b = tick(); t[kCurPar] += insns(a, b); a = b;
  DPReCAP.Angle6Calc(&DPReCAP);
  DPReCAP.AngleErrorCalc(&DPReCAP);
  DPReCAP.calc_10k(&DPReCAP);
  DPReCAP.AngleCalc(&DPReCAP);
  DPReCAP.SpeedCalc(&DPReCAP);
  b = tick(); t[kSensor] += insns(a, b); a = b;
  if (posspeedEqep.enabled == 1) posspeedEqep.calc(&posspeedEqep);
  b = tick(); t[kEncoder] += insns(a, b); a = b;
  Latch.fast_calc(&Latch);
  pwm.GPIO_view(&pwm);
  b = tick(); t[kRest] += insns(a, b); a = b;
  dlog.update(&dlog);
  b = tick(); t[kLogger] += insns(a, b); a = b;
  // The capture edges of the period: the sensor's own, or one on every channel.
  const int unit = sensor ? sensor_world() : -1;
  a = tick();
  if (three_edges) {
    for (unsigned k = 0; k < 3; ++k) {
      k1921::NT_CAP(3 + k)->ECFLG = k1921::EC_INT | k1921::EC_CEVT1;
      kEdgeHandler[k]();
    }
  } else if (unit >= 0) {
    kEdgeHandler[unit - 3]();
  }
  b = tick();
  t[kEdges] = three_edges ? insns(a, b) : 0;
  for (unsigned k = 0; k < kParts; ++k) {
    if (t[k] > s.max[k]) s.max[k] = t[k];
    s.sum[k] += t[k];
  }
  ++s.n;
}

// The whole handler as the vector table calls it, plus three edges.
uint32_t whole_period(bool three_edges, bool sensor) {
  const uint32_t a = tick();
  EPWM_3_IRQHandler();
  const uint32_t b = tick();
  const int unit = sensor ? sensor_world() : -1;
  uint32_t edges = 0;
  const uint32_t c = tick();
  if (three_edges) {
    for (unsigned k = 0; k < 3; ++k) {
      k1921::NT_CAP(3 + k)->ECFLG = k1921::EC_INT | k1921::EC_CEVT1;
      kEdgeHandler[k]();
    }
    edges = insns(c, tick());
  } else if (unit >= 0) {
    kEdgeHandler[unit - 3]();
  }
  return insns(a, b) + edges;
}

// The millisecond work that moves the references and limiters (not measured).
void millisecond() {
  sm_ctrl.ms_calc(&sm_ctrl);
  rmp.ms_calc(&rmp);
  rmp_add.ms_calc(&rmp_add);
  rmpTrqRef.ms_calc(&rmpTrqRef);
  Exitation.ms_calc(&Exitation);
  cur_par.ms_calc(&cur_par);
  pwm.ms_calc(&pwm);
  DPReCAP.ms_calc(&DPReCAP);
}

// --- Configuration and modes. --------------------------------------------------------------

// The stored defaults (restored by the initialisation from a blank parameter memory) with the
// references the command logic would copy in, nothing that trips, and sixteen logger channels.
void configure() {
  if (drv_params.freq_nom == 0) drv_params.freq_nom = static_cast<int16_t>(drv_params.speed_nom * drv_params.p / 60);
  refs = refs_can;
  refs.torque_ref_percent = _IQ(0.5);
  refs.speed_ref = _IQ(0.5);
  posspeedEqep.resol = posspeedEqep.resol != 0 ? posspeedEqep.resol : 1024;
  sm_prot.mask_fault1 = sm_prot.mask_fault2 = sm_prot.mask_fault3 = 0;  // nothing trips the bench
  // Sixteen logger channels on drive quantities, sampled every period.
  int32_t* const vars[16] = {&adc.Iu, &adc.Iv, &adc.Iw, &adc.Udc, &adc.Iflux, &pwm.UalphaRef, &pwm.UbetaRef,
                             &pwm.GammaA, &pwm.GammaB, &pwm.GammaC, &cur_par.IqRef, &cur_par.speed,
                             &DPReCAP.Angle, &pid_id.pid_out_reg3, &pid_iq.pid_out_reg3, &refs.theta_elec};
  for (unsigned i = 0; i < 16; ++i) {
    dlog.objectInfo[i] = TObjectInfo{};
    dlog.objectInfo[i].varAddr = vars[i];
    dlog.objectInfo[i].varSize = 32;
  }
  dlog.WriteDelimiter = 1;
  dlog.mode_reset = DLOG_MODE_CONTINUOUS;
  for (int i = 0; i < 20; ++i) sm_sys.slow_calc(&sm_sys);  // reciprocals and scale factors
}

struct Mode {
  const char* name;
  int16_t run_mode;
  int32_t speed_step;  // electrical angle per period
  bool encoder;
};
constexpr Mode kModes[] = {
    {"stop", CTRL_STOP, 0x4000, false},
    {"torque", CTRL_RUN_TRQ, 0x4000, false},
    {"speed, sensor", CTRL_RUN_FDB_SENSOR_SPD, 0x4000, false},
    {"induction, encoder", CTRL_RUN_FDB_IM_ENCODER_SPD, 0x4000, true},
};

// An execution trace of the bench (qemu -d exec) splits at this function into the modes.
__attribute__((noinline)) void mode_begins(const char* name) { __asm volatile("" : : "r"(name) : "memory"); }

bool run_mode(const Mode& m) {
  mode_begins(m.name);
  Stat s{};
  g_step = m.speed_step;
  if (m.encoder && sm_sys.QEP_initOk == 0) {
    posspeedEqep.enabled = 1;
    sm_sys.QEP_initOk = 1;
    SM_Sys_QEP_INIT(&sm_sys);
  }
  sm_prot.state = PROT_ON_OK;
  sm_ctrl.run_mode = m.run_mode;
  sm_ctrl.state = m.run_mode == CTRL_STOP ? CTRL_STOP : CTRL_RUN;
  // Mode entry: the period that passes through CTRL_RUN, then the entry period of the mode.
  uint32_t entry = 0;
  for (int i = 0; i < 3; ++i) {
    next_period();
    const uint32_t w = whole_period(!m.encoder, !m.encoder);
    if (w > entry) entry = w;
  }
  for (int i = 0; i < kPeriods; ++i) {
    next_period();
    if (m.encoder) encoder_world();
    const bool edges = !m.encoder && ((i % 50) == 7 || (i % 50) == 8);
    if (i & 1) {
      const uint32_t w = whole_period(edges, !m.encoder);
      if (w > s.total_max) s.total_max = w;
      s.total_sum += w;
    } else {
      measured_period(s, edges, !m.encoder);
    }
    if (i % 10 == 9) millisecond();
  }
  // The edges period of the whole handler is measured separately from the parts: its worst
  // case is the worst fast period plus three edges.
  const uint32_t worst = (s.total_max > entry ? s.total_max : entry);
  print_padded(m.name, 20);
  print(" entry");
  print_number(entry, 6);
  print("  worst");
  print_number(worst, 6);
  print("  mean");
  print_number(static_cast<uint32_t>(s.total_sum / (kPeriods / 2)), 6);
  print("  |");
  for (unsigned k = 0; k < kParts; ++k) {
    print(" ");
    print(kPartName[k]);
    print(" ");
    print_number(s.max[k], 1);
    print("/");
    print_number(static_cast<uint32_t>(s.sum[k] / (s.n ? s.n : 1)), 1);
  }
  print(worst > kGate ? "  OVER THE GATE\n" : "\n");
  return worst <= kGate;
}

// Where the control step of the mode just run spends: its callees once more, each alone.
void control_detail() {
  struct Callee {
    const char* name;
    void (*call)();
  };
  const Callee callees[] = {
      {"pwm.update", [] { pwm.update(&pwm); }},
      {"exitation", [] { Exitation.calc(&Exitation); }},
      {"park", [] { park.calc(&park); }},
      {"ipark", [] { ipark.calc(&ipark); }},
      {"pid_iq", [] { pid_iq.calc(&pid_iq); }},
      {"PIdq_Sat", [] { sm_ctrl.PIdq_Sat(&sm_ctrl); }},
      {"theta filter", [] { ThetaFilter.fast_calc(&ThetaFilter); }},
      {"rotor observer", [] { RotorObserver.calc(&RotorObserver); }},
  };
  print("  control step callees (mean of 8):");
  for (const Callee& c : callees) {
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
      next_period();
      const uint32_t a = tick();
      c.call();
      sum += insns(a, tick());
    }
    print(" ");
    print(c.name);
    print(" ");
    print_number(sum / 8, 1);
  }
  print("\n");
}

// The measure itself: 400 single instructions read as 400 (to a tick of 40).
__attribute__((noinline)) uint32_t calibration() {
  const uint32_t a = tick();
  __asm volatile(".rept 400\n nop\n .endr");
  return insns(a, tick());
}

}  // namespace

int main() {
  *kSystRvr = 0xFFFFFFu;
  *kSystCvr = 0;
  *kSystCsr = 5u;  // enabled, core clock, no interrupt
  sm_sys.init(&sm_sys);
  configure();
  print("fast interrupt, instructions per carrier period (gate ");
  print_number(kGate, 1);
  print(", three capture edges included in the worst); parts: worst/mean\n");
  print("calibration: 400 instructions measure ");
  print_number(calibration(), 1);
  print("\n");
  bool ok = true;
  for (const Mode& m : kModes) {
    ok = run_mode(m) && ok;
    if (m.run_mode != CTRL_STOP) control_detail();
  }
  print(ok ? "all modes within the gate\n" : "a mode exceeds the gate\n");
  return ok ? 0 : 1;
}
