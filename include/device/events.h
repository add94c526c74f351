// Events of the device: the event list files and the event memory (libevents).
//
// The list (/home/omu/events) has one line per event, "Id,program,label,module id,enabled,
// mnemonic"; the line index is the event's Id and the index of its 22-byte slot in the event
// memory (SysV segment 5681, semaphore 77). Programs keep one event_record per event they
// handle and pass it by address.
//
// The functions have C linkage: libevents.so is a binary interface also used by the serial
// drivers and plug-ins, so the record layout below is fixed (checked at compile time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#define OMU_EVENTS_API __attribute__((visibility("default")))

namespace omu {

// Per-process view of one event. Integers are 32-bit in native byte order; value holds the
// four value bytes most significant first, as in the slot; texts are NUL-terminated.
struct event_record {
    std::int32_t id;
    std::int32_t module_id;          // field 4 of the list line
    std::int32_t status;             // 1: the last read_event saw a new occurrence
    std::int32_t assigned_instance;  // slot byte 2
    std::int32_t realtime_status;    // slot byte 3
    std::int32_t timestamp_sec;      // slot bytes 4..7
    std::int32_t timestamp_usec;     // slot bytes 17..20
    std::int32_t data_type;          // slot byte 8, one of the EVENT_TYPE_ values
    std::array<std::uint8_t, 4> value;
    std::int32_t recurrency;                // slot bytes 13..16
    std::int32_t event_enabled;             // field 5 of the list line, or slot byte 21
    std::array<char, 1024> progs_and_args;  // field 2
    std::array<char, 1024> label;           // field 3
    std::array<char, 2048> mnemonic_name;   // field 6
    std::int32_t new_event;  // the raiser sets 1 before set_event to publish an occurrence
};

static_assert(offsetof(event_record, id) == 0);
static_assert(offsetof(event_record, module_id) == 4);
static_assert(offsetof(event_record, status) == 8);
static_assert(offsetof(event_record, assigned_instance) == 12);
static_assert(offsetof(event_record, realtime_status) == 16);
static_assert(offsetof(event_record, timestamp_sec) == 20);
static_assert(offsetof(event_record, timestamp_usec) == 24);
static_assert(offsetof(event_record, data_type) == 28);
static_assert(offsetof(event_record, value) == 32);
static_assert(offsetof(event_record, recurrency) == 36);
static_assert(offsetof(event_record, event_enabled) == 40);
static_assert(offsetof(event_record, progs_and_args) == 44);
static_assert(offsetof(event_record, label) == 1068);
static_assert(offsetof(event_record, mnemonic_name) == 2092);
static_assert(offsetof(event_record, new_event) == 4140);
static_assert(sizeof(event_record) == 4144);

// Data types of an event value.
inline constexpr int EVENT_TYPE_INT32 = 0;
inline constexpr int EVENT_TYPE_UINT32 = 1;
inline constexpr int EVENT_TYPE_FLOAT = 2;
inline constexpr int EVENT_TYPE_UINT32_B = 3;
inline constexpr int EVENT_TYPE_TEXT = 4;

inline constexpr std::size_t EVENT_SLOT_SIZE = 22;

extern "C" {

// ---- Event list files ----

// Paths of the list and of the next-Id file (/home/omu/events, /home/omu/events_next_id).
OMU_EVENTS_API extern const char* event_list_filename;
OMU_EVENTS_API extern const char* next_id_filename;
// Scratch copy of the list (/home/omu/events_tmp): the library replaces the list atomically
// without it, but drivers built against the name still find it.
OMU_EVENTS_API extern const char* event_list_filename_tmp;
// Field 4 of the next line this process appends; 0 at start, +1 per append.
OMU_EVENTS_API extern int module_offset;

// Next free Id (= number of listed events); -1 without next-Id file, or when the number in it is
// negative or does not fit an int.
OMU_EVENTS_API int get_event_id();
// Next-Id + 1, written back; the new number or -1.
OMU_EVENTS_API int next_event_id_inc();
// Next Id "0" and an empty list: 0, or -1.
OMU_EVENTS_API int clear_event_list();
// Number of complete lines (ended by a line feed) in the list; -1 without list. What sizes
// anything per event: the next-Id file may disagree with the list after a kill.
OMU_EVENTS_API int get_event_count();

// Append one line (creating the list when missing) with one write, so that a kill cannot tear
// it; the new Id, or -1 (also when a text holds a comma or a line end, which would break the
// list). The Id is the number of complete lines before it. Nothing is written when the next-Id
// file is unreadable or its number cannot grow; the list is put back as it was when the next-Id
// update fails.
OMU_EVENTS_API int add_event(const char* program, const char* label);
OMU_EVENTS_API int add_event_mname(const char* program, const char* label, const char* mnemonic);
OMU_EVENTS_API int add_event_enable_mname(const char* program, const char* label, int enabled,
                                          const char* mnemonic);

// Fill the record's list fields from the line at ev->id; the Id, or -1.
// get_label_and_proc: program, label, module id.
OMU_EVENTS_API int get_label_and_proc(event_record* ev);
// Also enabled flag and mnemonic; fails as soon as a line up to the wanted one has a 7th field.
OMU_EVENTS_API int get_label_proc_enable_mname(event_record* ev);
// get_label_proc_enable_mname for each of count records (Id set) with one reading of the list:
// the number of records filled, or -1 without list. A page offering the whole list reads it once
// instead of once per event.
OMU_EVENTS_API int get_label_proc_enable_mnames(event_record* records, int count);

// Rewrite field 5 (enabled) or field 6 (mnemonic) of the line at ev->id, and the record; the Id,
// or -1 (list unchanged).
OMU_EVENTS_API int set_event_enabled(event_record* ev, int value);
OMU_EVENTS_API int set_mnemonic_name(event_record* ev, const char* name);

// Lines whose field 2 contains the pattern (substring test); -1 without list.
OMU_EVENTS_API int get_module_events_count(const char* pattern);
// Index of the first such line; -1 when none or without list.
OMU_EVENTS_API int get_module_offset(const char* pattern);
// Index of the first line whose field 2 contains program and field 3 contains label; -1.
OMU_EVENTS_API int get_event_offset(const char* program, const char* label);

// ---- Event memory ----

// Creates semaphore and segment sized 22 x get_event_id(), zeroed: 1, or 0.
OMU_EVENTS_API int create_event_memory();
// Attaches the existing segment and semaphore: 1, or 0 when there is no segment.
OMU_EVENTS_API int locate_event_memory();
// Number of slots of the attached segment (0 when none): Ids from this number on have no slot
// and every slot function refuses them.
OMU_EVENTS_API int event_memory_slots();
OMU_EVENTS_API int event_memory_lock();
OMU_EVENTS_API int event_memory_release();

// Clears the whole record; 0.
OMU_EVENTS_API int init_event(event_record* ev);
// List fields and slot into the record, one more assigned instance: the Id, or -1 when the line
// is missing or the Id has no slot.
OMU_EVENTS_API int attach_event(event_record* ev);
// attach_event for each of count records (init_event'ed, Id set) with one reading of the list:
// the number of records attached, or -1 without list.
OMU_EVENTS_API int attach_events(event_record* records, int count);
// Counts this process's instance in the slots of the events first_id .. first_id + count - 1, as
// attach_events does, without reading their lines: for a program that keeps none of its events'
// texts. The number of those events that have a slot, or -1 for a negative argument.
OMU_EVENTS_API int attach_event_range(int first_id, int count);
// Publishes the record (a new occurrence when new_event is 1, otherwise realtime status and data
// type only): the Id, or -1 without slot.
OMU_EVENTS_API int set_event(event_record* ev);
// Refreshes the record from the slot and sets status: the Id, or -1 without slot.
OMU_EVENTS_API int read_event(event_record* ev);
// Slot byte 21 and the record's enabled flag: the Id, or -1 without slot.
OMU_EVENTS_API int set_enabled_ev_in_mem(event_record* ev, int value);

// Diagnostic prints on standard output.
OMU_EVENTS_API void raw_memory_dump(const event_record* ev);
OMU_EVENTS_API void raw_memory_dump2(const event_record* ev);
OMU_EVENTS_API void print_event(const event_record* ev);
OMU_EVENTS_API char* print_event_to_str(const event_record* ev, char* buffer, int length);
OMU_EVENTS_API char* lib_version(char* buffer, int length);

}  // extern "C"

}  // namespace omu
