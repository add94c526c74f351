// The event memory: one 22-byte slot per listed event in SysV segment 5681, semaphore 77.
#include <sys/shm.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/events.h"
#include "device/shared_memory.h"
#include "event_list_lines.h"
#include "os/byte_functions.h"
#include "os/cli.h"
#include "os/sysv.h"
#include "os/text_format.h"

namespace omu {

namespace {

// Slot offsets.
constexpr std::size_t flag_a = 0;
constexpr std::size_t flag_b = 1;
constexpr std::size_t assigned = 2;
constexpr std::size_t realtime = 3;
constexpr std::size_t seconds = 4;
constexpr std::size_t type = 8;
// The four-byte fields at 9, 13 and 17 are not aligned to four, so they are read and written byte
// by byte and never through an integer pointer into the segment.
constexpr std::size_t value = 9;
constexpr std::size_t recurrency = 13;
constexpr std::size_t micros = 17;
constexpr std::size_t enabled = 21;

using SlotBytes = std::array<std::uint8_t, EVENT_SLOT_SIZE>;
using SlotSpan = std::span<std::uint8_t, EVENT_SLOT_SIZE>;

// One per process, shared by the functions below. The attachment's size decides which Ids have a
// slot, and the semaphore guards the slot bytes.
struct EventMemory {
    os::Attachment shm;
    os::Semaphore sem;
    // Stays 0 in a process that has not created the segment itself; locate_event_memory passes it
    // to the lookup.
    std::size_t created_size = 0;
};

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds it constructed.
EventMemory& memory() {
    static EventMemory m;
    return m;
}

// Joins four slot bytes, most significant first: 0, 0, 1, 2 gives 258. The offset must leave room
// for four bytes, so at most 18.
std::uint32_t get_u32(std::span<const std::uint8_t, EVENT_SLOT_SIZE> s, std::size_t at) {
    return bytes_to_unsigned_long_integer(s[at], s[at + 1], s[at + 2], s[at + 3]);
}

// Inverse of get_u32: 258 is stored as 0, 0, 1, 2. The caller holds the semaphore, so a reader
// that takes it cannot see half a number.
void put_u32(SlotSpan s, std::size_t at, std::uint32_t v) {
    s[at] = unsigned_32integer_to_byte_0(v);
    s[at + 1] = unsigned_32integer_to_byte_1(v);
    s[at + 2] = unsigned_32integer_to_byte_2(v);
    s[at + 3] = unsigned_32integer_to_byte_3(v);
}

std::int32_t get_i32(std::span<const std::uint8_t, EVENT_SLOT_SIZE> s, std::size_t at) {
    return static_cast<std::int32_t>(get_u32(s, at));
}

// The slot of an event, or nothing when the Id lies outside the attached segment.
std::optional<SlotSpan> slot_of(const event_record* ev) {
    // With no segment attached the slot count is 0, so every Id is refused here and the subspan
    // below stays within the mapping. Id 3 of a 5-slot segment gives bytes 66 to 87.
    if (ev == nullptr || ev->id < 0 || ev->id >= event_memory_slots()) return std::nullopt;
    return memory()
        .shm.bytes()
        .subspan(EVENT_SLOT_SIZE * static_cast<std::size_t>(ev->id))
        .first<EVENT_SLOT_SIZE>();
}

// The event memory's functions end the program on a failing semaphore, as every program of the
// device does.
os::SemaphoreGuard hold_events() {
    auto guard = os::SemaphoreGuard::take(memory().sem);
    if (!guard) cli::fatal("semop");
    return std::move(*guard);
}

SlotBytes copy_slot(SlotSpan slot) {
    SlotBytes copy;
    const auto lock = hold_events();
    std::copy(slot.begin(), slot.end(), copy.begin());
    return copy;
}

// Slot fields that attach_event and read_event copy into the record.
void load_record(event_record& ev, std::span<const std::uint8_t, EVENT_SLOT_SIZE> s) {
    // The slot's enabled byte is left out on purpose of this shared step: attach_events keeps the
    // flag from the list line, while read_event takes the slot's byte itself.
    ev.assigned_instance = s[assigned];
    ev.realtime_status = s[realtime];
    ev.timestamp_sec = get_i32(s, seconds);
    ev.timestamp_usec = get_i32(s, micros);
    ev.data_type = s[type];
    std::copy_n(s.begin() + value, 4, ev.value.begin());
    ev.recurrency = get_i32(s, recurrency);
}

// A text value: at most the four value bytes, up to the first zero byte.
std::string value_text(const std::array<std::uint8_t, 4>& v) {
    // Four non-zero bytes carry no terminator, so the search is bounded by the array: 'A', 'B', 0,
    // 'C' gives "AB", and four letters give all four.
    const auto end = std::find(v.begin(), v.end(), 0);
    return std::string(v.begin(), end);
}

// Accepts null and shows it as -1, so the dumps can pass on whatever slot_of refused.
void print_no_slot(const event_record* ev) {
    std::printf("\n Memory dump: event %d has no slot in the event memory\n",
                ev == nullptr ? -1 : ev->id);
}

// The record's text for print_event (console) and print_event_to_str (buffer): the same lines,
// the buffer form without the leading line end and with its own last label.
std::string event_text(const event_record& ev, bool console) {
    std::string out = console ? "\nEvent Print\n" : "Event Print\n";
    appendf(out, "\nId: %d", ev.id);
    appendf(out, "\nModule ID: %d", ev.module_id);
    appendf(out, "\nProgs and Args: %s", ev.progs_and_args.data());
    appendf(out, "\nLabel: %s", ev.label.data());
    appendf(out, "\nMnemonic name: %s", ev.mnemonic_name.data());
    appendf(out, "\nNew Event: %d", ev.new_event);
    appendf(out, "\nASSIGNED INSTANCE: %d", ev.assigned_instance);
    appendf(out, "\nSTATUS: %d", ev.status);
    appendf(out, "\nREALTIME STATUS: %d", ev.realtime_status);
    appendf(out, "\nTIMESTAMP: %ld,%ld", static_cast<long>(ev.timestamp_sec),
            static_cast<long>(ev.timestamp_usec));
    appendf(out, "\nDATA TYPE: %d", ev.data_type);
    const auto& v = ev.value;
    // The type decides how the same four bytes are read: 255, 255, 255, 255 prints -1 as INT32 and
    // 4294967295 as either UINT32 type. A type not listed prints no VALUE line.
    switch (ev.data_type) {
        case EVENT_TYPE_INT32:
            appendf(out, "\nVALUE: %d", bytes_to_signed_long_integer(v[0], v[1], v[2], v[3]));
            break;
        case EVENT_TYPE_UINT32:
        case EVENT_TYPE_UINT32_B:
            appendf(out, "\nVALUE: %u", bytes_to_unsigned_long_integer(v[0], v[1], v[2], v[3]));
            break;
        case EVENT_TYPE_FLOAT:
            appendf(out, "\nVALUE: %f",
                    static_cast<double>(bytes_to_float(v[0], v[1], v[2], v[3])));
            break;
        case EVENT_TYPE_TEXT:
            appendf(out, "\nVALUE: %s", value_text(v).c_str());
            break;
        default:
            break;
    }
    appendf(out, "\nRECURRENCY: %ld", static_cast<long>(ev.recurrency));
    appendf(out, console ? "\nEvent_Enabled: %d\n" : "\nnEvent Enabled: %d\n", ev.event_enabled);
    return out;
}

}  // namespace

extern "C" {

int create_event_memory() {
    // Counted from the list: a kill after an append's line and before its next-Id update leaves
    // the next-Id file one short.
    const int n = get_event_count();
    if (n <= 0) {
        std::printf("\n No events available ");
        return 0;
    }
    const std::size_t size = EVENT_SLOT_SIZE * static_cast<std::size_t>(n);
    auto& m = memory();
    os::SysvError failure;
    const auto sem = os::Semaphore::create(EVENT_SEMKEY, failure);
    if (!sem) {
        cli::sysv_failures().semaphore_failed(failure);
        return 0;
    }
    m.sem = *sem;
    os::Attachment shm = os::Attachment::create(event_memory_key, size, failure);
    if (!shm) {
        cli::sysv_failures().segment_failed(failure);
        return 0;
    }
    m.shm = std::move(shm);
    m.created_size = size;
    {
        const auto lock = hold_events();
        std::fill(m.shm.bytes().begin(), m.shm.bytes().end(), 0);
    }
    std::printf("MEMORY SIZE CREATED %d BYTES", static_cast<int>(size));
    return 1;
}

int locate_event_memory() {
    auto& m = memory();
    m.shm = os::Attachment();
    const int id = os::Attachment::find(event_memory_key, m.created_size);
    if (id < 0) return 0;
    // The slots that exist are those of the segment as it was created.
    shmid_ds ds{};
    if (::shmctl(id, IPC_STAT, &ds) != 0) return 0;
    m.shm = os::Attachment::attach_id(id, ds.shm_segsz);
    if (!m.shm) {
        cli::sysv_failures().segment_failed({"shmat", errno});
        return 0;
    }
    const auto sem = os::Semaphore::get(EVENT_SEMKEY);
    if (!sem) cli::fatal("semget");
    m.sem = *sem;
    return 1;
}

int event_memory_slots() {
    // Integer division drops an incomplete tail: 100 bytes hold 4 slots, and the last 12 bytes
    // belong to none.
    return static_cast<int>(memory().shm.bytes().size() / EVENT_SLOT_SIZE);
}

int event_memory_lock() {
    if (!memory().sem.lock()) cli::fatal("semop");
    return 0;
}

int event_memory_release() {
    if (!memory().sem.release()) cli::fatal("semop");
    return 0;
}

int init_event(event_record* ev) {
    // Clears the Id too, so the Id must be set after this call, as attach_all does.
    if (ev != nullptr) *ev = event_record{};
    return 0;
}

int attach_event(event_record* ev) {
    if (ev == nullptr) return -1;
    // A batch of one: a count of 0 (line missing or no slot) and -1 (no list) both become -1 here.
    return attach_events(ev, 1) == 1 ? ev->id : -1;
}

int attach_events(event_record* records, int count) {
    if (records == nullptr || count < 0) return -1;
    const std::span all(records, static_cast<std::size_t>(count));
    const auto listed = event_list::load_lines(all);
    if (!listed) return -1;
    std::vector<std::pair<event_record*, SlotSpan>> slots;
    for (const std::size_t i : *listed) {
        if (const auto slot = slot_of(&all[i])) slots.emplace_back(&all[i], *slot);
    }
    if (slots.empty()) return 0;
    // One lock for the whole batch: nothing but memory is touched under it.
    const auto lock = hold_events();
    for (auto& [ev, s] : slots) {
        s[assigned] = static_cast<std::uint8_t>(s[assigned] + 1);
        load_record(*ev, s);
    }
    return static_cast<int>(slots.size());
}

int attach_event_range(int first_id, int count) {
    if (first_id < 0 || count < 0) return -1;
    const long long end = std::min(static_cast<long long>(first_id) + count,
                                   static_cast<long long>(event_memory_slots()));
    if (end <= first_id) return 0;
    const auto bytes = memory().shm.bytes();
    const auto lock = hold_events();
    for (long long id = first_id; id < end; ++id) {
        const auto s =
            bytes.subspan(EVENT_SLOT_SIZE * static_cast<std::size_t>(id)).first<EVENT_SLOT_SIZE>();
        s[assigned] = static_cast<std::uint8_t>(s[assigned] + 1);
    }
    return static_cast<int>(end - first_id);
}

int set_event(event_record* ev) {
    const auto slot = slot_of(ev);
    if (!slot) return -1;
    auto& s = *slot;
    const auto lock = hold_events();
    if (ev->new_event == 1) {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        ev->timestamp_sec = static_cast<std::int32_t>(now.tv_sec);
        ev->timestamp_usec = static_cast<std::int32_t>(now.tv_usec);
        // Counted from the slot, so that raises by other processes since this record last
        // read the slot are not lost.
        ev->recurrency = get_i32(s, recurrency) + 1;
        s[flag_a] = 0xFF;
        s[flag_b] = 0xFF;
        s[realtime] = 1;
        put_u32(s, seconds, static_cast<std::uint32_t>(ev->timestamp_sec));
        put_u32(s, micros, static_cast<std::uint32_t>(ev->timestamp_usec));
        s[type] = static_cast<std::uint8_t>(ev->data_type);
        std::copy(ev->value.begin(), ev->value.end(), s.begin() + value);
        put_u32(s, recurrency, static_cast<std::uint32_t>(ev->recurrency));
    } else {
        s[realtime] = static_cast<std::uint8_t>(ev->realtime_status);
        s[type] = static_cast<std::uint8_t>(ev->data_type);
    }
    return ev->id;
}

int read_event(event_record* ev) {
    const auto slot = slot_of(ev);
    if (!slot) return -1;
    const SlotBytes s = copy_slot(*slot);
    // Must come before load_record, which overwrites the times compared here. A record at 100 s, 5
    // us against a slot at 100 s, 9 us gives 1, and a repeated read gives 0. Several raises
    // between two reads give a single 1; the growth of recurrency tells how many there were.
    ev->status =
        (get_i32(s, seconds) != ev->timestamp_sec || get_i32(s, micros) != ev->timestamp_usec) ? 1
                                                                                               : 0;
    load_record(*ev, s);
    // From the first read on, the slot's byte replaces the enabled flag loaded from the list line.
    ev->event_enabled = s[enabled];
    return ev->id;
}

int set_enabled_ev_in_mem(event_record* ev, int v) {
    const auto slot = slot_of(ev);
    if (!slot) return -1;
    const auto lock = hold_events();
    (*slot)[enabled] = static_cast<std::uint8_t>(v);
    ev->event_enabled = v;
    return ev->id;
}

// The dumps print a copy: output that blocks (a full pipe) must not hold the semaphore.
void raw_memory_dump(const event_record* ev) {
    const auto slot = slot_of(ev);
    if (!slot) return print_no_slot(ev);
    const SlotBytes s = copy_slot(*slot);
    // ev can be dereferenced here because slot_of refuses null. Id 3 shows offset 66.
    std::printf("\n Memory dump offset: %d", static_cast<int>(EVENT_SLOT_SIZE) * ev->id);
    for (std::size_t i = 0; i < EVENT_SLOT_SIZE; ++i)
        std::printf("\n raw_data[%d]: %d", static_cast<int>(i), s[i]);
}

void raw_memory_dump2(const event_record* ev) {
    const auto slot = slot_of(ev);
    if (!slot) return print_no_slot(ev);
    const SlotBytes s = copy_slot(*slot);
    std::printf("\n Memory dump offset: %d", static_cast<int>(EVENT_SLOT_SIZE) * ev->id);
    std::printf("\nbit flag: [0]%d [1]%d", s[flag_a], s[flag_b]);
    std::printf("\nCounter assign: %d", s[assigned]);
    std::printf("\nREALTIME STATUS: %d", s[realtime]);
    std::printf("\nTIMESTAMP: %d,%d", get_i32(s, seconds), get_i32(s, micros));
    std::printf("\nDATA TYPE: %d", s[type]);
    const std::uint8_t* v = s.data() + value;
    // Uses the type byte from the copy, not the record's data_type, which may date from an earlier
    // read.
    switch (s[type]) {
        case EVENT_TYPE_INT32:
            std::printf("\nCURRENT VALUE: %d",
                        bytes_to_signed_long_integer(v[0], v[1], v[2], v[3]));
            break;
        case EVENT_TYPE_UINT32:
        case EVENT_TYPE_UINT32_B:
            std::printf("\nCURRENT VALUE: %u",
                        bytes_to_unsigned_long_integer(v[0], v[1], v[2], v[3]));
            break;
        case EVENT_TYPE_FLOAT:
            std::printf("\nCURRENT VALUE: %f",
                        static_cast<double>(bytes_to_float(v[0], v[1], v[2], v[3])));
            break;
        case EVENT_TYPE_TEXT:
            std::printf("\nCURRENT VALUE: %s", value_text(ev->value).c_str());
            break;
        default:
            break;
    }
    std::printf("\nRECURRENCY: %d", get_i32(s, recurrency));
    std::printf("\nEvent_Enabled: %d\n\n", s[enabled]);
}

void print_event(const event_record* ev) {
    if (ev == nullptr) return;
    // Prints the record as it stands, without reading the slot; call read_event first for current
    // values.
    std::fputs(event_text(*ev, true).c_str(), stdout);
}

char* print_event_to_str(const event_record* ev, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return buffer;
    const auto size = static_cast<std::size_t>(length);
    // Zeroing the whole buffer, then copying at most size - 1 bytes, keeps the text terminated
    // even when cut: a length of 10 holds 9 characters. A null record leaves an empty string.
    std::memset(buffer, 0, size);
    if (ev == nullptr) return buffer;
    const std::string text = event_text(*ev, false);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the buffer was zeroed above
    std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
    return buffer;
}

char* lib_version(char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return buffer;
    // snprintf cuts the text to fit and still terminates it, so a short buffer gets a shortened
    // version string.
    std::snprintf(buffer, static_cast<std::size_t>(length), "%s",
                  "File Name:events Version:1.0.1.14");
    return buffer;
}

}  // extern "C"

}  // namespace omu
