/*
 * Runs the card services on the host against a virtual calendar, a hooked card driver and a disk
 * image file. One file-local clock feeds the global date or the date hook, depending on the
 * firmware image, and run_ms advances it before the service steps. reset_services installs the
 * hooks, so it has to run before Init; the fixture does this and then makes and attaches a fresh
 * image. The journal helpers read the image with outside tools, so they belong after settle.
 */
#include "dio_module/SD_files/tests/support/sd_bench.h"

#include <algorithm>
#include <cstring>

#include "canopen/co_odvars.h"
#include "common/global_time.h"
#include "platform/fatfs/host/host_disk.h"
#include "platform/host/preempt.h"

namespace sdtest {

bool card_absent = false;
uint8_t csd0 = 0x40;
unsigned card_inits = 0;

namespace {
Clock g_clock;

void apply() {
#if FW_IMAGE_DIO_MODULE
  RELATIVE_DATE& d = global_time.absoluteTimeStr.relative_date;
  d.year = static_cast<int16_t>(g_clock.year);
  d.month = static_cast<int16_t>(g_clock.month);
  d.day = static_cast<int16_t>(g_clock.day);
  d.hour = g_clock.hour;
  d.minute = static_cast<int16_t>(g_clock.minute);
  d.second = static_cast<int16_t>(g_clock.second);
  d.millisecond = static_cast<int16_t>(g_clock.ms);
#endif
}

// With a card present the status is left as it was; only an absent card forces SD_FAIL.
void init_card() {
  ++card_inits;
  if (card_absent) sd.status = SD_FAIL;
}
uint8_t read_registers() { return csd0; }
}  // namespace

void set_time(const Clock& c) {
  g_clock = c;
  apply();
}
Clock now() { return g_clock; }

// Each unit carries into the next only on overflow: 13:59:59.999 becomes 14:00:00.000 in one call.
// The day has no upper limit, so a test must not run past the end of its month.
void tick_clock() {
  Clock& c = g_clock;
  if (++c.ms < 1000) return apply();
  c.ms = 0;
  if (++c.second < 60) return apply();
  c.second = 0;
  if (++c.minute < 60) return apply();
  c.minute = 0;
  if (++c.hour < 24) return apply();
  c.hour = 0;
  ++c.day;
  apply();
}

void reset_services() {
  sd = TSDLIB SDLIB_DEFAULTS;
  SDEventLog = TSDEventLog SD_EVENT_DEFAULTS;
  logdata = TSD_LOG_DATA SD_LOG_DATA_DEFAULTS;
  SDEvFIFO.clear(&SDEvFIFO);
  SDLogFIFO.clear(&SDLogFIFO);
  SDEvFIFO.count_empty = 0;
  SDLogFIFO.count_empty = 0;
  SDEvFIFO.FullTimer = SDLogFIFO.FullTimer = 0;
  std::memset(FileEvName, 0, sizeof FileEvName);
  co1_vars.co_blockTransferCommand = 0;
  co1_vars.co_nodeID = 5;
  card_absent = false;
  csd0 = 0x40;
  card_inits = 0;
  // Back to a default table first, so a hook installed by an earlier test does not survive.
  sd_board_hooks = TSDBoardHooks{};
  sd_board_hooks.initializeCard = init_card;
  sd_board_hooks.readRegisters = read_registers;
#if FW_IMAGE_DIO_MODULE_EARLY
  sd_board_hooks.rtcDate = [](uint16_t* y, uint16_t* mo, uint16_t* d, uint16_t* h, uint16_t* mi, uint16_t* s,
                              uint16_t* ms) {
    *y = g_clock.year;
    *mo = g_clock.month;
    *d = g_clock.day;
    *h = g_clock.hour;
    *mi = g_clock.minute;
    *s = g_clock.second;
    *ms = g_clock.ms;
  };
  // Static, so the count keeps rising across resets and each call returns a new value.
  static uint32_t passes = 0;
  sd_board_hooks.backgroundPasses = [] { return ++passes; };
#endif
  set_time(Clock{});
  fw::host::disarm_preempts();
}

void run_ms(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // The calendar moves first, so both steps of a pass see the new time.
    tick_clock();
    sd.ms_calc(&sd);
    sd.slow_calc(&sd);
  }
}

std::string utf8_of_cp1251(const std::vector<uint8_t>& bytes) {
  fattest::Scratch s;
  const std::string in = s.path("in.txt");
  fattest::write_host_file(in, bytes);
  const fattest::Cmd r = fattest::run("iconv -f CP1251 -t UTF-8 " + fattest::quote(in));
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// A failed ASSERT returns from here before attach, so the disk then stays without this image.
void Card::make(uint32_t sectors, bool blank, const char* mkfs) {
  img_ = scratch_.path("card.img");
  fattest::make_blank(img_, sectors);
  offset_ = 0;
  if (!blank) {
    const fattest::Cmd r = fattest::run("mkfs.fat " + std::string(mkfs) + " " + fattest::quote(img_));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  attach();
}

void Card::attach() { ASSERT_TRUE(fw::host::fat_disk::open_file(img_.c_str())); }
void Card::detach() { fw::host::fat_disk::detach(); }

std::vector<std::string> names(const std::vector<fattest::ToolEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.name != "." && e.name != "..") out.push_back(e.name);
  return out;
}

std::string journal_path(const Card& card) {
  std::string path = "/LOGEVENT";
  // Descends two directory levels to a file, taking the last name in sort order each time, so the
  // newest entry must also sort last. An empty level gives an empty path.
  for (int level = 0; level < 3; ++level) {
    auto n = names(card.mdir(path));
    if (n.empty()) return "";
    std::sort(n.begin(), n.end());
    path += "/" + n.back();
  }
  return path;
}

void SdServices::SetUp() {
  reset_services();
  card.make(16384);
}

void SdServices::TearDown() {
  // The volume is unmounted while the disk is still attached; a test that already called settle
  // simply repeats both calls.
  f_mount(nullptr, "", 0);
  card.detach();
  fw::host::disarm_preempts();
}

void SdServices::start(uint32_t ms) {
  sd.Init(&sd);
  run_ms(ms);
}

void SdServices::settle() {
  f_mount(nullptr, "", 0);
  card.detach();
}

std::string SdServices::journal_text() {
  bool ok = false;
  const std::string path = journal_path(card);
  EXPECT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = card.mread(path, &ok);
  EXPECT_TRUE(ok);
  return utf8_of_cp1251(bytes);
}

}  // namespace sdtest
