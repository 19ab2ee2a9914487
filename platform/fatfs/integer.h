#pragma once
// Basic integer types of the FAT file-system interface. Fixed widths in both builds, so the
// records below have the same layout on the host and on the target.
#include <cstdint>

typedef int32_t INT;
typedef uint32_t UINT;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t WORD;
typedef uint16_t WCHAR;
typedef int32_t LONG;
typedef uint32_t DWORD;
