// The event list files: appends, lookups by index and by name, in-place edits.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "events.h"
#include "files.h"

namespace omu {

const char* event_list_filename = "/home/omu/events";
const char* next_id_filename = "/home/omu/events_next_id";
int module_offset = 0;

namespace {

constexpr std::size_t next_id_max = 199;
constexpr std::size_t field_max = 1023;
constexpr std::size_t mnemonic_max = 2047;

// Fields 1..6 of one line, as the readers see them: carriage returns, line feeds and commas
// are not stored, a comma moves on to the next field, text beyond the sixth field is dropped.
struct ListLine {
    std::array<std::string, 6> fields;
    int commas = 0;
};

// Calls visit(index, line) for every line ended by a line feed until it returns true.
// false when the list cannot be opened.
template <class Visit>
bool for_each_line(Visit&& visit) {
    std::FILE* f = std::fopen(event_list_filename, "re");
    if (f == nullptr) return false;
    ListLine line;
    int index = 0;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (visit(index, line)) break;
            ++index;
            for (auto& field : line.fields) field.clear();
            line.commas = 0;
        } else if (c == ',') {
            ++line.commas;
        } else if (line.commas < 6) {
            auto& field = line.fields[static_cast<std::size_t>(line.commas)];
            if (field.size() < (line.commas == 5 ? mnemonic_max : field_max))
                field.push_back(static_cast<char>(c));
        }
    }
    std::fclose(f);
    return true;
}

template <std::size_t N>
void copy_text(std::array<char, N>& to, std::string_view from) {
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to.data(), from.data(), n);
    to[n] = '\0';
}

// A comma or a line end inside a field would shift every later field and line.
bool valid_field(const char* text) {
    return text != nullptr && std::strpbrk(text, ",\n") == nullptr;
}

// Not std::to_string: it would export a libstdc++ table from the library.
std::string decimal(int v) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%d", v);
    return text.data();
}

bool contains(const std::string& field, const char* pattern) {
    return field.find(pattern) != std::string::npos;
}

int append_line(const char* program, const char* label, int enabled, const char* mnemonic) {
    if (!valid_field(program) || !valid_field(label)) return -1;
    if (mnemonic != nullptr && !valid_field(mnemonic)) return -1;
    const int id = get_event_id();
    if (id < 0) return -1;
    std::FILE* f = std::fopen(event_list_filename, "ae");
    if (f == nullptr) return -1;
    int written;
    if (mnemonic != nullptr) {
        written = std::fprintf(f, "%d,%s,%s,%d,%d,%s\n", id, program, label, module_offset, enabled,
                               mnemonic);
    } else {
        written = std::fprintf(f, "%d,%s,%s,%d,%d,%s_%s\n", id, program, label, module_offset,
                               enabled, program, label);
    }
    if (std::fclose(f) != 0 || written < 0) return -1;
    if (next_event_id_inc() < 0) return -1;
    ++module_offset;
    return id;
}

enum class Edit { enabled, mnemonic };

// Copies the list with field 5 (enabled) or field 6 (mnemonic) of line `target` replaced by
// `replacement`, keeping the list's comma rules: commas after the fifth of a line are dropped.
// The list is replaced only when the target line was rewritten.
bool edit_line(int target, Edit edit, const std::string& replacement) {
    std::FILE* f = std::fopen(event_list_filename, "re");
    if (f == nullptr) return false;
    std::string out;
    bool copying = true;
    bool found = false;
    int line = 0;
    int commas = 0;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n') {
            // The rewritten mnemonic already carries its line end.
            if (copying || edit == Edit::enabled) out.push_back('\n');
            ++line;
            commas = 0;
            copying = true;
        } else if (c == ',') {
            ++commas;
            if (edit == Edit::enabled) copying = true;
            if (commas > 5) continue;
            if (line == target && edit == Edit::enabled && commas == 4) {
                out += ',' + replacement;
                copying = false;
                found = true;
            } else if (line == target && edit == Edit::mnemonic && commas == 5) {
                out += ',' + replacement + '\n';
                copying = false;
                found = true;
            } else {
                out.push_back(',');
            }
        } else if (copying) {
            out.push_back(static_cast<char>(c));
        }
    }
    const bool read_ok = std::ferror(f) == 0;
    std::fclose(f);
    return read_ok && found && write_file_atomic(event_list_filename, out);
}

}  // namespace

extern "C" {

int get_event_id() {
    const auto text = read_small_text(next_id_filename, next_id_max);
    return text ? leading_int(*text) : -1;
}

int next_event_id_inc() {
    const int id = get_event_id();
    if (id < 0) return -1;
    const int next = id + 1;
    return write_file_atomic(next_id_filename, decimal(next)) ? next : -1;
}

int clear_event_list() {
    const bool ok = write_file_atomic(next_id_filename, std::string("0")) &&
                    write_file_atomic(event_list_filename, std::string());
    return ok ? 0 : -1;
}

int add_event(const char* program, const char* label) {
    return append_line(program, label, 1, nullptr);
}

int add_event_mname(const char* program, const char* label, const char* mnemonic) {
    if (mnemonic == nullptr) return -1;
    return append_line(program, label, 1, mnemonic);
}

int add_event_enable_mname(const char* program, const char* label, int enabled,
                           const char* mnemonic) {
    if (mnemonic == nullptr) return -1;
    return append_line(program, label, enabled, mnemonic);
}

int get_label_and_proc(event_record* ev) {
    if (ev == nullptr) return -1;
    int result = -1;
    for_each_line([&](int index, const ListLine& line) {
        if (index != ev->id) return false;
        copy_text(ev->progs_and_args, line.fields[1]);
        copy_text(ev->label, line.fields[2]);
        ev->module_id = leading_int(line.fields[3]);
        result = ev->id;
        return true;
    });
    return result;
}

int get_label_proc_enable_mname(event_record* ev) {
    if (ev == nullptr) return -1;
    int result = -1;
    for_each_line([&](int index, const ListLine& line) {
        // A seventh field means a comma inside a mnemonic: the line cannot be trusted.
        if (line.commas >= 6) return true;
        if (index != ev->id) return false;
        copy_text(ev->progs_and_args, line.fields[1]);
        copy_text(ev->label, line.fields[2]);
        ev->module_id = leading_int(line.fields[3]);
        ev->event_enabled = leading_int(line.fields[4]);
        copy_text(ev->mnemonic_name, line.fields[5]);
        result = ev->id;
        return true;
    });
    return result;
}

int set_event_enabled(event_record* ev, int value) {
    if (ev == nullptr || ev->id < 0) return -1;
    if (!edit_line(ev->id, Edit::enabled, decimal(value))) return -1;
    ev->event_enabled = value;
    return ev->id;
}

int set_mnemonic_name(event_record* ev, const char* name) {
    if (ev == nullptr || ev->id < 0 || !valid_field(name)) return -1;
    if (!edit_line(ev->id, Edit::mnemonic, name)) return -1;
    copy_text(ev->mnemonic_name, name);
    return ev->id;
}

int get_module_events_count(const char* pattern) {
    if (pattern == nullptr) return -1;
    int count = 0;
    const bool listed = for_each_line([&](int, const ListLine& line) {
        if (contains(line.fields[1], pattern)) ++count;
        return false;
    });
    return listed ? count : -1;
}

int get_module_offset(const char* pattern) {
    if (pattern == nullptr) return -1;
    int result = -1;
    for_each_line([&](int index, const ListLine& line) {
        if (!contains(line.fields[1], pattern)) return false;
        result = index;
        return true;
    });
    return result;
}

int get_event_offset(const char* program, const char* label) {
    if (program == nullptr || label == nullptr) return -1;
    int result = -1;
    for_each_line([&](int index, const ListLine& line) {
        if (!contains(line.fields[1], program) || !contains(line.fields[2], label)) return false;
        result = index;
        return true;
    });
    return result;
}

}  // extern "C"

}  // namespace omu
