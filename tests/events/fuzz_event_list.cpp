// Fuzzing the event list's reader and editors on lists as a killed writer, a driver of its own
// or a damaged flash leave them: every text a reader returns ends within its field, an editor
// that fails leaves the list as it was, and an append that succeeds adds exactly its line.
//
// Input: the next-Id file's text up to the first 0x00 byte, then the list.
#include <stdio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/events.h"
#include "fuzz_work_dir.h"
#include "os/files.h"

namespace {

using namespace omu;

template <std::size_t N>
void check_text(const std::array<char, N>& field) {
    if (std::memchr(field.data(), '\0', N) == nullptr) std::abort();
}

void check_record(const event_record& ev) {
    check_text(ev.progs_and_args);
    check_text(ev.label);
    check_text(ev.mnemonic_name);
}

std::string list_text(const std::string& path) {
    const auto b = read_file_prefix(path, 1 << 20).value_or(std::vector<std::uint8_t>{});
    return {b.begin(), b.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test::FuzzWorkDir dir("fuzz_event_list");
    static const std::string list = dir.path() + "/events";
    static const std::string next = dir.path() + "/events_next_id";
    static const std::string tmp = dir.path() + "/events_tmp";
    event_list_filename = list.c_str();
    next_id_filename = next.c_str();
    event_list_filename_tmp = tmp.c_str();

    const auto* end = std::find(data, data + size, std::uint8_t{0});
    const std::string next_text(data, end);
    const std::string list_in(end == data + size ? end : end + 1, data + size);
    if (!write_file_atomic(next, next_text) || !write_file_atomic(list, list_in)) std::abort();

    const int count = get_event_count();
    (void)get_event_id();
    const int probe = std::clamp(count, 0, 40) + 1;
    auto records = std::make_unique<std::array<event_record, 41>>();
    for (int i = 0; i < probe; ++i) {
        event_record& ev = (*records)[static_cast<std::size_t>(i)];
        ev = event_record{};
        ev.id = i;
        get_label_and_proc(&ev);
        check_record(ev);
        get_label_proc_enable_mname(&ev);
        check_record(ev);
    }
    get_label_proc_enable_mnames(records->data(), probe);
    for (int i = 0; i < probe; ++i) check_record((*records)[static_cast<std::size_t>(i)]);
    (void)get_module_events_count("sat");
    (void)get_module_offset("sat");
    (void)get_event_offset("sat", "a");

    // Editors: a failure leaves the list byte for byte.
    event_record& first = (*records)[0];
    const std::string before = list_text(list);
    if (set_event_enabled(&first, 1) < 0 && list_text(list) != before) std::abort();
    const std::string before_name = list_text(list);
    if (set_mnemonic_name(&first, "name") < 0 && list_text(list) != before_name) std::abort();

    const int lines_before = get_event_count();
    const int id = add_event_enable_mname("/home/omu/sat.out", "label", 1, "m");
    if (id >= 0 && get_event_count() != lines_before + 1) std::abort();
    return 0;
}
