#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "eval/eval.h"
#include <cstdlib>
