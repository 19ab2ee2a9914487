#pragma once
// Semihosting calls of the emulated board: text to the host's console and the run's end.
#include <cstdint>

namespace fw::semihost {
void write(const char* text);
[[noreturn]] void exit(bool success);
}  // namespace fw::semihost
