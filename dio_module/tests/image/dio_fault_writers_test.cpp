// The journal's fault writers and the fault snapshot: the units they queue, rendered as the
// journal renders them (time stamps as "[T]") and read back as UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "common/iq_math.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/SD_files/sd_fifo.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dio_io.h"
#include "dio_module/fault_writers.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"

namespace {

std::string utf8(const char* cp1251) {
  // A CP1251 character needs at most three bytes in UTF-8, so the output cannot run out of room.
  std::string in(cp1251), out(in.size() * 3 + 1, '\0');
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  // iconv lowers room by what it wrote, so the difference is the text's length. For "бит 7" the
  // buffer has 16 bytes, 8 are left over and 8 are kept.
  out.resize(out.size() - room);
  return out;
}

// Everything queued so far, rendered; the queue is emptied.
std::string drain() {
  std::string text;
  TSDDataUnit u{};
  while (SDEvFIFO.read(&SDEvFIFO, &u) == SD_FIFO_SUCCESSFUL) {
    switch (u.index) {
      // A fixed mark in place of the time keeps the expected strings independent of the clock.
      case SD_EV_TIME: text += "[T]"; break;
      case SD_EV_NUMBER: text += std::to_string(u.dataL); break;
      case SD_EV_STR: text += utf8(u.text); break;
      case SD_EV_ENTER: text += "\n"; break;
      case SD_EV_TIME_STR_ENTER: text += "[T]" + utf8(u.text) + "\n"; break;
      // An unexpected unit becomes visible in the text and fails the comparison instead of
      // vanishing.
      default: text += "?"; break;
    }
  }
  return text;
}

class DioFaultWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The queue is global; units left by another test would otherwise appear in this test's first
    // drain.
    SDEvFIFO.clear(&SDEvFIFO);
    SDEvFIFO.stop = 0;
    kb = SD_BIT_LOG_DEFAULTS;
    kb.num_of_words = 4;
    kb.Type = SD_BIT_LOG_TYPE_KB_FAULT;
    // The writer holds pointers, not values, so a test only changes words[] and calls slow_calc
    // again.
    for (unsigned i = 0; i < 4; ++i) kb.pntrToWordToWrite[i] = &words[i];
  }
  uint16_t words[4] = {};
  T_SD_BitLogWriter kb{};
};

TEST_F(DioFaultWriters, ABitIsWrittenOnceAndAgainAfterItClearedAndReturned) {
  words[0] = 1u << 2;  // bit 2
  kb.slow_calc(&kb, &texts_enum8);
  EXPECT_EQ(drain(), "[T]Авария базовой платы: МТЗ фазы U двигателя\n");
  kb.slow_calc(&kb, &texts_enum8);
  EXPECT_EQ(drain(), "") << "still set: written once";
  words[0] = 0;
  // This pass writes nothing but is essential: the writer must see the bit clear before it reports
  // the same bit again.
  kb.slow_calc(&kb, &texts_enum8);
  EXPECT_EQ(drain(), "");
  words[0] = 1u << 2;
  kb.slow_calc(&kb, &texts_enum8);
  EXPECT_EQ(drain(), "[T]Авария базовой платы: МТЗ фазы U двигателя\n");
}

TEST_F(DioFaultWriters, BitsOfEveryWordCountOnAndThoseBeyondTheTableGiveTheirNumber) {
  // A bit's number is 16 times the word's index plus its position, so word 2, bit 15 is 47 and
  // word 3, bit 0 is 48. The texts come out in ascending order of that number.
  words[1] = 1u << 0;   // bit 16
  words[2] = 1u << 15;  // bit 47, the table's last text
  words[3] = 1u << 0 | 1u << 15;  // bits 48 and 63: no text
  kb.slow_calc(&kb, &texts_enum8);
  EXPECT_EQ(drain(),
            "[T]Авария базовой платы: Превышение скорости\n"
            "[T]Авария базовой платы: Сбой прогАЦП\n"
            "[T]Авария базовой платы: бит 48\n"
            "[T]Авария базовой платы: бит 63\n");
}

TEST_F(DioFaultWriters, TheModulesLinkFaultAndItsLastBits) {
  T_SD_BitLogWriter own = SD_BIT_LOG_DEFAULTS;
  uint16_t masked = F0_LOST_CONNECTION_KB | F0_LOST_CONNECTION_CHARGER | 1u << 7;
  own.num_of_words = 1;
  own.Type = SD_BIT_LOG_TYPE_MODULE_FAULT;
  own.pntrToWordToWrite[0] = &masked;
  // The same writer code serves both fault sources: Type selects the line's prefix, and the table
  // passed in supplies the texts.
  own.slow_calc(&own, &texts_enum32);
  EXPECT_EQ(drain(),
            "[T]Авария Браск: Потеря связи с БК\n"
            "[T]Авария Браск: Потеря связи с выпр.\n"
            "[T]Авария Браск: бит 7\n");
}

TEST_F(DioFaultWriters, SnapshotOfTheDecodedValues) {
  struct Case {
    const char* name;
    uint8_t status;  // RPDO5 byte 0: bit 4 = technological regulation
    const char* head;
  };
  const Case cases[] = {
      {"speed_regulation", 0x02,
       "Заданная частота вращения: 62 об/мин\n"},
      {"technological_regulation", 0x12,
       "Задание технологического параметра: 57 %\n"
       "Текущее значение технологического параметра: -1 %\n"},
  };
  for (const Case& c : cases) {
    // 80/127 of the speed scale 100 is 62.99, printed as 62. The byte 0xF6 is -10, giving -7.87
    // and printed as -7: fractions are cut toward zero, not rounded.
    RPDO_pack2.u64 = 80u | 0xF6u << 8;  // speed reference 80, speed -10 (of 127)
    // status, state 3, U_dc 120 (x 5 V), I_stator -50 (of 127); the technological values are
    // set below, past the decoding.
    RPDO_pack5.u64 = c.status | 3ull << 8 | 120ull << 32 | 0xCEull << 40;
    // Temperatures are sent with an offset of 40, so 39 stands for -1 degree.
    RPDO_pack6.u64 = 60u | 100u << 8 | 39u << 16;  // 20, 60 and -1 degrees
    RPDO_pack8.u64 = 127u | 200ull << 9 | 100ull << 19;  // scales: power 127, current 200, speed 100
    RPDO_pack4.u64 = 1234ull << 32 | 56ull << 48;         // power-off 1234 min, power-on 56 min
    adc.AIn1.Value = _IQ(0.579);
    adc.AIn2.Value = -_IQ(0.305);
    adc.AIn3.Value = _IQ(1.0);
    dio.input.all = 0x105;
    co1_vars.co_scaleNum1 = 100;
    // Must run before the snapshot, which prints the decoded values and not the raw PDO words.
    // Setting the technological values before this call would let the decoding replace them.
    PDO_service_msProc(&pdoService);
    pdoService.Technical_ref = 57.9f;  // the edge the snapshot truncates
    pdoService.Technical_feedbck = -1.7f;
    SD_Cur_Par_Write();
    // Only the head differs between the cases: with status bit 4 set, the two technological lines
    // take the place of the speed reference.
    EXPECT_EQ(drain(), std::string("Время аварии: [T]\n") + c.head +
                           "Текущая частота вращения: -7 об/мин\n"
                           "Напряжение ЗПТ: 600 В\n"
                           "Ток фазы: -78 А\n"
                           "Выходная частота: -5 Гц\n"
                           "Состояние цифровых входов: 261\n"
                           "Значение аналогового входа 1: 57 %\n"
                           "Значение аналогового входа 2: -30 %\n"
                           "Значение аналогового входа 3: 100 %\n"
                           "Темп. фазы U: 20 град.\n"
                           "Темп. фазы V: 60 град.\n"
                           "Темп. фазы W: -1 град.\n"
                           "Режим работы привода: 3\n"
                           "Время наработки с последного включения: 56 мин\n"
                           "Время наработки с последней подачи питания: 1234 мин\n")
        << c.name;
  }
}

TEST(DioSnapshotDecode, AnalogueInputsAsTheIntegerPartOfTheirPercent) {
  struct Row {
    const char* name;
    int32_t value;
    int32_t percent;
  };
  // Values are fixed point with 24 fraction bits, so 1 << 24 is 1.0. One percent is 167772.16,
  // which puts the step from 0 to 1 between 167772 and 167773. 5 << 24 >> 1 is 2.5 and gives 250,
  // so results above 100 are not limited.
  const Row rows[] = {{"zero", 0, 0},       {"full", 1 << 24, 100}, {"just_under_one_percent", 167772, 0},
                      {"one_percent", 167773, 1}, {"two_and_a_half", 5 << 24 >> 1, 250},
                      {"negative_truncates_toward_zero", -_IQ(0.305), -30}};
  for (const Row& r : rows) EXPECT_EQ(snapshot_percent(r.value, 100), r.percent) << r.name;
}

}  // namespace
