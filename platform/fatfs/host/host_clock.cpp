// Settable time stamp source of the host build.
#include "platform/fatfs/host/host_clock.h"

#include "platform/fatfs/ff.h"

namespace fw::host::fat_clock {
namespace {
constinit DWORD g_now = pack(2024, 5, 17, 10, 20, 30);
}
void set(DWORD fattime) { g_now = fattime; }
DWORD get() { return g_now; }
}  // namespace fw::host::fat_clock

DWORD get_fattime(void) { return fw::host::fat_clock::get(); }
