// Fault writers and fault snapshot of the event journal. The texts are cp1251 (this source is
// built with -fexec-charset=CP1251), like every line of the journal.
#include "dio_module/fault_writers.h"

#include "common/sat.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/dio_io.h"
#include "dio_module/sm_net.h"

namespace {

// Bit n of the fault word uses entry n + 1, so the order must follow the bit numbers. Bits 0 to 6
// have texts here; the empty last entry is never printed.
const char* const kModuleFaults[] = {
    "Норма",
    "Отказ ЦАП1",
    "Отказ ЦАП2",
    "Отказ питания +5В",
    "Отказ питания +3.3В",
    "Потеря связи с БК",
    "Сбой восст.парам.",
    "Потеря связи с выпр.",
    "",
};

const char* const kBaseBoardFaults[] = {
    "VidraInd_FC Норма",
    "Высокое напр. ЗПТ",
    "Низкое напр. ЗПТ",
    "МТЗ фазы U двигателя",
    "МТЗ фазы V двигателя",
    "МТЗ фазы W двигателя",
    "Обрыв ф.U",
    "Обрыв ф.V",
    "Обрыв ф.W",
    "МТЗ зависимая",
    "Аппаратная авария U",
    "Аппаратная авария V",
    "Аппаратная авария W",
    "Перегрев ф.U",
    "Перегрев ф.V",
    "Перегрев ф.W",
    "Аппаратная авария ТР",
    "Превышение скорости",
    "Ошибка ДПР",
    "Ошибка SSI",
    "Сбой 1 кГц",
    "Сбой 10 кГц",
    "Сбой прерывания ШИМ",
    "Сбой восст. пар-ов",
    "Ошибка опред. пар-ов",
    "Пропало питание",
    "Ошибка предзаряда",
    "Перекос тока Iu",
    "Перекос тока Iv",
    "Перекос тока Iw",
    "Нет св. с платой зар.",
    "Не св. с Браск",
    "Нет св.с VidraDrive",
    "Обрыв датч.темп. U",
    "КЗ датч.темп. U",
    "Обрыв датч.темп. V",
    "КЗ датч.темп. V",
    "Обрыв датч.темп. W",
    "КЗ датч.темп. W",
    "Отказ датч.темп. U",
    "Отказ датч.темп. V",
    "Отказ датч.темп. W",
    "Низкая темп. ПЧ",
    "Низкая темп. возд.",
    "Высокая темп. возд.",
    "Обрыв фазы",
    "Имитац. авария",
    "Треб.перезагр.",
    "Сбой прогАЦП",
    "",
};
// The counts catch a missing comma, which would silently join two texts and shift all that follow
// by one bit.
static_assert(sizeof kModuleFaults / sizeof kModuleFaults[0] == 9);
static_assert(sizeof kBaseBoardFaults / sizeof kBaseBoardFaults[0] == 50);

// Indexed by a writer's Type, so the order must match the SD_BIT_LOG_TYPE constants.
const char* const kPrefix[] = {"Авария базовой платы: ", "Предупреждение базовой платы: ", "Авария Браск: "};

// The text of bit n, or null where the table has none (its empty end entry and beyond).
const char* bit_text(const SBitTexts* t, uint16_t n) {
  const uint32_t entry = static_cast<uint32_t>(n) + 1u;
  // For the 9-entry table bit 6 gives entry 7 and is accepted, while bit 7 gives entry 8, the
  // empty end, and returns null.
  if (t == nullptr || entry + 1u >= t->entries) return nullptr;
  return t->texts[entry];
}

// Queues one journal line in several calls; another producer writing between them would land
// inside the line.
void line_bit(const T_SD_BitLogWriter* p, const SBitTexts* texts, uint16_t n) {
  TSDEventLog* j = &SDEventLog;
  j->put_time(j);
  // A Type beyond the table falls back to the base board fault prefix instead of reading past its
  // end.
  j->put_str(j, kPrefix[p->Type < 3 ? p->Type : SD_BIT_LOG_TYPE_KB_FAULT]);
  if (const char* text = bit_text(texts, n)) {
    j->put_str(j, text);
  } else {
    j->put_str(j, "бит ");
    j->put_number(j, n, DEC_NUMBER);
  }
  j->put_enter(j);
}

// The value is converted to a 32-bit integer, so no decimals reach the journal. A null unit is
// left out.
void line_value(const char* text, float value, const char* unit) {
  TSDEventLog* j = &SDEventLog;
  j->put_str(j, text);
  j->put_number(j, fw::sat_f32_to_i32(value), DEC_NUMBER);
  if (unit) j->put_str(j, unit);
  j->put_enter(j);
}

void line_number(const char* text, int32_t value, const char* unit) {
  TSDEventLog* j = &SDEventLog;
  j->put_str(j, text);
  j->put_number(j, value, DEC_NUMBER);
  if (unit) j->put_str(j, unit);
  j->put_enter(j);
}

// Extracts width bits starting at pos; bits(0x0312, 8, 8) gives 3. The width must stay below 64,
// as a shift by 64 is undefined.
uint64_t bits(uint64_t v, unsigned pos, unsigned width) { return (v >> pos) & ((1ull << width) - 1u); }

}  // namespace

constinit const SBitTexts texts_enum32 = {kModuleFaults, sizeof kModuleFaults / sizeof kModuleFaults[0]};
constinit const SBitTexts texts_enum8 = {kBaseBoardFaults, sizeof kBaseBoardFaults / sizeof kBaseBoardFaults[0]};

// The writers start with no words and null pointers and write nothing until num_of_words, the
// pointers and Type are set elsewhere.
constinit T_SD_BitLogWriter SD_fault_Writer_Brask = SD_BIT_LOG_DEFAULTS;
constinit T_SD_BitLogWriter SD_fault_Writer_KB21 = SD_BIT_LOG_DEFAULTS;
constinit T_SD_BitLogWriter SD_alarm_Writer_KB21 = SD_BIT_LOG_DEFAULTS;

void SD_BitLogWriter_init(T_SD_BitLogWriter*) {}

// Journals the bits that are set now but not yet marked as written. With word 0b0110 and
// writtenWord 0b0010 only bit 2 gets a line; the next call with the same word writes nothing.
void SD_BitLogWriter_slow_calc(T_SD_BitLogWriter* p, const SBitTexts* texts) {
  // The limit keeps a too large num_of_words from running past the pointer and writtenWord arrays.
  const uint16_t words = p->num_of_words < SD_MAX_NUM_OF_WORDS_TO_WRITE ? p->num_of_words : SD_MAX_NUM_OF_WORDS_TO_WRITE;
  for (uint16_t w = 0; w < words; ++w) {
    // A null slot is skipped but keeps its bit numbers: word 2 starts at bit 32 even if word 1 is
    // unused.
    if (p->pntrToWordToWrite[w] == nullptr) continue;
    // Read once, so the bits written and the bits marked come from the same value even if the
    // fault word changes meanwhile.
    const uint16_t word = *p->pntrToWordToWrite[w];
    // Cleared bits are forgotten, so a fault is written again when it returns.
    p->writtenWord[w] = static_cast<uint16_t>(p->writtenWord[w] & word);
    const uint16_t fresh = static_cast<uint16_t>(word & ~p->writtenWord[w]);
    if (fresh == 0) continue;
    for (uint16_t b = 0; b < 16; ++b) {
      if ((fresh >> b) & 1u) line_bit(p, texts, static_cast<uint16_t>(16u * w + b));
    }
    p->writtenWord[w] = static_cast<uint16_t>(p->writtenWord[w] | fresh);
  }
}

void SD_Cur_Par_Write() {
  const TPDOService& s = pdoService;
  TSDEventLog* j = &SDEventLog;
  // Both frames are copied up front, so the fields taken from one frame below belong together.
  const uint64_t r4 = RPDO_pack4.u64, r5 = RPDO_pack5.u64;
  j->put_str(j, "Время аварии: ");
  j->put_time(j);
  j->put_enter(j);
  // Bit 4 of the fifth frame selects which reference is reported: the technological parameter with
  // its feedback, or the speed reference.
  if (bits(r5, 4, 1)) {
    line_value("Задание технологического параметра: ", s.Technical_ref, " %");
    line_value("Текущее значение технологического параметра: ", s.Technical_feedbck, " %");
  } else {
    line_value("Заданная частота вращения: ", s.speed_ref, " об/мин");
  }
  line_value("Текущая частота вращения: ", s.speed, " об/мин");
  line_value("Напряжение ЗПТ: ", s.U_dc, " В");
  line_value("Ток фазы: ", s.I_stator, " А");
  line_value("Выходная частота: ", s.output_freq, " Гц");
  // The pattern after filtering and inversion, printed as a decimal number: inputs 1 and 3 active
  // give 5.
  line_number("Состояние цифровых входов: ", dio.input.all, nullptr);
  line_value("Значение аналогового входа 1: ", s.analog_input1, " %");
  line_value("Значение аналогового входа 2: ", s.analog_input2, " %");
  line_value("Значение аналогового входа 3: ", s.analog_input3, " %");
  line_value("Темп. фазы U: ", s.Temp_U, " град.");
  line_value("Темп. фазы V: ", s.Temp_V, " град.");
  line_value("Темп. фазы W: ", s.Temp_W, " град.");
  line_number("Режим работы привода: ", static_cast<int32_t>(bits(r5, 8, 8)), nullptr);
  // The two run times are the upper 16-bit fields of the fourth frame, so each can show at most
  // 65535 minutes and never turns negative in the cast.
  line_number("Время наработки с последного включения: ", static_cast<int32_t>(bits(r4, 48, 16)), " мин");
  line_number("Время наработки с последней подачи питания: ", static_cast<int32_t>(bits(r4, 32, 16)), " мин");
}
