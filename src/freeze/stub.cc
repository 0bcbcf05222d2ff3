#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "freeze/freeze.h"
#include <cstdlib>
void load_frozen_state(const char* name) { abort(); }
