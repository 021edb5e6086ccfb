// Finds a switch such as -r, /R or \r on the command line.
#pragma once

// True when the first argument (after the program name) that starts with
// '-', '/' or '\' followed by spec[0] (case folded for A-Z only) also holds
// every further character of spec, case respected. The first such argument
// settles the answer; later ones are not looked at.
bool has_switch(int argument_count, const char* const* arguments, const char* spec);
