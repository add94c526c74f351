/*
 * Polls the satellites over the serial bus slot by slot, turns each answer into raw values and a
 * status, and publishes the treated values in shared memory. BoardDaemon::start prepares settings,
 * memory, port and line, builds the Daemon and lets it take over the image; run then repeats
 * run_once without end. For a measuring satellite, all_chan_refresh_pic updates the raw values,
 * the measured flag and the status, and update_shared_memory hands the raw values to the
 * treatment. Relay satellites go through relay_step instead.
 */
#include "satd/daemon.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "device/events.h"
#include "os/cli.h"
#include "sat/line_case.h"

namespace omu::sat {

namespace {

constexpr unsigned int SECOND_US = 1'000'000;
constexpr unsigned int SINGLE_SATELLITE_PAUSE_US = 20'000;
constexpr unsigned int DEBUG_PAUSE_US = 5 * SECOND_US;
constexpr std::uint8_t ADC_VALUES_EC = 1;

// Payload byte 16 of a command-1 answer.
constexpr std::size_t STATE_FLAG = 16;
constexpr std::uint8_t STATE_NORMAL = 0;
constexpr std::uint8_t STATE_ACTIVITY_FAULT = 1;
constexpr std::uint8_t STATE_FIRST_START = 255;

}  // namespace

// Options are looked at only when there is exactly one argument; with none, or with two or more,
// the defaults come back.
DaemonOptions parse_options(int argc, char** argv) {
    DaemonOptions options;
    if (argc != 2) return options;
    if (cli::has_option(argv[1], "--debug")) {
        options.debug = true;
        std::printf("\nDebug Enabled\n");
    }
    if (cli::has_option(argv[1], "--PT100")) {
        options.pt100_sattool = true;
        std::printf("\nPT100 Enabled\n");
    }
    return options;
}

// Encodes a status as the raw word of the satellite's layout: code 1 becomes 0x3F800000, the bits
// of 1.0f, with the float flag and 0x00000001 without it.
std::uint32_t native_status(int code, bool float_flag) {
    return float_flag ? std::bit_cast<std::uint32_t>(static_cast<float>(code))
                      : static_cast<std::uint32_t>(code);
}

// Covers all SATS, including those beyond the polled slots. Entries without a polled address stay
// 0.
PerSat<std::uint32_t> unmeasured_statuses(const Settings& st) {
    PerSat<std::uint32_t> status{};
    for (std::size_t s = 0; s < SATS; ++s)
        if (polled_address(st.modules_slaves[s]))
            status[s] = native_status(COMM_ERROR, st.sat_float_array[s] != 0);
    return status;
}

Daemon::Daemon(Bus& bus, SatelliteArea& area, Settings& st,
               std::optional<RelayMemoryBytes> relay_memory, DaemonOptions options, LineCase line,
               SatFiles files)
    : bus_(bus),
      area_(area),
      st_(st),
      options_(options),
      line_(line),
      files_(std::move(files)),
      treatment_(TreatmentOptions{options.debug, options.pt100_sattool}) {
    if (relay_memory) relay_memory_.emplace(*relay_memory, bus.clock);
    treatment_.settings_changed(st_);
    // Counts the polled slots of every type, known or not; run_once chooses its pauses by this
    // number.
    for (int s = 0; s < POLLED_SLOTS; ++s)
        if (polled_address(st_.modules_slaves[static_cast<std::size_t>(s)])) ++configured_;
    for (std::size_t s = 0; s < SATS; ++s) {
        if (!polled_address(st_.modules_slaves[s])) continue;
        const bool polled = s < POLLED_SLOTS;
        // run_once will not update these satellites: it does not visit a slot from POLLED_SLOTS
        // on, and it skips a relay satellite without relay memory. Their error status is therefore
        // set here, once.
        if (!polled || (st_.sat_type[s] == TYPE_OUT && !relay_memory_))
            set_status(static_cast<int>(s), COMM_ERROR);
    }
}

bool Daemon::relay_driven(std::size_t s) const {
    return s < POLLED_SLOTS && polled_address(st_.modules_slaves[s]) &&
           st_.sat_type[s] == TYPE_OUT && relay_memory_;
}

// Takes over the values and statuses already in shared memory, so that readers keep them until the
// satellites answer. It must run before the first pass, which would otherwise publish module data
// without them.
void Daemon::take_image(ImageStart how) {
    std::array<std::uint8_t, IMAGE_SIZE> image{};
    if (how == ImageStart::attached) area_.read(image);
    for (std::size_t s = 0; s < POLLED_SLOTS; ++s) {
        if (!polled_address(st_.modules_slaves[s])) continue;
        const auto block = std::span<const std::uint8_t, IMAGE_SIZE>(image).subspan(
            sat_block_offset(s), SAT_BLOCK_SIZE);
        // The block begins with the status word, so the channel values start SLOT_SIZE bytes into
        // it.
        std::copy(block.begin() + SLOT_SIZE, block.end(), module_data_[s].begin());
        if (st_.sat_type[s] == TYPE_OUT && !relay_memory_) continue;  // status 1 already
        // The zero word of a fresh image would pass the check below as status code 0, although
        // nothing has been measured yet.
        if (how == ImageStart::created) {
            set_status(static_cast<int>(s), COMM_ERROR);
            continue;
        }
        // The status word in the satellite's layout; anything but a status code is unknown.
        const std::span<const std::uint8_t, SLOT_SIZE> word = block.first<SLOT_SIZE>();
        const bool float_flag = st_.sat_float_array[s] != 0;
        const double code = float_flag ? static_cast<double>(slot_float(word)) : slot_integer(word);
        // Accepts whole numbers from 0 to 3: 2.0 passes, 2.5 fails the trunc test, 7 fails the
        // range, and NaN fails every comparison. Only a code that passed is cast to int.
        const bool known = code >= 0.0 && code <= 3.0 && code == std::trunc(code);
        set_status(static_cast<int>(s), known ? static_cast<int>(code) : COMM_ERROR);
    }
    // This write also publishes the error statuses that the constructor set.
    area_.write(sat_status_, module_data_);
}

void Daemon::set_status(int s, int code) {
    const auto i = static_cast<std::size_t>(s);
    sat_status_[i] = native_status(code, st_.sat_float_array[i] != 0);
}

void Daemon::restart_check(int s) {
    std::puts("check_sat_restarted");
    const int result = check_sat_restarted(bus_, st_, s, line_.autosensing, line_.gpio_exist,
                                           serial_unreadable_[static_cast<std::size_t>(s)], files_);
    // An adopted module's recall has rewritten the settings of the slot.
    treatment_.settings_changed(st_);
    // A result not listed leaves the status as it was.
    switch (result) {
        case 0:
            set_status(s, RUNNING);
            break;
        case -3:
            set_status(s, REPLACED_OTHER_TYPE);
            break;
        case -1:
            set_status(s, COMM_ERROR);
            break;
        default:
            break;
    }
}

// Keeps the status through short disturbances. The first FAILURES_KEPT failures in a row change
// nothing, and the next one sets the error. The count stops one above the limit, so a satellite
// that stays silent cannot make it overflow.
void Daemon::gest_comunic_sat(int result, int s, const Payload& payload) {
    auto& failures = failures_[static_cast<std::size_t>(s)];
    if (result != OK) {
        if (failures <= FAILURES_KEPT) ++failures;
        if (failures > FAILURES_KEPT) set_status(s, COMM_ERROR);
        return;
    }
    // One good answer clears the count, even if its state flag is unknown and the status stays
    // unchanged. The flag is read only here, since a failed request has no valid payload.
    failures = 0;
    switch (payload[STATE_FLAG]) {
        case STATE_NORMAL:
            set_status(s, RUNNING);
            break;
        case STATE_ACTIVITY_FAULT:
            set_status(s, ACTIVITY_FAULT);
            break;
        case STATE_FIRST_START:
            restart_check(s);
            break;
        default:
            break;
    }
}

int Daemon::all_chan_refresh_pic(int s, std::uint8_t address) {
    Payload answer{};
    const int result = sat_read_adc_values(bus_, address, ADC_VALUES_EC, answer, line_.autosensing,
                                           line_.gpio_exist);
    // Called for failed requests too, because it keeps the failure count. On a first start it may
    // also rewrite the settings of the slot before the values are stored.
    gest_comunic_sat(result, s, answer);
    const auto i = static_cast<std::size_t>(s);
    // A failed request leaves the last values as they are: its cleared buffer was not measured.
    measured_[i] = result == OK;
    if (result != OK) return 255;
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        const int raw = adc_raw_value(answer, static_cast<int>(c));
        // Stored high byte first: a raw value of 0x1234 puts 0x12 at 2 * c and 0x34 after it.
        sat_data_[i][2 * c] = static_cast<std::uint8_t>(raw >> 8);
        sat_data_[i][2 * c + 1] = static_cast<std::uint8_t>(raw & 0xFF);
    }
    return 255;
}

void Daemon::update_shared_memory() {
    // The temperature is passed as a function, so it is read from the area when the treatment
    // calls for it. The area is written only if the treatment returns 1.
    if (treatment_.treath_data(
            st_, sat_data_, measured_, [this] { return area_.temp(); }, module_data_) == 1)
        area_.write(sat_status_, module_data_);
}

void Daemon::run_once() {
    // With no satellite configured the pass has nothing to ask and rests a second. A single one
    // gets a short pause between its requests; with more, the pass goes straight on.
    if (configured_ == 0)
        bus_.clock.sleep_us(SECOND_US);
    else if (configured_ == 1)
        bus_.clock.sleep_us(SINGLE_SATELLITE_PAUSE_US);
    bool requested = false;
    for (int s = 0; s < POLLED_SLOTS; ++s) {
        const auto i = static_cast<std::size_t>(s);
        const std::uint8_t address = st_.modules_slaves[i];
        if (!polled_address(address)) continue;
        if (options_.debug) bus_.clock.sleep_us(DEBUG_PAUSE_US);
        switch (st_.sat_type[i]) {
            case TYPE_OUT:
                // relay_step stands on the left of || so that it runs for every relay satellite;
                // the other way round, an earlier request in the pass would skip it.
                if (relay_driven(i)) requested = relay_step(s) || requested;
                break;
            case TYPE_AI:
            case TYPE_PT100:
                all_chan_refresh_pic(s, address);
                update_shared_memory();
                requested = true;
                break;
            default:
                break;
        }
    }
    // Slots of no known type put nothing on the bus: rest instead of spinning a core.
    if (!requested && configured_ != 0) bus_.clock.sleep_us(SECOND_US);
}

void Daemon::run() {
    for (;;) run_once();
}

// ---- On the board

class BoardDaemon::ImageArea final : public SatelliteArea {
  public:
    explicit ImageArea(const SharedMemory& memory) : memory_(memory) {}
    void write(std::span<const std::uint32_t, SATS> status,
               const ModuleData& module_data) override {
        memory_.write_satellite_area(status, module_data);
    }
    int temp() override { return memory_.temp_refresh(); }
    void read(std::span<std::uint8_t, IMAGE_SIZE> image) override { memory_.memory_refresh(image); }

  private:
    const SharedMemory& memory_;
};

BoardDaemon::BoardDaemon(DaemonOptions options) : options_(options) {}
// Defined here, where ImageArea is complete, as a std::unique_ptr to it needs for the deletion.
BoardDaemon::~BoardDaemon() = default;

LineCase BoardDaemon::set_up_line() {
    LineCase line;
    std::puts("sat_gpio file ");
    check_gpio_file_exist(&line.gpio_exist, &line.autosensing, cli::stdout_report(),
                          cli::stderr_report(), {.steps = true});
    // A driver that fails has printed its message: the bus goes on without the line driven, and
    // satellites that cannot hear the device then fail as any silent one does.
    switch (ready_line(line_, line.gpio_exist, line.autosensing)) {
        case LineSetUp::driver_level:
            std::printf("set_gpio_state=%d\n", line.autosensing);
            break;
        case LineSetUp::sysfs_low:
            std::puts("set_old_gpio_state=0");
            break;
        case LineSetUp::untouched:
            break;
    }
    return line;
}

std::optional<cli::StartFailure> BoardDaemon::start() {
    const bool debug = options_.debug;
    // Stops at the first file that fails. The calibration is computed from the settings just read,
    // so it must come after read_settings.
    const auto read_all = [&]() -> std::optional<cli::StartFailure> {
        if (read_settings(settings_, cli::stdout_report(), debug) != 1)
            return cli::StartFailure{"Configuration error", 0};
        calc_m_q_retta_calibrazione(settings_);
        if (read_settings_fune_rotom(settings_, cli::stdout_report(), debug) != 1)
            return cli::StartFailure{"Read Fune and Rotomedia Configuration error", 0};
        if (read_sat_user(settings_, cli::stdout_report(), debug) != 1)
            return cli::StartFailure{"Read Sat User Configuration error", 0};
        return std::nullopt;
    };
    ImageStart image = ImageStart::attached;
    std::optional<cli::StartFailure> unreadable;
    if (memory_.locate_memory() == 1) {
        std::puts("Memory located..");
        unreadable = read_all();
    } else {
        // The settings first: a fresh image is all zeros, which reads as status 0 with zero
        // values, so the installed satellites are flagged the moment it exists.
        unreadable = read_all();
        if (memory_.create_memory() != 1) return cli::StartFailure{"Memory error", 0};
        std::puts("Memory created..");
        image = ImageStart::created;
        // Without readable settings it is not known which satellites are installed, so no status
        // is written. The failure is returned only after the image exists.
        if (!unreadable) {
            const auto module_data = std::make_unique<ModuleData>();
            memory_.write_satellite_area(unmeasured_statuses(settings_), *module_data);
        }
    }
    if (unreadable) return unreadable;

    const unsigned int speed = os::speed_code(BUS_SPEED, cli::stdout_report());
    port_ = os::SerialPort::open(BUS_DEVICE, speed);
    if (!port_) {
        os::print_open_error(cli::stderr_report());
        return cli::StartFailure{nullptr, 1};
    }
    const LineCase line = set_up_line();
    area_ = std::make_unique<ImageArea>(memory_);
    // The bus is built on the open port and the prepared line, and the daemon below on the bus,
    // the area and the settings, so this order must stay.
    bus_.emplace(Bus{*port_, speed, os::system_clock(), line_, cli::stdout_report()});

    std::optional<RelayMemoryBytes> relay_memory;
    if (memory_.locate_sat_rele_memory() == 1)
        std::puts("Memory  sat rele located..");
    else if (memory_.create_sat_rele_memory() == 1) {
        std::printf("MEMORY SIZE CREATED %d BYTES\n", static_cast<int>(SAT_RELE_MEMORY_SIZE));
        std::puts("Memory  sat rele created..");
    }
    // The segment itself is tested, not the results above, so one check covers the attached and
    // the created case.
    if (memory_.rele)
        relay_memory = memory_.rele.bytes().first<SAT_RELE_MEMORY_SIZE>();
    else
        // A segment of another layout (or none to be had): the outputs are never driven from
        // it, and the measuring satellites go on.
        std::puts("Memory sat rele error: relay satellites not driven");
    daemon_.emplace(*bus_, *area_, settings_, relay_memory, options_, line);
    if (debug && daemon_->relay_memory() != nullptr)
        daemon_->relay_memory()->sat_shared_memory_dump();
    // Comes before relay_setup and the first pass, so both start from the values taken over.
    daemon_->take_image(image);

    const bool event_memory = locate_event_memory() == 1;
    std::puts(event_memory ? "EVENT MEMORY LOCATED ok" : "EVENT MEMORY ERROR!");
    daemon_->relay_setup(event_memory);
    os::system_clock().sleep_us(SECOND_US);
    return std::nullopt;
}

// Needs a start() that returned std::nullopt, since only then does daemon_ hold an object.
void BoardDaemon::run() {
    daemon_->run();
}

}  // namespace omu::sat
