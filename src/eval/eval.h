// Integer expression evaluator of the eval builtin.
#pragma once

#include <cstdint>

/// Evaluates expr; false on success with *value set; true after reporting an error.
bool evaluate(const char* expr, int32_t* value);
