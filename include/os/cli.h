// What every program of the device does with its command line: options recognised by substring,
// the "--version" answer, and the fatal messages of a program that cannot go on.
#pragma once

#include <string_view>

#include "os/report.h"
#include "os/sysv.h"

namespace omu::cli {

// An argument is recognised when it contains the option text.
bool has_option(const char* arg, std::string_view option);

// The program's answer to a single argument containing "--version": its name and version as the
// device prints them, exactly (no line end is added).
struct Version {
    std::string_view text;
};

// True, after printing the version text, when exactly one argument was given and it contains
// "--version": the program then ends with status 0.
bool version_requested(int argc, char** argv, Version version);

// Why a daemon's start-up ended: the message the program prints (nothing when the start-up has
// printed its own already) and the program's exit status.
struct StartFailure {
    const char* message;
    int status;
};

// The program's standard output, and its standard error, as the library's report sinks.
os::Report& stdout_report();
os::Report& stderr_report();

// A program's answer to its failing System V calls: perror() with the call's name; a semaphore
// failure then ends the program with status 1.
os::SysvFailures& sysv_failures();

// perror() with the failing call's name, then exit with status (1 unless told otherwise). For
// programs only: the library returns its errors.
[[noreturn]] void fatal(const char* call, int status = 1);

}  // namespace omu::cli
