// Builds the stack's shared dictionary source alone for each image, so that the stack's part of
// every image dictionary compiles against the channel record of that image's layout.
#include "stack_od.h"
