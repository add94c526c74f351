// The event list files: appends, lookups by index and by name, in-place edits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "device/events.h"
#include "event_list_lines.h"
#include "os/fd.h"
#include "os/files.h"

namespace omu {

const char* event_list_filename = "/home/omu/events";
const char* next_id_filename = "/home/omu/events_next_id";
const char* event_list_filename_tmp = "/home/omu/events_tmp";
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

    void clear() {
        for (auto& field : fields) field.clear();
        commas = 0;
    }
};

// The list for an append (created when missing), only when it is a regular file, as the readers
// take it (open_regular_file): a FIFO put in its place must not block the open or take the
// line. Its size before the append goes to size.
os::Fd open_list_for_append(off_t& size) {
    os::Fd fd(
        ::open(event_list_filename, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return os::Fd();
    size = st.st_size;
    return fd;
}

// Passes the file's bytes from its start, block by block, to on_block until it returns true.
// false on a read error.
template <class OnBlock>
bool read_blocks(int fd, OnBlock&& on_block) {
    std::array<char, 16384> block;  // NOLINT(cppcoreguidelines-pro-type-member-init): read into
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || on_block(std::span<const char>(block.data(), static_cast<std::size_t>(n))))
            return true;
        at += n;
    }
}

// Lines ended by a line feed; -1 on a read error.
int complete_lines(int fd) {
    long long lines = 0;
    const bool ok = read_blocks(fd, [&](std::span<const char> block) {
        lines += std::count(block.begin(), block.end(), '\n');
        return false;
    });
    return ok ? static_cast<int>(std::min<long long>(lines, INT_MAX)) : -1;
}

// The number of complete lines of a list of size bytes whose next-Id file says next. When the
// two agree, the last line carries the Id next - 1 in its first field, which is read from the
// end of the file: an append then costs the same whatever the length of the list. Otherwise
// (a kill between an append's line and its next-Id update, a driver that numbered its lines
// its own way) the lines are counted. -1 on a read error.
int listed_lines(int fd, off_t size, int next) {
    if (size == 0) return 0;
    std::array<char, 4096> block;  // NOLINT(cppcoreguidelines-pro-type-member-init): read into
    off_t end = size;              // the last line lies before end
    bool last_byte = true;
    for (;;) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(block.size()));
        const auto want = static_cast<std::size_t>(end - from);
        ssize_t n;
        do {
            n = ::pread(fd, block.data(), want, from);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(want)) return complete_lines(fd);
        std::size_t i = want;
        if (last_byte) {
            if (block[want - 1] != '\n') return complete_lines(fd);
            --i;
            last_byte = false;
        }
        while (i > 0 && block[i - 1] != '\n') --i;
        if (i > 0 || from == 0) {
            // The last line starts at from + i: its first field up to the first comma.
            std::array<char, 16> first{};
            const off_t start = from + static_cast<off_t>(i);
            const ssize_t r = ::pread(fd, first.data(), first.size() - 1, start);
            if (r <= 0) return complete_lines(fd);
            const std::string_view field(first.data(), static_cast<std::size_t>(r));
            const std::string_view digits = field.substr(0, field.find(','));
            int id = -1;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            if (ec == std::errc() && p == digits.data() + digits.size() && next > 0 &&
                id == next - 1)
                return next;
            return complete_lines(fd);
        }
        end = from;
    }
}

// Calls visit(index, line) for every line ended by a line feed until it returns true.
// false when the list cannot be opened or read.
template <class Visit>
bool for_each_line(Visit&& visit) {
    const os::Fd fd = open_regular_file(event_list_filename);
    if (!fd) return false;
    ListLine line;
    int index = 0;
    return read_blocks(fd.get(), [&](std::span<const char> block) {
        for (const char c : block) {
            if (c == '\r') continue;
            if (c == '\n') {
                if (visit(index, std::as_const(line)) || index == INT_MAX) return true;
                ++index;
                line.clear();
            } else if (c == ',') {
                ++line.commas;
            } else if (line.commas < 6) {
                auto& field = line.fields[static_cast<std::size_t>(line.commas)];
                if (field.size() < (line.commas == 5 ? mnemonic_max : field_max))
                    field.push_back(c);
            }
        }
        return false;
    });
}

template <std::size_t N>
void copy_text(std::array<char, N>& to, std::string_view from) {
    const std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to.data(), from.data(), n);
    to[n] = '\0';
}

// Fields 2..4, what get_label_and_proc loads.
void load_short(event_record& ev, const ListLine& line) {
    copy_text(ev.progs_and_args, line.fields[1]);
    copy_text(ev.label, line.fields[2]);
    ev.module_id = leading_int(line.fields[3]);
}

void load_full(event_record& ev, const ListLine& line) {
    load_short(ev, line);
    ev.event_enabled = leading_int(line.fields[4]);
    copy_text(ev.mnemonic_name, line.fields[5]);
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

// The leading-integer rule for a count: a negative number or one beyond an int is no count.
int leading_count(const std::string& text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < 0 || v > INT_MAX) return -1;
    return static_cast<int>(v);
}

bool contains(const std::string& field, const char* pattern) {
    return field.find(pattern) != std::string::npos;
}

// The whole line in one write(): with O_APPEND it lands at the end in one piece, whatever its
// length, so that a reader never sees half of it.
bool write_line(int fd, const std::string& line) {
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(line.size());
}

int append_line(const char* program, const char* label, int enabled, const char* mnemonic) {
    if (!valid_field(program) || !valid_field(label)) return -1;
    if (mnemonic != nullptr && !valid_field(mnemonic)) return -1;
    // The next-Id file must hold a number that can still grow; the Id itself is counted from the
    // list, which a kill between an append's line and its next-Id update leaves one line ahead.
    const int next = get_event_id();
    if (next < 0 || next == INT_MAX) return -1;
    off_t size = 0;
    const os::Fd fd = open_list_for_append(size);
    if (!fd) return -1;
    const int id = listed_lines(fd.get(), size, next);
    if (id < 0 || id == INT_MAX) return -1;

    std::string line = decimal(id) + ',' + program + ',' + label + ',' + decimal(module_offset) +
                       ',' + decimal(enabled) + ',';
    if (mnemonic != nullptr) {
        line += mnemonic;
    } else {
        line += std::string(program) + '_' + label;
    }
    line += '\n';
    if (!write_line(fd.get(), line) || !write_file_atomic(next_id_filename, decimal(id + 1))) {
        // A line without its next Id would be counted by the next append: take it back.
        [[maybe_unused]] const int r = ::ftruncate(fd.get(), size);
        return -1;
    }
    ++module_offset;
    return id;
}

enum class Edit { enabled, mnemonic };

// Copies the list with field 5 (enabled) or field 6 (mnemonic) of line `target` replaced by
// `replacement`, keeping the list's comma rules: commas after the fifth of a line are dropped.
// The list is replaced only when the target line was rewritten.
bool edit_line(int target, Edit edit, const std::string& replacement) {
    const os::Fd fd = open_regular_file(event_list_filename);
    if (!fd) return false;
    std::string out;
    bool copying = true;
    bool found = false;
    long long line = 0;
    int commas = 0;
    const bool read_ok = read_blocks(fd.get(), [&](std::span<const char> block) {
        for (const char c : block) {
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
                out.push_back(c);
            }
        }
        return false;
    });
    return read_ok && found && write_file_atomic(event_list_filename, out);
}

}  // namespace

namespace event_list {

std::optional<std::vector<std::size_t>> load_lines(std::span<event_record> records) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].id >= 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].id < records[b].id; });
    std::vector<std::size_t> found;
    auto next = order.begin();
    const bool listed = for_each_line([&](int index, const ListLine& line) {
        // A seventh field means a comma inside a mnemonic: no line from here on can be trusted.
        if (next == order.end() || line.commas >= 6) return true;
        for (; next != order.end() && records[*next].id == index; ++next) {
            load_full(records[*next], line);
            found.push_back(*next);
        }
        return next == order.end();
    });
    if (!listed) return std::nullopt;
    return found;
}

}  // namespace event_list

extern "C" {

int get_event_id() {
    const auto text = read_small_text(next_id_filename, next_id_max);
    return text ? leading_count(*text) : -1;
}

int next_event_id_inc() {
    const int id = get_event_id();
    if (id < 0 || id == INT_MAX) return -1;
    const int next = id + 1;
    return write_file_atomic(next_id_filename, decimal(next)) ? next : -1;
}

int clear_event_list() {
    // The list first: should the counter then stay behind, the appends number their lines from
    // the old count, and the event memory sized from it still has a slot for every line. A
    // counter at 0 beside the old lines would leave the new lines without slots.
    const bool ok = write_file_atomic(event_list_filename, std::string()) &&
                    write_file_atomic(next_id_filename, std::string("0"));
    return ok ? 0 : -1;
}

int get_event_count() {
    const os::Fd fd = open_regular_file(event_list_filename);
    return fd ? complete_lines(fd.get()) : -1;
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
        load_short(*ev, line);
        result = ev->id;
        return true;
    });
    return result;
}

int get_label_proc_enable_mname(event_record* ev) {
    if (ev == nullptr) return -1;
    const auto found = event_list::load_lines(std::span(ev, 1));
    return found && !found->empty() ? ev->id : -1;
}

int get_label_proc_enable_mnames(event_record* records, int count) {
    if (records == nullptr || count < 0) return -1;
    const auto found = event_list::load_lines(std::span(records, static_cast<std::size_t>(count)));
    return found ? static_cast<int>(found->size()) : -1;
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
