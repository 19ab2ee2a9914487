// The choices the GD32F405 models make where the chip's documentation leaves room, checked
// through the library stand-in as the firmware uses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/gd32/gd32f4xx.h"
#include "platform/gd32/models/can_model.h"
#include "platform/gd32/models/rtc_model.h"
#include "platform/gd32/models/spi_sd_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/can_line.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"

using namespace gd32;
using gd32::model::CanRxFrame;

namespace {

// Drives the CAN, GPIO, timer, RTC and SPI card models with the register writes and library calls
// that firmware makes, then checks registers, pin levels and elapsed ticks. The fixture restarts
// the virtual clock at 200 MHz and holds the system model, on which a test stacks the peripheral
// model it needs. Time is counted in ticks of that clock, so a test can advance it by an exact
// amount without a real delay. The CAN receive tests first set timing and FIFO mode, then the
// filter banks, and only then hand frames in.
fw::host::VClock& vclk() { return fw::host::clock(); }

class Gd32Models : public ::testing::Test {
 protected:
  // GoogleTest builds sys before it calls SetUp, so the clock and the interrupt model are reset
  // with the system model already in place.
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    fw::host::nvic().reset();
  }
  model::System sys;
};

// Segments are given one below their length: 9 and 4 mean 10 and 5 time quanta, which with the
// sync quantum make 16 per bit. keep_full_fifo is passed on inverted, since the library's switch
// asks for overwriting. A failed ASSERT ends this helper but not the calling test.
void can_start(uint32_t can, uint16_t prescaler, bool keep_full_fifo) {
  can_parameter_struct p{};
  can_struct_para_init(CAN_INIT_STRUCT, &p);
  p.prescaler = prescaler;
  p.time_segment_1 = 9;
  p.time_segment_2 = 4;
  p.rec_fifo_overwrite = keep_full_fifo ? DISABLE : ENABLE;
  ASSERT_EQ(can_init(can, &p), SUCCESS);
}

// A standard identifier sits from bit 5 up in a high half, so 0x0220 stands for 0x011. In list
// mode the mask arguments are further identifiers to match, not masks. The bank comes out enabled.
void filter(uint16_t bank, uint16_t bits, uint16_t mode, uint16_t lh, uint16_t ll, uint16_t mh, uint16_t ml) {
  can_filter_parameter_struct f{};
  can_struct_para_init(CAN_FILTER_STRUCT, &f);
  f.filter_number = bank;
  f.filter_bits = bits;
  f.filter_mode = mode;
  f.filter_list_high = lh;
  f.filter_list_low = ll;
  f.filter_mask_high = mh;
  f.filter_mask_low = ml;
  f.filter_enable = ENABLE;
  can_filter_init(&f);
}

CanRxFrame std_frame(uint32_t id) {
  CanRxFrame f;
  f.id = id;
  f.dlc = 1;
  return f;
}

TEST_F(Gd32Models, CanBitRateFromTheTiming) {
  model::CanControllers can{sys};
  can_start(CAN1, 25, true);
  // APB1 runs at 200 MHz / 4 = 50 MHz; divided by prescaler 25 and by 16 quanta per bit that gives
  // 125000.
  EXPECT_EQ(can.bit_rate(1), 125000u);
  EXPECT_EQ(can.bit_rate(0), 0u) << "CAN0 stays asleep after reset";
  // BT takes writes only in the initial working mode.
  can_regs(CAN1).BT = 0;
  EXPECT_NE(can_regs(CAN1).BT, 0u);
}

TEST_F(Gd32Models, CanFilterNumbersCountThroughTheControllersBanks) {
  model::CanControllers can{sys};
  can_start(CAN0, 25, true);
  // bank 0: 32-bit list (numbers 0, 1) · bank 1: disabled 16-bit mask (2, 3) · bank 2: 16-bit
  // list (4-7, in register order: FDATA0 low and high half, then FDATA1) · bank 3: 32-bit mask (8).
  filter(0, CAN_FILTERBITS_32BIT, CAN_FILTERMODE_LIST, 0x0220, 0x0000, 0x0240, 0x0000);  // 0x011, 0x012
  filter(1, CAN_FILTERBITS_16BIT, CAN_FILTERMODE_MASK, 0, 0, 0, 0);
  // The helper has enabled bank 1, whose zero masks would accept every frame, so it is switched
  // off here. Its two numbers still count, which is why bank 2 starts at 4.
  can_regs(CAN0).FW &= ~(1u << 1);
  // The arguments are numbered list low, mask low, list high, mask high: 0x020 gets 4, 0x040 gets
  // 5, 0x030 gets 6 and 0x050 gets 7.
  filter(2, CAN_FILTERBITS_16BIT, CAN_FILTERMODE_LIST, 0x030 << 5, 0x020 << 5, 0x050 << 5, 0x040 << 5);
  filter(3, CAN_FILTERBITS_32BIT, CAN_FILTERMODE_MASK, 0x0E00, 0x0000, 0xF000, 0x0004);  // 0x070-0x07F
  struct Row {
    uint32_t id;
    int fi;
  };
  const Row rows[] = {{0x011, 0}, {0x012, 1}, {0x020, 4}, {0x040, 5}, {0x030, 6}, {0x050, 7}, {0x075, 8}, {0x100, -1}};
  for (const Row& r : rows) {
    can.receive(0, std_frame(r.id));
    // -1 marks an identifier that no bank lets through; the FIFO stays empty and there is nothing
    // to release.
    if (r.fi < 0) {
      EXPECT_EQ(can.fifo_level(0, 0), 0u) << std::hex << r.id;
      continue;
    }
    ASSERT_EQ(can.fifo_level(0, 0), 1u) << std::hex << r.id;
    EXPECT_EQ(CAN_RFIFOMP_FI::get(can_regs(CAN0).RX[0].RFIFOMP), static_cast<uint32_t>(r.fi)) << std::hex << r.id;
    // Without the release the next frame would raise the level to 2, and RX[0] would still show
    // this one.
    can_fifo_release(CAN0, CAN_FIFO0);
  }
}

TEST_F(Gd32Models, CanFullFifoKeepsOrReplaces) {
  model::CanControllers can{sys};
  for (bool keep : {true, false}) {
    can_deinit(CAN0);
    can_start(CAN0, 25, keep);
    filter(0, CAN_FILTERBITS_32BIT, CAN_FILTERMODE_MASK, 0, 0, 0, 0);  // everything
    for (uint32_t id : {0x101u, 0x102u, 0x103u, 0x104u}) can.receive(0, std_frame(id));
    EXPECT_EQ(can.fifo_level(0, 0), 3u);
    EXPECT_TRUE(can_regs(CAN0).RFIFO0 & CAN_RFIFO_RFO::mask);
    for (int i = 0; i < 2; ++i) can_fifo_release(CAN0, CAN_FIFO0);
    // Three frames fit. After two releases the last entry tells what became of the fourth: 0x103
    // if the full FIFO kept its contents, 0x104 if its newest entry was replaced.
    EXPECT_EQ(CAN_TMI_SFID::get(can_regs(CAN0).RX[0].RFIFOMI), keep ? 0x103u : 0x104u) << keep;
  }
}

TEST_F(Gd32Models, CanResetLinesAndFilters) {
  model::CanControllers can{sys};
  can1_filter_start_bank(14);
  filter(15, CAN_FILTERBITS_16BIT, CAN_FILTERMODE_MASK, 0, 0, 0, 0);
  // The filter registers of both controllers lie in CAN0's block, so bank 15, which is CAN1's with
  // start bank 14, is looked up there.
  ASSERT_TRUE(can_regs(CAN0).FW & (1u << 15));
  can_deinit(CAN1);
  EXPECT_TRUE(can_regs(CAN0).FW & (1u << 15)) << "CAN1's reset leaves the shared filters";
  can_deinit(CAN0);
  EXPECT_EQ(can_regs(CAN0).FW, 0u);
  EXPECT_EQ(CAN_FCTL_HBC1F::get(can_regs(CAN0).FCTL), 14u);
  EXPECT_EQ(can_regs(CAN0).TSTAT & 0x1C000000u, 0x1C000000u) << "all mailboxes empty";
}

TEST_F(Gd32Models, CanTransmitNeedsAnAcknowledgingPeer) {
  model::CanControllers can{sys};
  fw::host::CanLine line;
  fw::host::CanProbe peer{125000};
  can.attach(0, &line);
  can_start(CAN0, 25, true);
  can_regs(CAN0).TX[0].TMP = 2;
  // TEN makes the request, so the data length has to be in TMP before this write.
  can_regs(CAN0).TX[0].TMI = CAN_TMI_SFID::val(0x123) | CAN_TMI_TEN::mask;
  // 2 ms at 125 kbit/s are 250 bit times, ample for a 2-byte standard frame of some 60 bits.
  vclk().advance(vclk().ms_to_ticks(2));
  EXPECT_EQ(can_regs(CAN0).TSTAT & 0xFFu, CAN_TSTAT_MTE0::mask) << "no acknowledgement: error, still requested";
  line.attach(&peer);
  vclk().advance(vclk().ms_to_ticks(2));
  // 0x0B is bits 0, 1 and 3 of mailbox 0: finished, no error, and the transmit error left from the
  // attempts without a peer.
  EXPECT_EQ(can_regs(CAN0).TSTAT & 0x0Bu, 0x0Bu) << "finished without error (MTE stays until cleared)";
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0].id, 0x123);
  can_regs(CAN0).TSTAT = can_tstat_mtf(0);
  EXPECT_EQ(can_regs(CAN0).TSTAT & 0xFFu, 0u) << "MTF clears the mailbox's four flags";
  // Locals die in reverse order, peer and line before can, so the links are undone while all three
  // still exist.
  line.detach(&peer);
  can.attach(0, nullptr);
}

// The network simulation asks every controller what it offers at each slice boundary, also
// while one of its frames is on the line. A more urgent frame queued meanwhile does not take
// over the frame on the line: the end of that frame finishes its own mailbox, and the urgent
// one goes next.
TEST_F(Gd32Models, CanFrameOnTheLineKeepsItsMailboxWhenAskedAgain) {
  model::CanControllers can{sys};
  fw::host::CanLine line;
  // With an external line the test plays the network itself: it asks for an offer, reports the
  // start and later reports the end.
  line.set_external(true);
  can.attach(0, &line);
  can_start(CAN0, 25, true);
  fw::host::CanNode* node = line.node(0);
  can_regs(CAN0).TX[1].TMP = 8;
  can_regs(CAN0).TX[1].TMDATA0 = 0x11;
  can_regs(CAN0).TX[1].TMI = CAN_TMI_SFID::val(0x782) | CAN_TMI_TEN::mask;
  fw::host::CanFrame f{};
  ASSERT_TRUE(node->can_offer(f));
  ASSERT_EQ(f.id, 0x782);
  node->can_started(f);
  can_regs(CAN0).TX[0].TMP = 8;
  can_regs(CAN0).TX[0].TMI = CAN_TMI_SFID::val(0x182) | CAN_TMI_TEN::mask;
  fw::host::CanFrame report{};
  // This offer comes while 0x782 is on the line. It may name the lower identifier 0x182, but must
  // not change which mailbox the coming end belongs to.
  ASSERT_TRUE(node->can_offer(report));
  EXPECT_EQ(report.id, 0x182) << "the next frame is the urgent one";
  node->can_finished(fw::host::CanTxResult::acknowledged);
  const uint32_t tstat = can_regs(CAN0).TSTAT;
  EXPECT_EQ(tstat & (can_tstat_mtf(1) | can_tstat_mtfnerr(1) | can_tstat_tme(1)),
            can_tstat_mtf(1) | can_tstat_mtfnerr(1) | can_tstat_tme(1))
      << "the frame on the line is done";
  EXPECT_EQ(tstat & (can_tstat_mtf(0) | can_tstat_tme(0)), 0u) << "the urgent frame still waits";
  ASSERT_TRUE(node->can_offer(f));
  EXPECT_EQ(f.id, 0x182);
  can.attach(0, nullptr);
}

TEST_F(Gd32Models, GpioSetResetAndPortReset) {
  gpio_mode_set(GPIOD, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, GPIO_PIN_4);
  gpio_bit_set(GPIOD, GPIO_PIN_4);
  EXPECT_TRUE(sys.output_level(GPIOD, 4));
  EXPECT_EQ(gpio_input_bit_get(GPIOD, GPIO_PIN_4), SET);
  gpio_bit_reset(GPIOD, GPIO_PIN_4);
  EXPECT_FALSE(sys.output_level(GPIOD, 4));
  sys.set_input(GPIOD, 5, false);
  EXPECT_EQ(gpio_input_bit_get(GPIOD, GPIO_PIN_5), RESET);
  gpio_mode_set(GPIOB, GPIO_MODE_AF, GPIO_PUPD_NONE, GPIO_PIN_5 | GPIO_PIN_6);
  gpio_af_set(GPIOB, GPIO_AF_9, GPIO_PIN_5 | GPIO_PIN_6);
  // Four bits per pin: function 9 at bits 20-23 for pin 5 and at bits 24-27 for pin 6.
  EXPECT_EQ(gpio_regs(GPIOB).AFSEL0, 0x09900000u);
  gpio_deinit(GPIOB);
  // Port B does not reset to zero: at two bits per pin, 0x280 puts pins 3 and 4 back into
  // alternate function, their debug role.
  EXPECT_EQ(gpio_regs(GPIOB).CTL, 0x00000280u);
  EXPECT_EQ(gpio_regs(GPIOB).AFSEL0, 0u);
}

// t=0 CNT 1000 counting down · t=1 us (200 ticks of 200 MHz) CNT about 800.
TEST_F(Gd32Models, StopwatchCountsDownAt200MHz) {
  timer_regs(TIMER4).CNT = 1000;
  timer_regs(TIMER4).CTL0 = TIMER_CTL0_CEN::mask | TIMER_CTL0_DIR::mask;
  vclk().advance(200);
  const uint32_t c = timer_counter_read(TIMER4);
  EXPECT_LE(c, 800u);
  // The lower bound leaves room for the ticks that the counter read itself may take.
  EXPECT_GE(c, 800u - model::System::kPollTicks);
}

TEST_F(Gd32Models, BackupDomainNeedsThePowerUnitsWriteEnable) {
  model::Rtc rtc{sys};
  pmu_backup_write_enable();
  EXPECT_EQ(pmu_regs().CTL & PMU_CTL_BKPWEN::mask, 0u) << "no bus clock, no write";
  rcu_periph_clock_enable(RCU_PMU);
  rtc_regs().BKP[1] = 0x55u;
  EXPECT_EQ(rtc_regs().BKP[1], 0u);
  pmu_backup_write_enable();
  rtc_regs().BKP[1] = 0x55u;
  EXPECT_EQ(rtc_regs().BKP[1], 0x55u);
  // The oscillator's enable bit is in BDCTL, part of the backup domain, so this comes after the
  // write enable.
  rcu_osci_on(RCU_LXTAL);
  EXPECT_EQ(rcu_osci_stab_wait(RCU_LXTAL), SUCCESS);
  rcu_rtc_clock_config(RCU_RTCSRC_LXTAL);
  rcu_periph_clock_enable(RCU_RTC);
  EXPECT_TRUE(rtc.clocked());
  // Without the key sequence the calendar takes no write.
  rtc_regs().STAT = RTC_STAT_INITM::mask;
  EXPECT_EQ(rtc_regs().STAT & RTC_STAT_INITM::mask, 0u);
  // One second before the end of February in a common year, so a single tick carries through every
  // field up to the month. The prescalers give 32768 / (128 x 256) = 1 Hz.
  rtc_parameter_struct t{.year = 0x26, .month = 0x02, .date = 0x28, .day_of_week = 6, .hour = 0x23, .minute = 0x59,
                         .second = 0x59, .factor_asyn = 127, .factor_syn = 255, .am_pm = RTC_AM,
                         .display_format = RTC_24HOUR};
  ASSERT_EQ(rtc_init(&t), SUCCESS);
  vclk().advance(vclk().ms_to_ticks(1000));
  // The mask leaves out the weekday in bits 13-15, which is checked on its own below.
  EXPECT_EQ(rtc_regs().DATE & 0x00FF1F3Fu, 0x00260301u) << "2026-03-01";
  EXPECT_EQ(rtc_regs().TIME, 0u);
  EXPECT_EQ(RTC_DATE_DOW::get(rtc_regs().DATE), 7u) << "a Sunday";
}

TEST_F(Gd32Models, SpiByteTakesEightClocksOfApb1Over256AndADeselectedCardReadsFF) {
  const std::string img = "/tmp/gd32_models_test.img";
  {
    std::vector<uint8_t> zeros(1024 * 1024, 0);
    FILE* f = fopen(img.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(zeros.data(), 1, zeros.size(), f);
    fclose(f);
  }
  model::SpiSdCard card{sys, img, model::SpiSdCard::Kind::v2_high};
  gpio_mode_set(GPIOD, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, GPIO_PIN_4);
  // PD4 high deselects the card.
  gpio_bit_set(GPIOD, GPIO_PIN_4);
  spi_parameter_struct p{};
  spi_struct_para_init(&p);
  p.device_mode = SPI_MASTER;
  p.prescale = SPI_PSC_256;
  p.nss = SPI_NSS_SOFT;
  spi_init(SPI1, &p);
  spi_enable(SPI1);
  const uint64_t t0 = vclk().now();
  spi_i2s_data_transmit(SPI1, 0x00);
  EXPECT_EQ(spi_i2s_flag_get(SPI1, SPI_FLAG_RBNE), SET);
  // 8 bits x 256 x 4 core ticks per APB1 clock = 8192 ticks, all passed once the flag reads as
  // set.
  EXPECT_EQ(vclk().now() - t0, 8u * 256u * 4u);
  EXPECT_EQ(spi_i2s_data_receive(SPI1), 0xFFu);
  EXPECT_EQ(card.exchanges(), 1u);
  std::remove(img.c_str());
}

}  // namespace
