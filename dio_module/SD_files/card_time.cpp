// Time of the card services: the calendar and counters each revision takes its time from, and
// the millisecond of the day.
#include "common/global_time.h"
#include "dio_module/SD_files/card_manager.h"

#if FW_IMAGE_DIO_MODULE_EARLY
namespace {
struct RtcNow {
  uint16_t year, month, day, hour, minute, second, ms;
};
// The record starts zeroed, so without the clock hook every field reads 0, including month and
// day.
RtcNow rtc_now() {
  RtcNow t{};
  if (sd_board_hooks.rtcDate) sd_board_hooks.rtcDate(&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.ms);
  return t;
}
}  // namespace
// Each getter reads the whole calendar again and keeps one field, so values from two calls belong
// to two separate readings of the clock.
uint16_t SD_UserFunc_GetDate_Year() { return rtc_now().year; }
uint16_t SD_UserFunc_GetDate_Month() { return rtc_now().month; }
uint16_t SD_UserFunc_GetDate_Day() { return rtc_now().day; }
uint16_t SD_UserFunc_GetDate_Hour() { return rtc_now().hour; }
uint16_t SD_UserFunc_GetDate_Minute() { return rtc_now().minute; }
uint16_t SD_UserFunc_GetDate_Second() { return rtc_now().second; }
uint16_t SD_UserFunc_GetDate_Ms() { return rtc_now().ms; }
uint32_t SD_UserFunc_GetBgndCnt() { return sd_board_hooks.backgroundPasses ? sd_board_hooks.backgroundPasses() : 0u; }
uint32_t SD_UserFunc_GetMsCnt() { return sd_board_hooks.msInterrupts ? sd_board_hooks.msInterrupts() : 0u; }
#else
namespace {
// A reference, not a copy: each getter sees the global time as it stands at that call.
const RELATIVE_DATE& abs_date() { return global_time.absoluteTimeStr.relative_date; }
}  // namespace
uint16_t SD_UserFunc_GetDate_Year() { return static_cast<uint16_t>(abs_date().year); }
uint16_t SD_UserFunc_GetDate_Month() { return static_cast<uint16_t>(abs_date().month); }
uint16_t SD_UserFunc_GetDate_Day() { return static_cast<uint16_t>(abs_date().day); }
uint16_t SD_UserFunc_GetDate_Hour() { return static_cast<uint16_t>(abs_date().hour); }
uint16_t SD_UserFunc_GetDate_Minute() { return static_cast<uint16_t>(abs_date().minute); }
uint16_t SD_UserFunc_GetDate_Second() { return static_cast<uint16_t>(abs_date().second); }
uint16_t SD_UserFunc_GetDate_Ms() { return static_cast<uint16_t>(abs_date().millisecond); }
#endif

// Milliseconds since midnight, built from four separate getter calls. 01:02:03.004 gives 3600000 +
// 120000 + 3000 + 4 = 3723004. The last value of a day is 86399999, well within 32 bits; the count
// then starts again from 0, so it is not monotonic across midnight.
uint32_t sd_get_ms_time() {
  return static_cast<uint32_t>(SD_UserFunc_GetDate_Hour()) * 3600000u +
         static_cast<uint32_t>(SD_UserFunc_GetDate_Minute()) * 60000u +
         static_cast<uint32_t>(SD_UserFunc_GetDate_Second()) * 1000u + SD_UserFunc_GetDate_Ms();
}
