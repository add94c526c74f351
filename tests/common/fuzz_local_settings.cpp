// Fuzzing the local settings readers: one byte stream is cut into the eight files (adc8.omu,
// adc8_bk.omu, adc8_user.omu, adc8_f_r.omu, the three non-linearity tables, labels.lbl), each
// announced by a 16-bit length, 0xFFFF for a missing file. Whatever they hold, each reader must
// give the result their sizes call for, a failed load must leave the files as they were, and a
// merged pending header must leave exactly the merged 221 bytes behind.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_work_dir.h"
#include "local/settings.h"
#include "os/files.h"
#include "os/report.h"

namespace {

using namespace omu;
using namespace omu::local;

using Bytes = std::vector<std::uint8_t>;

// Made on the first call and kept for the whole run, so the inputs share the same paths and each
// one has to replace the files of the one before.
const std::string& work_dir() {
    static const test::FuzzWorkDir dir("fuzz_local_settings");
    return dir.path();
}

// Aborts in every build, unlike assert, so that libFuzzer records the input as a crash.
void check(bool condition) {
    if (!condition) std::abort();
}

// The next file of the stream; std::nullopt for a missing one (also once the stream is used up).
std::optional<Bytes> next_file(std::span<const std::uint8_t>& in) {
    // A single leftover byte cannot hold a length. It is dropped, and the remaining files count as
    // missing.
    if (in.size() < 2) {
        in = {};
        return std::nullopt;
    }
    // High byte first: 0x00 0xDD announces 221 bytes.
    const std::size_t length = static_cast<std::size_t>(in[0]) << 8 | in[1];
    in = in.subspan(2);
    if (length == 0xFFFF) return std::nullopt;
    // A length beyond the end of the stream gives a shorter file: 221 announced with 50 bytes left
    // makes a file of 50.
    const std::size_t n = std::min(length, in.size());
    Bytes bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    in = in.subspan(n);
    return bytes;
}

// The old file goes first; otherwise one left by the previous input would stand in for a file that
// is missing in this one.
void put(const std::string& path, const std::optional<Bytes>& bytes) {
    ::unlink(path.c_str());
    if (bytes) check(write_file_atomic(path, *bytes));
}

std::optional<Bytes> contents(const std::string& path) {
    // The limit of 65536 is above the longest file the stream can announce, 0xFFFE = 65534 bytes,
    // so comparisons see the whole content.
    return read_file_prefix(path, 1 << 16);
}

void check_settings(const LocalFiles& files, const std::optional<Bytes>& main,
                    const std::optional<Bytes>& bk, const std::optional<Bytes>& user) {
    // A pending header that is present but too short fails the load even when the main file is
    // good. The user file has no say in the result.
    const bool expected =
        main && main->size() >= SETTINGS_FILE_SIZE && (!bk || bk->size() >= SETTINGS_FILE_SIZE);
    Settings st;
    // Marks the offsets as not yet written, so that the failure branch can tell whether the reader
    // touched them.
    st.channels_sl_offset.fill(1 << 20);  // no 16-bit offset looks like it
    os::TextReport report;
    const int r = read_settings(st, report, true, files);
    check(r == (expected ? 1 : 0));
    if (r == 0) {
        check(st.channels_sl_offset[0] == 1 << 20);
        // Neither file may change on failure: a half-done merge would show here.
        check(contents(files.adc8_omu) == main);
        check(contents(files.adc8_bk) == bk);
        return;
    }

    // The expected result, built independently of the reader: the header from the pending file if
    // there is one, the rest from the main file.
    Adc8OmuBytes merged{};
    std::copy_n((bk ? *bk : *main).begin(), ADC8_HEADER_SIZE, merged.begin());
    std::copy(main->begin() + ADC8_HEADER_SIZE, main->begin() + SETTINGS_FILE_SIZE,
              merged.begin() + ADC8_HEADER_SIZE);
    // A short user file counts as padded with zeros, a missing one as all zeros; bytes beyond 221
    // are ignored.
    Adc8OmuBytes user_bytes{};
    if (user)
        std::copy_n(user->begin(), std::min(user->size(), user_bytes.size()), user_bytes.begin());
    const ConstAdc8Record rec{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(merged)};
    const ConstAdc8Record user_rec{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(user_bytes)};
    for (int n = 0; n < static_cast<int>(CHANNELS); ++n) {
        const auto ni = static_cast<std::size_t>(n);
        // Group 0 means that the mode has no offset table, so both offsets must be 0 whatever the
        // files hold.
        const int g = offset_group(rec.channel_mode(n));
        check(st.channels_sl_operating_mode[ni] == rec.channel_mode(n));
        check(st.channels_sl_offset[ni] == (g == 0 ? 0 : rec.offset(g, n)));
        check(st.channels_user_offset[ni] == (g == 0 ? 0 : user_rec.offset(g, n)));
    }
    if (bk) {
        // After a merge the file has exactly 221 bytes, even if the old one was longer, and the
        // pending file is gone, so it cannot be applied twice.
        check(contents(files.adc8_omu) == Bytes(merged.begin(), merged.end()));
        check(!file_exists(files.adc8_bk));
    } else {
        // Without a pending header nothing is rewritten, and a longer file keeps its extra bytes.
        check(contents(files.adc8_omu) == main);
    }
}

void check_filter(const LocalFiles& files, const std::optional<Bytes>& f_r) {
    FilterSettings fs;
    os::TextReport report;
    const int r = read_settings_fune_rotom(fs, report, true, files);
    // Here the size must match exactly; one byte more is refused, unlike for the main settings.
    const bool sized = f_r && f_r->size() == SETTINGS_FILE_SIZE;
    // Bytes 8 and 9 hold the window, high byte first: 0x01 0x00 is 256. A file of the wrong size
    // gives 0, which the range check below turns into an expected failure.
    const int window = sized ? (*f_r)[8] << 8 | (*f_r)[9] : 0;
    check(r == (sized && window >= 1 && window <= static_cast<int>(WINDOW_MAX) ? 1 : 0));
    if (r == 1) check(fs.lungh_array_media == window);
}

void check_tables(const LocalFiles& files, const std::array<std::optional<Bytes>, 3>& tables) {
    using Reader = int (*)(NonLinearity&, const LocalFiles&);
    // Same order as the tables are written to disk in LLVMFuzzerTestOneInput; otherwise a reader
    // would be judged by another table's size.
    const Reader readers[] = {read_calibration_vg, read_calibration_vp, read_calibration_cc};
    for (std::size_t k = 0; k < tables.size(); ++k) {
        NonLinearity t;
        const bool sized = tables[k] && tables[k]->size() >= NONLINEARITY_FILE_SIZE;
        check(readers[k](t, files) == (sized ? 1 : 0));
        if (!sized)
            check(t.rif == std::array<int, CHANNELS>{} && t.dev == std::array<int, CHANNELS>{});
    }
}

void check_labels(const std::string& path, const std::optional<Bytes>& text) {
    Labels labels;
    // Any content is accepted, even an empty file; only a missing file gives 0. What the labels
    // must keep is the length limit and no line ends.
    check(read_labels(labels, path) == (text ? 1 : 0));
    for (const auto& module : labels)
        for (const std::string& label : module)
            check(label.size() <= LABEL_MAX && label.find_first_of("\r\n") == std::string::npos);
}

}  // namespace

// The readers' messages would only slow the run down; libFuzzer reports on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    const std::string& dir = work_dir();
    const LocalFiles files{dir + "/adc8.omu",     dir + "/adc8_bk.omu", dir + "/adc8_user.omu",
                           dir + "/adc8_f_r.omu", dir + "/adc8cvg.omu", dir + "/adc8cvp.omu",
                           dir + "/adc8ccc.omu"};
    const std::string labels_path = dir + "/labels.lbl";

    // The order of these calls decides which part of the stream becomes which file. Changing it
    // gives saved inputs another meaning.
    const auto main = next_file(in);
    const auto bk = next_file(in);
    const auto user = next_file(in);
    const auto f_r = next_file(in);
    std::array<std::optional<Bytes>, 3> tables;
    for (auto& t : tables) t = next_file(in);
    const auto labels = next_file(in);
    put(files.adc8_omu, main);
    put(files.adc8_bk, bk);
    put(files.adc8_user, user);
    put(files.adc8_f_r, f_r);
    put(files.adc8cvg, tables[0]);
    put(files.adc8cvp, tables[1]);
    put(files.adc8ccc, tables[2]);
    put(labels_path, labels);

    const std::size_t main_size = main ? main->size() : 0;
    // These loads come before check_settings, which may merge the pending header into adc8.omu;
    // after that `main` would no longer describe the file. With 300 bytes the exact rule gives
    // nothing and the other one the first 221.
    const auto exact = load_adc8_omu(SizeRule::exact, files.adc8_omu);
    const auto at_least = load_adc8_omu(SizeRule::at_least, files.adc8_omu);
    check(exact.has_value() == (main && main_size == SETTINGS_FILE_SIZE));
    check(at_least.has_value() == (main && main_size >= SETTINGS_FILE_SIZE));
    if (at_least) check(std::equal(at_least->begin(), at_least->end(), main->begin()));

    check_settings(files, main, bk, user);
    check_filter(files, f_r);
    check_tables(files, tables);
    check_labels(labels_path, labels);
    return 0;
}
