/*
 * Hands C callers the version text built into the library, not their header's.
 */
#include "quorvel.h"

extern "C" const char* quorvel_version(void) { return QUORVEL_VERSION_STRING; }
