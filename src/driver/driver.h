// Program driver: the start-up sequence, the reading of the operands, the end
// of the run, and the report of fatal signals.
#pragma once

#include <cstddef>

/// Runs qz on a command line; ends the process through exit().
[[noreturn]] void run_driver(int argc, char** argv);

/// Carries out one file operand ("-" is standard input) and expands it.
void read_operand(const char* name);

/// Prepares the fault-report lines and installs the handler for SIGABRT,
/// SIGILL, SIGFPE and SIGBUS; call after init_invocation_name.
void install_fault_report();
/// The line the handler writes for a signal, prepared at installation.
const char* fault_report_line(int signo, size_t* length);
/// Signal handler: writes the prepared line to descriptor 2, exits with 2.
void report_fatal_signal(int signo);
