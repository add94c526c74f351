// A fuzz target's working directory: on tmpfs, so that the writers' fsync costs nothing, made
// once per run and removed when the run ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace omu::test {

class FuzzWorkDir {
  public:
    explicit FuzzWorkDir(const std::string& name) : path_("/dev/shm/" + name + ".XXXXXX") {
        if (::mkdtemp(path_.data()) == nullptr) std::abort();
    }
    ~FuzzWorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FuzzWorkDir(const FuzzWorkDir&) = delete;
    FuzzWorkDir& operator=(const FuzzWorkDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace omu::test
