/*
 * Checks count passes silently and report each failure as one line through semihosting; finish()
 * turns the two shared counters into a summary and an exit status, so it runs after the last
 * check.
 */
#include "platform/qemu/ttest.h"

#include "platform/qemu/semihost.h"

namespace fw::ttest {
namespace {
uint32_t g_passed = 0;
uint32_t g_failed = 0;

// Digits fill the buffer from its end: the longest value has 20, so 24 bytes hold it and the
// terminator, and the do-while prints 0 as "0".
void put_u64(uint64_t v) {
  char buf[24];
  int i = 23;
  buf[i] = 0;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  semihost::write(&buf[i]);
}

void put_i64(int64_t v) {
  if (v < 0) {
    semihost::write("-");
    // Negating in unsigned arithmetic keeps the most negative int64_t well defined.
    put_u64(static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
  } else {
    put_u64(static_cast<uint64_t>(v));
  }
}

void where(const char* what, const char* file, int line) {
  semihost::write("FAIL ");
  semihost::write(file);
  semihost::write(":");
  put_u64(static_cast<uint64_t>(line));
  semihost::write(" ");
  semihost::write(what);
}
}  // namespace

void check_i64(bool ok, int64_t got, int64_t want, const char* what, const char* file, int line) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  where(what, file, line);
  semihost::write(": got ");
  put_i64(got);
  semihost::write(", want ");
  put_i64(want);
  semihost::write("\n");
}

void check_f32(bool ok, float got, float want, const char* what, const char* file, int line) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  where(what, file, line);
  semihost::write(": got (x1e6) ");
  // Scaled to an integer, since the helpers here print integers only: 0.25 shows as 250000.
  put_i64(static_cast<int64_t>(got * 1e6f));
  semihost::write(", want (x1e6) ");
  put_i64(static_cast<int64_t>(want * 1e6f));
  semihost::write("\n");
}

int finish() {
  semihost::write("target: ");
  put_u64(g_passed);
  semihost::write(" passed, ");
  put_u64(g_failed);
  semihost::write(" failed\n");
  return g_failed == 0 ? 0 : 1;
}

}  // namespace fw::ttest
