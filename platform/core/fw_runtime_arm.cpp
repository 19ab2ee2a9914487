// The C++ runtime's holes on the target, closed so that a pure virtual call or a delete traps
// in a defined way instead of linking a heap or running on. A trap stops the core at a
// breakpoint; the images' fault handlers take over from there.
#include <cstddef>

namespace {
[[noreturn]] void trap() {
  for (;;) {
    __asm volatile("bkpt 0x00");
  }
}
}  // namespace

extern "C" void __cxa_pure_virtual() { trap(); }
void operator delete(void*) noexcept { trap(); }
void operator delete(void*, std::size_t) noexcept { trap(); }
