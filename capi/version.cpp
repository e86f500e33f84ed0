#include "quorvel.h"

extern "C" const char* quorvel_version(void) { return "0.41.0"; }
