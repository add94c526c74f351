// Settings files: read whole, replaced whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace omu {

bool file_exists(const std::string& path);

// Reads at most max bytes of a file. std::nullopt when it cannot be opened.
std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path, std::size_t max);

// Replaces a file whole and atomically: the bytes go to a temporary file in the same directory,
// which is flushed to disk and renamed over the target, so that a power cut or a kill during a
// save leaves either the old or the new file, never a truncated one. Keeps the target's mode
// when it exists (mode for a new file). Returns false, leaving the target untouched, on failure.
bool write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       unsigned int mode = 0644);
bool write_file_atomic(const std::string& path, const std::string& text, unsigned int mode = 0644);

// Whole text of a small file (at most max characters). std::nullopt when missing.
std::optional<std::string> read_small_text(const std::string& path, std::size_t max);

// atoi semantics without undefined behaviour: leading white space, an optional sign, decimal
// digits; anything else ends the number, no digits give 0, out-of-range values saturate.
int leading_int(const char* text);
inline int leading_int(const std::string& text) {
    return leading_int(text.c_str());
}

// A plain file name (no directory part, not "." or "..", no control characters): what may be
// passed on to start a program from a directory of the device.
bool is_plain_file_name(const std::string& name);

}  // namespace omu
