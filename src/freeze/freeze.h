// Frozen state files: the whole macro state saved at the end of a run and
// reloaded at the start of a later one.
#pragma once

#include <cstdio>

struct symbol;

/// Writes the frozen state; failures end the run.
void write_frozen_state(const char* name);
/// Loads a frozen state; failures end the run (63 for a newer version).
void load_frozen_state(const char* name);

/// Writes the T or F record of one symbol (nothing for an undefined one).
void freeze_one_symbol(FILE* stream, const symbol* s);
/// Reports the character the reader wanted instead of what it found; ends the run.
[[noreturn]] void report_expected_char(int expected);
