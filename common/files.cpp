#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "os/fd.h"

namespace omu {

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path,
                                                          std::size_t max) {
    os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::vector<std::uint8_t> bytes(max);
    std::size_t n = 0;
    while (n < max) {
        const ssize_t r = ::read(fd.get(), bytes.data() + n, max - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    bytes.resize(n);
    return bytes;
}

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       unsigned int mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string tmp = path + ".XXXXXX";
    os::Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return false;
    const bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 &&
                    write_all(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    os::Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& text, unsigned int mode) {
    return write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<std::string> read_small_text(const std::string& path, std::size_t max) {
    auto bytes = read_file_prefix(path, max);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

int leading_int(const char* text) {
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace omu
