// Deliberately breaks the no-heap rule; its link must fail.
#include <cstdlib>

int main() {
  void* volatile p = std::malloc(16);
  std::free(p);
  return 0;
}
