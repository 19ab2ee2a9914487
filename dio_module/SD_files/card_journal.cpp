// The card manager's journal lines: each queued whole, with interrupts masked, so that no line
// of another context lands inside it.
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/event_journal.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

void SD_JournalLine(const char* text) {
  fw::IrqGuard g;
  SDEventLog.put_time_str_enter(&SDEventLog, text);
}

void SD_JournalNumberLine(const char* text, int32_t value) {
  fw::IrqGuard g;
  SDEventLog.put_str(&SDEventLog, text);
  FW_PREEMPT_POINT("sd_journal_line");
  SDEventLog.put_number(&SDEventLog, value, DEC_NUMBER);
  SDEventLog.put_enter(&SDEventLog);
}
