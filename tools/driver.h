// The run driver: start-up, the operands in order, archives and their members, the exit status.
#pragma once

// Runs the whole program and ends the process.
[[noreturn]] void symscan_main(int argc, char** argv);

// Lists one file operand; false when it could not be checked, opened, recognised or closed.
bool process_operand(const char* path);

// The exit status for a number of failed operands: the count, saturated at 255.
int exit_status_for(unsigned long failed);
