#include "device/config_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "os/files.h"

namespace omu {

bool ConfigFile::read(const std::string& path) {
    const File f = open_regular_stream(path);
    if (!f) return false;
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) != 0 || st.st_size > MAX_CONFIG_FILE_SIZE) return false;
    return config_read(&cfg_, f.get()) == CONFIG_TRUE;
}

bool ConfigFile::write(const std::string& path) {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) return false;
    config_write(&cfg_, out);
    const bool flushed = std::fclose(out) == 0;
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return flushed && write_file_atomic(path, std::string_view(text, size));
}

}  // namespace omu
