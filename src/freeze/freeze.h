// Frozen state files: the whole macro state saved at the end of a run and
// reloaded at the start of a later one.
#pragma once

/// Writes the frozen state; failures end the run.
void write_frozen_state(const char* name);
/// Loads a frozen state; failures end the run (63 for a newer version).
void load_frozen_state(const char* name);
