/*
 * Edits a caller's path buffer in place, given its length; the fit is checked before the first
 * write, so a refused append changes nothing.
 */
#include "dio_module/SD_files/card_path.h"

#include <cstring>

bool CardPath_append(char* way, size_t capacity, size_t wayLength, const char* name, size_t nameLength) {
  const size_t separator = wayLength != 0 && way[wayLength - 1] == '/' ? 0u : 1u;
  if (wayLength + separator + nameLength + 1u > capacity) return false;
  if (separator) way[wayLength++] = '/';
  std::memcpy(way + wayLength, name, nameLength);
  way[wayLength + nameLength] = 0;
  return true;
}

void CardPath_up(char* way, size_t wayLength) {
  size_t i = wayLength;
  while (i > 0 && way[i - 1] != '/') way[--i] = 0;
  // For "/LOGDATA" i stops at 1, which keeps the root.
  if (i > 1) {
    way[i - 1] = 0;
  } else {
    way[0] = '/';
    way[1] = 0;
  }
}
