#include "omu_view.h"

#include <modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "export/sic.h"
#include "local/settings.h"
#include "os/files.h"
#include "os/text_format.h"
#include "sat/settings.h"
#include "web/dictionary.h"

namespace omu::vdev {

namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

constexpr int MAX_QUANTITY = 125;

const char* status_text(int status) {
    switch (status) {
        case 0:
            return "RUN";
        case 1:
            return "ERROR - Communication Error";
        case 2:
            return "ERROR - Activity fault";
        case 3:
            return "ERROR - Replaced with a different type";
        default:
            return "?";
    }
}

// What the view knows of one value besides its name: its last reading.
struct Row : web::NamedValue {
    std::optional<double> reading;
};

// A terminal without line editing or echo, so that keys arrive one by one; restored on exit.
class RawKeys {
  public:
    RawKeys() {
        if (::isatty(0) == 0 || ::tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~RawKeys() {
        if (active_) ::tcsetattr(0, TCSANOW, &saved_);
    }
    RawKeys(const RawKeys&) = delete;
    RawKeys& operator=(const RawKeys&) = delete;
    bool active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

// A screen cleared for the view, its cursor hidden while the view runs.
class HiddenCursor {
  public:
    explicit HiddenCursor(bool ansi) : ansi_(ansi) {
        if (ansi_) std::fputs("\x1b[?25l\x1b[H\x1b[2J", stdout);
    }
    ~HiddenCursor() {
        if (ansi_) std::fputs("\x1b[?25h\n", stdout);
        std::fflush(stdout);
    }
    HiddenCursor(const HiddenCursor&) = delete;
    HiddenCursor& operator=(const HiddenCursor&) = delete;

  private:
    bool ansi_;
};

// A libmodbus client on a connection of the device's network (the host's when it shares it).
class Client {
  public:
    explicit Client(const Device& dev) : dev_(dev) {}
    ~Client() { drop(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::optional<std::vector<std::uint16_t>> read(int address, int quantity) {
        if (ctx_ == nullptr && !connect()) return std::nullopt;
        std::vector<std::uint16_t> regs(static_cast<std::size_t>(quantity));
        if (modbus_read_input_registers(ctx_, address, quantity, regs.data()) != quantity) {
            drop();
            return std::nullopt;
        }
        return regs;
    }

  private:
    bool connect() {
        os::Fd fd = dev_.connect_tcp(502);
        if (!fd) return false;
        ctx_ = modbus_new_tcp("127.0.0.1", 502);
        if (ctx_ == nullptr) return false;
        modbus_set_socket(ctx_, fd.release());
        modbus_set_response_timeout(ctx_, 1, 0);
        return true;
    }
    void drop() {
        if (ctx_ == nullptr) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
        ctx_ = nullptr;
    }

    const Device& dev_;
    modbus_t* ctx_ = nullptr;
};

std::string device_file(const Device& dev, const std::string& path) {
    try {
        return dev.read_file(path);
    } catch (const std::exception&) {
        return {};
    }
}

// The modes of the channels as the device's settings files hold them.
web::ChannelModes channel_modes(const Device& dev) {
    const std::string sat_omu = device_file(dev, sat::SAT_OMU_PATH);
    const std::string adc8_omu = device_file(dev, local::ADC8_OMU_PATH);
    const auto byte = [](const std::string& file, std::size_t at) {
        return at < file.size() ? static_cast<unsigned char>(file[at]) : 0;
    };
    web::ChannelModes modes;
    for (std::size_t s = 0; s < modes.sat_type.size(); ++s) {
        const std::size_t record = sat::SAT_RECORD_SIZE * s;
        modes.sat_type[s] = byte(sat_omu, record + sat::SAT_TYPE);
        for (std::size_t c = 0; c < modes.sat_mode[s].size(); ++c)
            modes.sat_mode[s][c] = byte(sat_omu, record + sat::SAT_CH_MODE + c);
    }
    for (std::size_t i = 0; i < modes.local_mode.size(); ++i)
        modes.local_mode[i] = byte(adc8_omu, local::ADC8_CHANNEL_MODES + i);
    return modes;
}

std::vector<Row> make_rows(const Device& dev, const std::vector<web::DictionaryValue>& values) {
    std::vector<Row> rows;
    for (web::NamedValue& n : web::name_values(values, channel_modes(dev)))
        rows.push_back(Row{std::move(n), std::nullopt});
    return rows;
}

// Reads every row's value: one request per run of registers (at most 125 registers each).
// False when a request got no answer.
bool read_rows(Client& client, std::vector<Row>& rows) {
    std::set<int> wanted;
    for (const Row& r : rows) {
        wanted.insert(r.value.register_number);
        if (r.value.real) wanted.insert(r.value.register_number + 1);
    }
    std::vector<std::pair<int, int>> runs;  // first, last register number
    for (const int reg : wanted) {
        if (!runs.empty() && reg == runs.back().second + 1 &&
            reg - runs.back().first < MAX_QUANTITY)
            runs.back().second = reg;
        else
            runs.emplace_back(reg, reg);
    }
    std::map<int, std::uint16_t> regs;
    bool answered = true;
    for (const auto& [first, last] : runs) {
        // A request of exactly one register could be an event register: read two.
        const int quantity = std::max(2, last - first + 1);
        const auto got = client.read(first - 1, quantity);
        answered = answered && got.has_value();
        if (got)
            for (int i = 0; i < quantity; ++i)
                regs[first + i] = (*got)[static_cast<std::size_t>(i)];
    }
    for (Row& r : rows) {
        const int first = r.value.register_number;
        const auto lo = regs.find(first);
        const auto hi = regs.find(first + 1);
        if (lo == regs.end() || (r.value.real && hi == regs.end())) {
            r.reading.reset();
            continue;
        }
        r.reading = web::register_value(
            lo->second, hi == regs.end() ? std::uint16_t{0} : hi->second, r.value.real);
    }
    return answered;
}

std::string shown_value(const Row& r) {
    if (!r.reading) return "--";
    std::string s;
    if (r.status) {
        const int status = static_cast<int>(*r.reading);
        appendf(s, "%d %s", status, status_text(status));
    } else if (r.relay) {
        s = *r.reading != 0 ? "on" : "off";
    } else if (r.value.real) {
        appendf(s, "%.3f", *r.reading);
    } else {
        appendf(s, "%d", static_cast<int>(*r.reading));
    }
    return s;
}

// A name cut or padded to width characters (names are ASCII; a unit may hold "°").
std::string fit(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    text.append(width - text.size(), ' ');
    return text;
}

// Characters on the screen: UTF-8 continuation bytes take no column.
std::size_t visible_size(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct ServerEvent {
    std::string label;
    int register_number;
};

// The Modbus server's events in the device's event list, with their registers (the first from
// modbus_events_start_svid, in list order).
std::vector<ServerEvent> server_events(const Device& dev) {
    const int first =
        leading_int(device_file(dev, "/var/www/plug-in/cfg/modbus_events_start_svid"));
    std::vector<ServerEvent> out;
    std::istringstream list(device_file(dev, "/home/omu/events"));
    for (std::string line; std::getline(list, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
        if (fields.size() >= 3 && fields[1].find("server.out") != std::string::npos)
            out.push_back({fields[2], first + static_cast<int>(out.size())});
    }
    return out;
}

// One command to the simulators; empty once they are gone (Ctrl-C on the terminal reaches the
// whole process group, the hardware host included).
std::string control(const Device& dev, const std::string& line) {
    if (!dev.has_hardware()) return {};
    try {
        return dev.control(line);
    } catch (const std::exception&) {
        return {};
    }
}

// The first satellite of a type in the simulator's list ("1:AI 2:PT100 3:OUT"), 0 when none.
int first_sat_of(const std::string& list, std::string_view type) {
    std::istringstream s(list);
    for (std::string word; s >> word;) {
        const std::size_t colon = word.find(':');
        if (colon != std::string::npos && word.substr(colon + 1) == type)
            return leading_int(word.substr(0, colon));
    }
    return 0;
}

// The simulated relay's outputs from its state line ("... outputs=10000000 ..."): "1 0 0 ...".
std::string relay_outputs(const Device& dev, int address) {
    if (address == 0) return {};
    const std::string state = control(dev, "sat state " + std::to_string(address));
    const std::size_t at = state.find("outputs=");
    if (at == std::string::npos) return {};
    std::string shown;
    for (const char bit : state.substr(at + 8, 8)) {
        if (!shown.empty()) shown += ' ';
        shown += bit;
    }
    return shown;
}

struct Screen {
    const ViewOptions& opts;
    std::string title;
    std::string keys;
    std::string last_action;
};

std::string render(const Screen& screen, const std::vector<Row>& rows, const std::string& relay,
                   int relay_address, long frame, bool answered) {
    std::vector<std::string> lines;
    std::time_t now = std::time(nullptr);
    std::array<char, 16> clock{};
    std::strftime(clock.data(), clock.size(), "%H:%M:%S", std::localtime(&now));
    std::string head;
    appendf(head, "%s  %s  #%ld%s", screen.title.c_str(), clock.data(), frame,
            answered ? "" : "  (no Modbus answer)");
    lines.push_back(head);

    // One heading per "DD" list (a satellite's with its status), its values two to a line.
    for (std::size_t i = 0; i < rows.size();) {
        const std::string& list = rows[i].value.list;
        std::string heading = "-- " + list;
        std::vector<const Row*> cells;
        for (; i < rows.size() && rows[i].value.list == list; ++i) {
            if (rows[i].status) {
                heading += "  status " + shown_value(rows[i]);
                // The relay satellite's outputs as the simulator has them, beside its status.
                if (rows[i].sat + 1 == relay_address && !relay.empty())
                    heading += "  outputs on the bus: " + relay;
            } else {
                cells.push_back(&rows[i]);
            }
        }
        lines.push_back(heading);
        for (std::size_t c = 0; c < cells.size(); c += 2) {
            std::string line;
            for (std::size_t k = c; k < std::min(c + 2, cells.size()); ++k) {
                const Row& r = *cells[k];
                line += "  " + fit(r.label, 20) + " " + fit(shown_value(r), 9) + " " + r.unit;
                if (k == c && k + 1 < cells.size() && visible_size(line) < 40)
                    line.append(40 - visible_size(line), ' ');
            }
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
    }
    if (!screen.keys.empty()) lines.push_back(screen.keys);
    if (!screen.last_action.empty()) lines.push_back(screen.last_action);

    // In place: from the top, each line cleared to its end, nothing after the last line (no
    // line feed there, so that a screen of exactly the terminal's height does not scroll).
    if (!screen.opts.ansi) {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
    std::string out = "\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += lines[i] + (i + 1 < lines.size() ? "\x1b[K\n" : "\x1b[K");
    return out + "\x1b[J";
}

}  // namespace

int run_live_view(Device& dev, const sigset_t& stop, const ViewOptions& opts) {
    // The register export as the tools page runs it: the dictionary names what the view shows.
    const RunResult exported = dev.run({"/var/www/cgi/regexport.cgi"}, {}, 60s);
    if (exported.status != 0)
        std::fprintf(stderr, "[omu-vdev] regexport.cgi failed: %s\n", exported.output.c_str());
    const std::vector<web::DictionaryValue> values = web::read_dictionary(
        device_file(dev, sic::DICTIONARY_PATH), device_file(dev, sic::REGISTER_TABLE_PATH));
    if (values.empty()) {
        std::fprintf(stderr, "[omu-vdev] the dictionary names no values\n");
        return 1;
    }
    std::vector<Row> rows = make_rows(dev, values);
    const std::vector<ServerEvent> events = server_events(dev);
    const std::string sats = control(dev, "sat list");
    const int relay_address = first_sat_of(sats, "OUT");
    const int silenced_address = first_sat_of(sats, "AI");

    Screen screen{opts, {}, {}, {}};
    screen.title = "ZT-OMU  Modbus 127.0.0.1:502";
    if (opts.web_port > 0) appendf(screen.title, "  web http://127.0.0.1:%d/", opts.web_port);
    screen.keys = "keys:";
    for (std::size_t e = 0; e < events.size() && e < 9; ++e)
        appendf(screen.keys, " %zu %s", e + 1, events[e].label.c_str());
    if (silenced_address != 0) appendf(screen.keys, "  s silence/restore sat %d", silenced_address);
    screen.keys += "  q quit";

    Client client(dev);
    RawKeys keys;
    const HiddenCursor cursor(opts.ansi);
    const auto started = Clock::now();
    const auto refresh = opts.ansi ? 500ms : 5s;
    auto next = started;
    bool silenced = false;
    long frame = 0;
    for (;;) {
        const auto now = Clock::now();
        if (opts.seconds > 0 && now - started >= std::chrono::seconds(opts.seconds)) {
            const bool answered = read_rows(client, rows);
            ViewOptions plain = opts;
            plain.ansi = false;
            const Screen last{plain, screen.title, "", ""};
            std::fputs(render(last, rows, relay_outputs(dev, relay_address), relay_address, frame,
                              answered)
                           .c_str(),
                       stdout);
            break;
        }
        if (now >= next) {
            // The snapshot's client polls as the live view's does, and shows only its last read.
            const bool answered = read_rows(client, rows);
            ++frame;
            if (opts.seconds == 0) {
                std::fputs(render(screen, rows, relay_outputs(dev, relay_address), relay_address,
                                  frame, answered)
                               .c_str(),
                           stdout);
                std::fflush(stdout);
            }
            next = now + (opts.seconds == 0 ? refresh : 500ms);
        }
        pollfd in{keys.active() ? 0 : -1, POLLIN, 0};
        if (::poll(&in, 1, 50) == 1) {
            char key = 0;
            if (::read(0, &key, 1) == 1) {
                if (key == 'q' || key == 'Q') break;
                if (key >= '1' && key <= '9' &&
                    static_cast<std::size_t>(key - '1') < events.size()) {
                    const ServerEvent& e = events[static_cast<std::size_t>(key - '1')];
                    // Exactly one register of the event range: the server raises the event.
                    const bool ok = client.read(e.register_number - 1, 1).has_value();
                    screen.last_action = "read register " + std::to_string(e.register_number) +
                                         (ok ? ": raised " : ": no answer, not raised ") + e.label;
                } else if ((key == 's' || key == 'S') && silenced_address != 0) {
                    const std::string a = std::to_string(silenced_address);
                    control(dev, silenced ? "sat clear " + a : "sat fault " + a + " silent");
                    silenced = !silenced;
                    screen.last_action = "satellite " + a +
                                         (silenced ? " silenced: its status goes to 1"
                                                   : " answers again: its status goes back to 0");
                }
                next = Clock::now();
            }
        }
        const timespec zero{0, 0};
        if (sigtimedwait(&stop, nullptr, &zero) > 0) break;
    }
    return 0;
}

}  // namespace omu::vdev
