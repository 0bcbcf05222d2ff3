#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "support/regex_service.h"
#include <cstdlib>
void prepare_pattern_buffer(pattern_buffer* buf, match_registers* regs) { abort(); }
const char* regex_compile(const char* pattern, size_t length, pattern_buffer* buf) { abort(); }
int regex_search(pattern_buffer* buf, const char* subject, int length, int start, int range, match_registers* regs) { abort(); }
void regex_adopt_registers(pattern_buffer* buf, match_registers* regs, unsigned count, regoff_t* starts, regoff_t* ends) { abort(); }
void regex_release(pattern_buffer* buf) { abort(); }
void release_pattern_buffer(pattern_buffer* buf, match_registers* regs) { abort(); }
size_t regex_group_count(const pattern_buffer* buf) { abort(); }
void expand_replacement(arena* out, const char* subject, const char* replacement, size_t replacement_length, const pattern_buffer* buf, const match_registers* regs) { abort(); }
