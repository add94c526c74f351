// A private directory for one test, removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace omu::test {

// Owns a directory from construction to destruction and resolves the names given to its methods
// against it. It cannot be copied, since the first copy destroyed would remove the directory the
// other still uses.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const;
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    std::string read(const std::string& name) const;
    std::vector<std::uint8_t> read_bytes(const std::string& name) const;

  private:
    std::string path_;
};

}  // namespace omu::test
