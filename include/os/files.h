// Settings files: read whole, replaced whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/fd.h"
#include "os/report.h"

namespace omu {

bool file_exists(const std::string& path);

// Opens a file for reading only when it is a regular file: a FIFO or a device node put in place
// of a settings file must neither block the reader nor be read from. An invalid Fd otherwise
// (errno EINVAL for a file that is not regular).
os::Fd open_regular_file(const std::string& path);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
// The same as a stdio stream, for the readers that go character by character.
File open_regular_stream(const std::string& path);

// Reads at most max bytes of a regular file. std::nullopt when it cannot be opened.
std::optional<std::vector<std::uint8_t>> read_file_prefix(const std::string& path, std::size_t max);

// Whole text of a small regular file (at most max characters). std::nullopt when missing.
std::optional<std::string> read_small_text(const std::string& path, std::size_t max);

// Replaces a file whole: the bytes go to a temporary file in the same directory, which is
// flushed to disk and renamed over the target, so that a power cut or a kill during a save
// leaves either the old or the new file, never a truncated one.
// - An existing target keeps its mode and owner. A new file gets mode, or 0666 minus the umask
//   without one, as fopen would give it.
// - A target the process could not write in place is left alone: false, errno EACCES.
// - When the directory refuses the temporary file, or the new file could not keep the owner,
//   the target is rewritten in place with a single write (a kill then leaves a short file,
//   which the readers reject by its size). That is not a failure.
// - Temporary files left by a killed writer of the same target are removed.
// Returns false on failure, leaving the target as it was.
bool write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                       std::optional<unsigned int> mode = std::nullopt);
bool write_file_atomic(const std::string& path, std::string_view text,
                       std::optional<unsigned int> mode = std::nullopt);

// Process-wide: where the writer tells that it rewrote a file in place (the programs give their
// standard output with their --debug option, nothing without it).
void set_files_trace(os::Report* trace);

// atoi semantics without undefined behaviour: leading white space, an optional sign, decimal
// digits; anything else ends the number, no digits give 0, out-of-range values saturate.
int leading_int(const char* text);
inline int leading_int(const std::string& text) {
    return leading_int(text.c_str());
}

// The same rule for a decimal number with an optional point and exponent: leading white space,
// an optional sign, digits with an optional point, an optional exponent; anything after it is
// ignored, no digits give 0. Hexadecimal, "nan" and "inf" are not numbers here, and a value beyond
// the range of a float counts as 0, so that a typing mistake never becomes NaN or infinity.
float leading_float(std::string_view text);

// A plain file name, [A-Za-z0-9._-]+ but not "." or "..": the only names read from a file (or a
// directory) that the programs start or open. Nothing else can reach a path or a shell.
bool is_plain_file_name(std::string_view name);

}  // namespace omu
