#pragma once
// Host model of the GD32F405's three ADCs and their synchronisation block, started by TIMER1's
// trigger output and read out by DMA1 channel 0.
//
// Choices of the model:
// - The levels come from the board (`set_levels`): the 12-bit count of the pin a channel is
//   wired to (channels 0-7 PA0-PA7, 8-9 PB0-PB1, 10-15 PC0-PC5), taken when that channel's
//   conversion ends.
// - A routine sequence starts at a pulse of TIMER1's trigger output when ADC0 is on (ADCON),
//   its trigger source is T1_TRGO and its trigger edge is not "disabled"; a pulse while a
//   sequence or a calibration runs is ignored. Other trigger sources and software starts are
//   not modelled.
// - In the routine-parallel mode of all three ADCs (SYNCM 0x16) ADC0's length (RSQ0.RL + 1, or
//   1 without scan mode) sets the number of ranks; at each rank every ADC that is on converts
//   the channel of that rank in its own sequence registers. A rank lasts (the longest of the
//   three sample times + 12) ADC clocks; the ADC clock is HCLK / 5, 6, 10 or 20 or PCLK2
//   (100 MHz) / 2, 4, 6 or 8 by SYNCCTL.ADCCK. In the independent mode only ADC0 converts.
// - At the end of a rank each result goes to its ADC's RDATA (EOC set; DAL shifts it left by
//   4). In the synchronised DMA mode 0 the results of ADC0, ADC1 and ADC2 are then offered in
//   this order through SYNCDATA, one DMA1 channel 0 request (sub-peripheral 0) each. Without
//   SYNCDDM the requests stop after the DMA's last transfer until SYNCCTL is written again.
//   DMA mode 1 and the ADCs' own DMA requests are not modelled.
// - CTL1.CLB set while the ADC is on reads back as 1 for kCalibrationTicks, then clears.
// - A machine reset clears every register; the levels, which belong to the board, stay.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

namespace gd32::model {

class BasicTimers;
class Dma;

class Adcs {
 public:
  static constexpr uint64_t kCalibrationTicks = 2000;  // 10 us at 200 MHz
  static constexpr uint32_t kPclk2Hz = 100000000u;
  Adcs(BasicTimers& timers, Dma& dma1);
  ~Adcs();
  Adcs(const Adcs&) = delete;
  Adcs& operator=(const Adcs&) = delete;

  // The count (0-4095) at a pin: port base (GPIOA ...) and pin number.
  using Levels = std::function<uint16_t(uint32_t port, unsigned pin)>;
  void set_levels(Levels fn) { levels_ = std::move(fn); }
  uint32_t sequences() const { return sequences_; }  // routine sequences completed
  uint64_t rank_ticks() const;                         // duration of one rank, in core ticks

 private:
  struct Unit final : fw::host::RegModel {
    Adcs* owner = nullptr;
    std::array<uint32_t, 0x50 / 4> r{};
    uint64_t calibration_end = 0;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
    bool on() const;
    unsigned channel_of_rank(unsigned rank) const;
    unsigned sample_cycles(unsigned channel) const;
  };
  struct Common final : fw::host::RegModel {
    Adcs* owner = nullptr;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
  };
  void trigger();
  void end_of_rank();
  bool parallel() const;
  uint16_t convert(const Unit& u, unsigned rank) const;
  void reset();

  Dma& dma_;
  Levels levels_;
  Unit units_[3];
  Common common_;
  uint32_t syncctl_ = 0;
  uint32_t syncdata_ = 0;
  bool dma_halted_ = false;
  bool converting_ = false;
  unsigned rank_ = 0, ranks_ = 0;
  fw::host::VClock::EventId event_ = 0;
  uint32_t sequences_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
