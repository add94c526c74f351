#include "os/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace omu::cli {

bool has_option(const char* arg, std::string_view option) {
    return arg != nullptr && std::string_view(arg).find(option) != std::string_view::npos;
}

bool version_requested(int argc, char** argv, Version version) {
    if (argc != 2 || !has_option(argv[1], "--version")) return false;
    std::fwrite(version.text.data(), 1, version.text.size(), stdout);
    std::fflush(stdout);
    return true;
}

os::Report& stdout_report() {
    static os::StreamReport out(stdout);
    return out;
}

os::Report& stderr_report() {
    static os::StreamReport err(stderr);
    return err;
}

namespace {

class ProgramSysvFailures final : public os::SysvFailures {
  public:
    void segment_failed(const os::SysvError& failure) override {
        errno = failure.error;
        std::perror(failure.call);
    }
    void semaphore_failed(const os::SysvError& failure) override {
        errno = failure.error;
        fatal(failure.call);
    }
};

}  // namespace

os::SysvFailures& sysv_failures() {
    static ProgramSysvFailures failures;
    return failures;
}

void fatal(const char* call, int status) {
    std::perror(call);
    std::exit(status);
}

}  // namespace omu::cli
