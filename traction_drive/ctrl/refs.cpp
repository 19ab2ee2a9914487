// The working references and their dictionary copy.
#include "traction_drive/ctrl/refs.h"

constinit TRefs refs = {};
constinit TRefs refs_can = {};
