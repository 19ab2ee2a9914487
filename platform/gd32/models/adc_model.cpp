/*
 * Simulates the ADC units and their common registers on the host's virtual clock. A TIMER1 trigger
 * output starts a sequence under unit 0's settings, and one clock event per rank then stores the
 * results. In parallel mode with DMA mode 0, the results also pass one by one through the common
 * data register to the DMA model. At most one event is pending, which `converting_` records, so
 * reset and destruction know whether to cancel it.
 */
#include "platform/gd32/models/adc_model.h"

#include "platform/gd32/adc.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/basic_timer_model.h"
#include "platform/gd32/models/dma_model.h"
#include "platform/gd32/models/system_model.h"

namespace gd32::model {
namespace {
// Register offsets divided by 4 are the word indexes into a unit's array `r`.
constexpr uint32_t kStat = 0x00 / 4, kCtl0 = 0x04 / 4, kCtl1 = 0x08 / 4, kSampt0 = 0x0C / 4, kSampt1 = 0x10 / 4,
                   kRsq0 = 0x2C / 4, kRsq1 = 0x30 / 4, kRsq2 = 0x34 / 4, kRdata = 0x4C / 4;
constexpr unsigned kDmaChannel = 0, kDmaSub = 0;
fw::host::VClock& vclk() { return fw::host::clock(); }

struct PinOf {
  uint32_t port;
  unsigned pin;
};
// The chip's analogue pins of ADC channels 0-15 (16-18 are internal: they read 0).
PinOf pin_of(unsigned channel) {
  if (channel < 8) return {GPIOA, channel};
  if (channel < 10) return {GPIOB, channel - 8};
  return {GPIOC, channel - 10};
}

uint64_t adc_clock_divider_ticks(uint32_t adcck, uint32_t core_hz) {
  // Core ticks per ADC clock, as a ratio of the core clock (HCLK) to the ADC clock.
  static constexpr uint32_t kHclkDiv[4] = {5, 6, 10, 20};
  static constexpr uint32_t kPclkDiv[4] = {2, 4, 6, 8};
  // Codes 4-7 divide the core clock directly. Lower codes divide PCLK2, so the result is scaled to
  // core ticks: with a core at twice PCLK2, code 1 gives 4 * 2 = 8.
  if (adcck >= 4) return kHclkDiv[adcck - 4];
  return static_cast<uint64_t>(kPclkDiv[adcck]) * core_hz / Adcs::kPclk2Hz;
}
}  // namespace

Adcs::Adcs(BasicTimers& timers, Dma& dma1) : dma_(dma1) {
  for (unsigned n = 0; n < kAdcUnits; ++n) {
    units_[n].owner = this;
    fw::host::map_model(kADC0 + n * kAdcStride, 0x50, &units_[n]);
  }
  common_.owner = this;
  fw::host::map_model(kAdcCommon, 0x10, &common_);
  // The callback captures `this` but may outlive the object, so it checks this flag before calling
  // trigger().
  std::weak_ptr<bool> alive = alive_;
  timers.on_trgo(BasicTimers::kTimer1, [this, alive] {
    if (auto a = alive.lock(); a && *a) trigger();
  });
  on_machine_reset(alive_, [this](bool) { reset(); });
}

Adcs::~Adcs() {
  *alive_ = false;
  if (converting_) vclk().cancel(event_);
  for (auto& u : units_) fw::host::unmap_model(&u);
  fw::host::unmap_model(&common_);
}

void Adcs::reset() {
  if (converting_) vclk().cancel(event_);
  converting_ = false;
  for (auto& u : units_) {
    u.r.fill(0);
    u.calibration_end = 0;
  }
  syncctl_ = syncdata_ = 0;
  dma_halted_ = false;
  sequences_ = 0;
}

bool Adcs::Unit::on() const { return (r[kCtl1] & ADC_CTL1_ADCON::mask) != 0; }

unsigned Adcs::Unit::channel_of_rank(unsigned rank) const {
  // Each register holds six ranks of 5 bits, the first ones in RSQ2: rank 7 is in RSQ1 at bit 5.
  const uint32_t reg = rank < 6 ? r[kRsq2] : rank < 12 ? r[kRsq1] : r[kRsq0];
  return (reg >> (5 * (rank % 6))) & 0x1Fu;
}

unsigned Adcs::Unit::sample_cycles(unsigned channel) const {
  // Three bits per channel, with channels 0-9 in SAMPT1: channel 12 is in SAMPT0 at bit 6.
  const uint32_t code = channel < 10 ? (r[kSampt1] >> (3 * channel)) & 7u : (r[kSampt0] >> (3 * (channel - 10))) & 7u;
  return kAdcSampleCycles[code];
}

bool Adcs::parallel() const { return ADC_SYNCCTL_SYNCM::get(syncctl_) == ADC_ALL_ROUTINE_PARALLEL; }

uint64_t Adcs::rank_ticks() const {
  unsigned cycles = 0;
  for (unsigned n = 0; n < (parallel() ? kAdcUnits : 1u); ++n) {
    const unsigned c = units_[n].sample_cycles(units_[n].channel_of_rank(rank_));
    // Units converting in parallel finish a rank together, so the longest sampling time sets its
    // length.
    if (c > cycles) cycles = c;
  }
  return (cycles + kAdcConversionCycles) * adc_clock_divider_ticks(ADC_SYNCCTL_ADCCK::get(syncctl_), vclk().hz());
}

void Adcs::trigger() {
  const Unit& master = units_[0];
  const uint32_t ctl1 = master.r[kCtl1];
  // A trigger during a sequence, with unit 0 off or while it calibrates is dropped, not queued.
  if (converting_ || !master.on() || vclk().now() < master.calibration_end) return;
  if (ADC_CTL1_ETMRC::get(ctl1) == 0 || ADC_CTL1_ETSRC::get(ctl1) != ADC_EXTTRIG_ROUTINE_T1_TRGO) return;
  // RL holds the length minus one, so 3 means four ranks. Without scan mode only rank 0 is
  // converted.
  ranks_ = (master.r[kCtl0] & ADC_CTL0_SM::mask) ? ADC_RSQ0_RL::get(master.r[kRsq0]) + 1u : 1u;
  rank_ = 0;
  converting_ = true;
  for (Unit& u : units_) u.r[kStat] |= ADC_STAT_STRC::mask;
  event_ = vclk().schedule_in(rank_ticks(), [this] { end_of_rank(); });
}

uint16_t Adcs::convert(const Unit& u, unsigned rank) const {
  const unsigned channel = u.channel_of_rank(rank);
  uint16_t count = 0;
  if (channel < 16 && levels_) {
    const PinOf p = pin_of(channel);
    count = levels_(p.port, p.pin) & 0x0FFFu;
  }
  // Left alignment moves the 12-bit count up four bits: 0xABC reads as 0xABC0. Internal channels
  // and a missing level source give 0.
  return (u.r[kCtl1] & ADC_CTL1_DAL::mask) ? static_cast<uint16_t>(count << 4) : count;
}

void Adcs::end_of_rank() {
  const unsigned units = parallel() ? kAdcUnits : 1u;
  uint16_t result[kAdcUnits] = {};
  for (unsigned n = 0; n < units; ++n) {
    Unit& u = units_[n];
    // A unit that is off keeps its RDATA, and its result stays 0.
    if (!u.on()) continue;
    result[n] = convert(u, rank_);
    u.r[kRdata] = result[n];
    u.r[kStat] |= ADC_STAT_EOC::mask;
  }
  if (parallel() && ADC_SYNCCTL_SYNCDMA::get(syncctl_) == ADC_SYNC_DMA_MODE0 && !dma_halted_) {
    for (unsigned n = 0; n < kAdcUnits; ++n) {
      // The common data register must hold the value before the request. Each unit gets its own
      // request, even one that is off, so the order in memory stays fixed.
      syncdata_ = result[n];
      // After the last transfer, requests stop unless SYNCDDM is set; a write to SYNCCTL or a
      // reset allows them again.
      if (dma_.request(kDmaChannel, kDmaSub) == Dma::Transfer::last && !(syncctl_ & ADC_SYNCCTL_SYNCDDM::mask)) {
        dma_halted_ = true;
        break;
      }
    }
  }
  // `rank_` advances first because rank_ticks() takes the sampling time of the rank about to run.
  if (++rank_ < ranks_) {
    event_ = vclk().schedule_in(rank_ticks(), [this] { end_of_rank(); });
    return;
  }
  converting_ = false;
  ++sequences_;
}

uint32_t Adcs::Unit::reg_read(uint32_t offset, unsigned) {
  const uint32_t i = offset / 4;
  if (i >= r.size()) return 0;
  // Calibration has no clock event: CLB is dropped on the first read after its end time.
  if (i == kCtl1 && (r[i] & ADC_CTL1_CLB::mask) && vclk().now() >= calibration_end) r[i] &= ~ADC_CTL1_CLB::mask;
  return r[i];
}

void Adcs::Unit::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const uint32_t i = offset / 4;
  if (i >= r.size() || i == kRdata) return;
  if (i == kStat) {
    r[i] &= value;  // flags are cleared by writing 0
    return;
  }
  // Must be taken before the write below replaces CLB.
  const bool calibrating = (r[kCtl1] & ADC_CTL1_CLB::mask) != 0 && vclk().now() < calibration_end;
  r[i] = value;
  if (i != kCtl1) return;
  if (calibrating) r[i] |= ADC_CTL1_CLB::mask;  // a running calibration is not stopped by a 0
  if (!(value & ADC_CTL1_ADCON::mask)) {
    r[i] &= ~ADC_CTL1_CLB::mask;  // no calibration without the ADC on
  } else if ((value & ADC_CTL1_CLB::mask) && !calibrating) {
    // Only a new calibration sets the end time; writing CLB again during one does not extend it.
    calibration_end = vclk().now() + kCalibrationTicks;
  }
}

uint32_t Adcs::Common::reg_read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x04: return owner->syncctl_;
    case 0x08: return owner->syncdata_;
    default: return 0;
  }
}

void Adcs::Common::reg_write(uint32_t offset, uint32_t value, unsigned) {
  if (offset != 0x04) return;
  owner->syncctl_ = value;
  owner->dma_halted_ = false;
}

}  // namespace gd32::model
