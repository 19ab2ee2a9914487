#pragma once
// Paths on the card ("/LOGDATA/2025_12/01"): the one place where a component is appended to a
// path or the last one removed, for the card manager, the remote access, the data log and the
// journal. Each caller keeps its own limit on top of the buffer's size.
#include <cstddef>

// Appends the first `nameLength` characters of `name` to the path of `wayLength` characters
// in `way` (a buffer of `capacity` bytes), after a "/" unless the path ends in one. A name
// that would not fit with the terminator leaves the path as it was and gives false.
bool CardPath_append(char* way, size_t capacity, size_t wayLength, const char* name, size_t nameLength);
// Removes the last component of the path of `wayLength` characters and the "/" before it, by
// zeroing them; the root "/" stays.
void CardPath_up(char* way, size_t wayLength);
