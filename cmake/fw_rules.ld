/* Rules every firmware link obeys; included by each chip's linker script after its sections.
 * Module objects are constant-initialised and the start-up code runs no constructors, and
 * nothing may allocate from a heap. */
ASSERT(!DEFINED(malloc) && !DEFINED(_malloc_r) && !DEFINED(free) && !DEFINED(_free_r)
       && !DEFINED(_sbrk) && !DEFINED(_sbrk_r) && !DEFINED(calloc) && !DEFINED(realloc),
       "firmware rule: no heap (malloc, free or _sbrk was linked)")
ASSERT(_sidata % 4 == 0 && _sdata % 4 == 0 && _edata % 4 == 0 && _sbss % 4 == 0 && _ebss % 4 == 0,
       "firmware rule: the start-up copies and clears RAM by words, so its bounds are 4-aligned")
ASSERT(SIZEOF(.init_array) == 0, "firmware rule: .init_array must be empty (use constinit objects)")
