// adc8.out in virtual devices against the simulated converters: start-up, the local slot area of
// the acquisition image, failing converters and their re-enabling, the error log.
#include <algorithm>
#include <bit>
#include <cmath>
#include <regex>

#include "device/shared_memory.h"
#include "harness.h"

namespace omu::harness {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* ADC8 = "/home/omu/adc8.out";
constexpr const char* ERROR_LOG = "/home/omu/adc8_error";

// adc8.omu: the slots' hardware ids and every channel of slots A and B in mode 3 (±2 V), no
// offsets.
std::string adc8_omu(std::array<std::uint8_t, 3> ids) {
    std::string f(221, '\0');
    for (std::size_t s = 0; s < 3; ++s) f[2 + s] = static_cast<char>(ids[s]);
    for (std::size_t n = 0; n < 16; ++n) f[5 + n] = 3;
    return f;
}

// adc8_f_r.omu: rope limits 1000, a window of one sample, a jump of one count. Every reading
// that moves by more than a count is published as it is.
std::string adc8_f_r() {
    std::string f(221, '\0');
    for (std::size_t r = 0; r < 4; ++r) {
        f[2 * r] = 0x03;
        f[2 * r + 1] = static_cast<char>(0xE8);
    }
    f[9] = 1;   // LUNGH_ARRAY_MEDIA
    f[11] = 1;  // GAP_SALTA_ROTOMEDIA
    return f;
}

void write_settings(Device& dev, std::array<std::uint8_t, 3> ids, bool float_format = false) {
    dev.write_file("/home/omu/adc8.omu", adc8_omu(ids));
    dev.write_file("/home/omu/adc8_f_r.omu", adc8_f_r());
    dev.write_file("/home/omu/float_enabled", float_format ? "1\n" : "0\n");
}

// Converter 0x21 input i reads 2048 + 100 (i + 1), converter 0x22 2048 - 100 (i + 1), and input
// 3 of 0x22 0x0ABC.
int input_of(int address, std::size_t i) {
    if (address == 0x22 && i == 3) return 0x0ABC;
    const int step = 100 * static_cast<int>(i + 1);
    return address == 0x21 ? 2048 + step : 2048 - step;
}

std::string scenario(const std::string& extra_0x22 = "") {
    std::string s = "converters = (";
    for (const int address : {0x21, 0x22}) {
        s += std::string(address == 0x22 ? ", " : "") + "{ address = " + std::to_string(address) +
             "; inputs = [";
        for (std::size_t i = 0; i < 8; ++i)
            s += std::string(i ? ", " : "") + "\"const " + std::to_string(input_of(address, i)) +
                 "\"";
        s += "]; " + (address == 0x22 ? extra_0x22 : "") + " }";
    }
    return s + " );\n";
}

// The value mode 3 publishes for a raw reading: millivolts, ((x - 2048) k1).
float mode3_mv(int raw) {
    const float k1 = std::bit_cast<float>(0x3F800801u);
    return (static_cast<float>(raw) - 2048.0f) * k1;
}

Bytes image(const Device& dev) {
    return dev.read_shm(key, IMAGE_SIZE).value_or(Bytes(IMAGE_SIZE, 0));
}
std::span<const std::uint8_t, SLOT_SIZE> cell(const Bytes& img, std::size_t slot,
                                              std::size_t channel) {
    return std::span(img).subspan(local_slot_offset(slot, channel)).first<SLOT_SIZE>();
}

using Inputs = std::array<int, 8>;

// The scenario's inputs of a converter, moved by shift counts.
Inputs inputs_of(int address, int shift = 0) {
    Inputs v{};
    for (std::size_t i = 0; i < 8; ++i) v[i] = input_of(address, i) + shift;
    return v;
}

// Slot s publishes these readings of its converter's inputs, in the integer format.
bool publishes(const Bytes& img, std::size_t slot, const Inputs& inputs) {
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t channel = i / 2 + 4 * (i % 2);
        if (slot_integer(cell(img, slot, channel)) != round_half_away(mode3_mv(inputs[i])))
            return false;
    }
    return true;
}
bool publishes(const Bytes& img, std::size_t slot, int address) {
    return publishes(img, slot, inputs_of(address));
}

void set_inputs(const Device& dev, int address, const Inputs& inputs) {
    for (std::size_t i = 0; i < 8; ++i)
        ASSERT_EQ(dev.control("conv input " + std::to_string(address) + " " + std::to_string(i) +
                              " const " + std::to_string(inputs[i])),
                  "ok\n");
}

bool image_shows(const Device& dev, const std::function<bool(const Bytes&)>& cond,
                 std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return cond(image(dev)); }, timeout);
}

std::vector<std::string> transfers(const Device& dev) {
    std::vector<std::string> v = lines(dev.control("conv log"));
    std::erase(v, "");
    return v;
}

const std::string ENABLE_A = "w21 02 0F F0 -> ok";
const std::string ENABLE_B = "w22 02 0F F0 -> ok";
bool is_read(const std::string& t) {
    return t.starts_with("w21 70 | ");
}
bool read_ok(const std::string& t) {
    return is_read(t) && t.ends_with(" -> ok");
}

Process start_adc8(Device& dev) {
    Process p = dev.start({ADC8});
    EXPECT_TRUE(p.wait_for_output("Memory created..", 10s)) << p.output();
    return p;
}

// ---- Start-up

TEST(Adc8StartUp, VersionTouchesNeitherImageNorBus) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0x44, 0});
    const RunResult r = dev.run({ADC8, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "\nadc8.out\nVersion:1.1.f.3");
    EXPECT_FALSE(dev.read_shm(key, IMAGE_SIZE));
    EXPECT_TRUE(transfers(dev).empty());
}

// Each failing step ends the start with its message and status; the settings are read after the
// image is set up, the bus opened last.
TEST(Adc8StartUp, MessagesOfEachStep) {
    Device dev;  // no simulated hardware: no /dev/i2c-0
    RunResult r = dev.run({ADC8});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Memory created..\nConfiguration error\n");
    EXPECT_TRUE(dev.read_shm(key, IMAGE_SIZE));

    dev.write_file("/home/omu/adc8.omu", adc8_omu({0x42, 0x44, 0}));
    r = dev.run({ADC8});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Memory located..\nRead Fune and Rotomedia Configuration error\n");

    dev.write_file("/home/omu/adc8_f_r.omu", adc8_f_r());
    r = dev.run({ADC8});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Memory located..\nError on open\n");

    // Slot C has no converter: said once at start.
    dev.write_file("/home/omu/adc8.omu", adc8_omu({0x42, 0x44, 0x42}));
    r = dev.run({ADC8, "--debug"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("\nadc8.out\nVersion:1.1.f.3 debug printf mode")) << r.out;
    EXPECT_NE(r.out.find("LUNGH_ARRAY_MEDIA: 1"), std::string::npos) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("Slot C has no converter: its channels are not treated\nError on open\n"))
        << r.out;
}

// ---- The cycle

// The first cycle enables both converters, then each reads both in one transfer; input i lands
// in channel (i div 2) + 4 (i mod 2) of its slot, in either format.
TEST(Adc8Device, KnownInputsLandInTheWiredCells) {
    for (const bool float_format : {false, true}) {
        SCOPED_TRACE(float_format ? "float" : "integer");
        Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
        write_settings(dev, {0x42, 0x44, 0}, float_format);
        Process adc8 = start_adc8(dev);
        ASSERT_TRUE(wait_until([&] { return transfers(dev).size() > 3; }, 10s));
        const auto log = transfers(dev);
        EXPECT_EQ(log[0], ENABLE_A);
        EXPECT_EQ(log[1], ENABLE_B);
        EXPECT_TRUE(read_ok(log[2])) << log[2];
        // Both converters' 16 result bytes come back in the one transfer.
        EXPECT_TRUE(std::regex_match(
            log[2],
            std::regex("w21 70 \\| r21( [0-9A-F]{2}){16} \\| w22 70 \\| r22( [0-9A-F]{2}){16}"
                       " -> ok")))
            << log[2];

        const auto expected = [&](const Bytes& img) {
            for (const auto& [slot, address] : {std::pair{0u, 0x21}, std::pair{1u, 0x22}}) {
                for (std::size_t i = 0; i < 8; ++i) {
                    const float mv = mode3_mv(input_of(address, i));
                    const auto c = cell(img, slot, i / 2 + 4 * (i % 2));
                    if (float_format ? std::fabs(slot_float(c) - mv / 1000.0f) > 1e-6f
                                     : slot_integer(c) != round_half_away(mv))
                        return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(image_shows(dev, expected)) << adc8.output();
        const Bytes img = image(dev);
        // 0x0ABC on input 3 of 0x22: slot B channel 5, 700 counts above the centre.
        const Slot b5 = float_format ? float_slot(mode3_mv(0x0ABC) / 1000.0f) : Slot{0x02, 0xBC};
        EXPECT_TRUE(
            std::equal(b5.begin(), b5.begin() + (float_format ? 4 : 2), cell(img, 1, 5).begin()));
        // Nothing but the slots A and B: the header, slot C and the satellite area stay zero.
        for (std::size_t b = 0; b < IMAGE_SIZE; ++b) {
            if (b >= LOCAL_AREA_OFFSET && b < local_slot_offset(2, 0)) continue;
            ASSERT_EQ(img[b], 0) << b;
        }
        EXPECT_FALSE(dev.file_exists(ERROR_LOG));
    }
}

// A result with a wrong input number is a failed attempt of its slot only: one such result is
// retried at once, without an error; for good, that slot keeps its last values while the other
// follows its inputs.
TEST(Adc8Device, WrongInputNumberHoldsOnlyThatSlot) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0x44, 0});
    Process adc8 = start_adc8(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) { return publishes(img, 1, 0x22); }));

    dev.control("conv log clear");
    ASSERT_EQ(dev.control("conv fault 0x22 wronginput=3 input=5 count=1"), "ok\n");
    ASSERT_TRUE(wait_until([&] { return transfers(dev).size() > 20; }, 10s));
    const auto log = transfers(dev);
    // Result 3 of 0x22, the seventh byte of its read, carries input number 5.
    const auto wrong = std::ranges::find_if(log, [](const std::string& t) {
        return std::regex_search(t, std::regex("r22 (.. ){6}5"));
    });
    ASSERT_LT(wrong + 1, log.end());
    EXPECT_TRUE(read_ok(*(wrong + 1))) << *(wrong + 1);
    EXPECT_EQ(std::ranges::count(log, ENABLE_A), 0);
    EXPECT_FALSE(dev.file_exists(ERROR_LOG));

    ASSERT_EQ(dev.control("conv fault 0x22 wronginput=3 input=5"), "ok\n");
    set_inputs(dev, 0x21, inputs_of(0x21, 40));
    set_inputs(dev, 0x22, inputs_of(0x22, 40));
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return publishes(img, 0, inputs_of(0x21, 40)) && publishes(img, 1, 0x22);
    })) << adc8.output();
    ASSERT_EQ(dev.control("conv clear 0x22"), "ok\n");
    EXPECT_TRUE(
        image_shows(dev, [](const Bytes& img) { return publishes(img, 1, inputs_of(0x22, 40)); }));
}

// Converter 0x21 failing for one cycle: the transfers stop at it, 0x22 is read on its own, and
// slot B never shows anything but its inputs, before and after they change; the cycle's failure
// is in the error log.
TEST(Adc8Device, SlotBFollowsItsInputsWhileSlotAFailsForOneCycle) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0x44, 0});
    Process adc8 = start_adc8(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) { return publishes(img, 1, 0x22); }));

    dev.control("conv log clear");
    set_inputs(dev, 0x22, inputs_of(0x22, 40));
    ASSERT_EQ(dev.control("conv fault 0x21 fail count=5"), "ok\n");
    // The inputs change one by one: each channel shows its old or its new input.
    const auto only_inputs_of_b = [](const Bytes& img) {
        const Inputs before = inputs_of(0x22);
        const Inputs after = inputs_of(0x22, 40);
        for (std::size_t i = 0; i < 8; ++i) {
            const int v = slot_integer(cell(img, 1, i / 2 + 4 * (i % 2)));
            if (v != round_half_away(mode3_mv(before[i])) &&
                v != round_half_away(mode3_mv(after[i])))
                return false;
        }
        return true;
    };
    bool only_inputs = true;
    const bool logged = wait_until(
        [&] {
            only_inputs = only_inputs && only_inputs_of_b(image(dev));
            return dev.file_exists(ERROR_LOG);
        },
        10s);
    ASSERT_TRUE(logged);
    EXPECT_TRUE(only_inputs);
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return publishes(img, 0, 0x21) && publishes(img, 1, inputs_of(0x22, 40));
    })) << adc8.output();
    const auto log = transfers(dev);
    const auto failed = std::ranges::find(log, "w21 -> EREMOTEIO");
    ASSERT_LT(failed + 1, log.end());
    EXPECT_TRUE(std::regex_match(*(failed + 1), std::regex("w22 70 \\| r22( ..){16} -> ok")))
        << *(failed + 1);
}

// Converter 0x21 failing for good: every cycle fails and enables again, slot A keeps its last
// values and slot B keeps following its inputs.
TEST(Adc8Device, SlotBFollowsItsInputsWhileSlotAFailsForGood) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0x44, 0});
    Process adc8 = start_adc8(dev);
    ASSERT_TRUE(image_shows(
        dev, [](const Bytes& img) { return publishes(img, 0, 0x21) && publishes(img, 1, 0x22); }));
    ASSERT_EQ(dev.control("conv fault 0x21 fail"), "ok\n");
    ASSERT_TRUE(wait_until([&] { return dev.file_exists(ERROR_LOG); }, 10s));
    for (const int shift : {40, -60, 80}) {
        set_inputs(dev, 0x21, inputs_of(0x21, shift));
        set_inputs(dev, 0x22, inputs_of(0x22, shift));
        EXPECT_TRUE(image_shows(dev, [&](const Bytes& img) {
            return publishes(img, 1, inputs_of(0x22, shift));
        })) << shift;
        EXPECT_TRUE(publishes(image(dev), 0, 0x21)) << shift;
    }
}

// Five failed reads in a cycle: the error line, then the next cycle enables both converters
// before it reads.
TEST(Adc8Device, FiveFailuresWriteTheErrorLogAndReenable) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0x44, 0});
    Process adc8 = start_adc8(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) { return publishes(img, 1, 0x22); }));
    ASSERT_FALSE(dev.file_exists(ERROR_LOG));

    dev.control("conv log clear");
    ASSERT_EQ(dev.control("conv fault 0x21 fail count=5"), "ok\n");
    ASSERT_TRUE(wait_until([&] { return dev.file_exists(ERROR_LOG); }, 10s));
    EXPECT_TRUE(std::regex_match(dev.read_file(ERROR_LOG),
                                 std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                            "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                            "[A-Za-z0-9+-]+ [0-9]{4}\n")))
        << dev.read_file(ERROR_LOG);
    // Each attempt stops at 0x21 and reads 0x22 on its own.
    std::vector<std::string> log;
    auto first_failure = log.end();
    ASSERT_TRUE(wait_until(
        [&] {
            log = transfers(dev);
            first_failure = std::ranges::find(log, "w21 -> EREMOTEIO");
            return log.end() - first_failure >= 13;
        },
        10s));
    const std::vector<std::string> after(first_failure, first_failure + 13);
    const std::regex read_b("w22 70 \\| r22( ..){16} -> ok");
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(after[2 * k], "w21 -> EREMOTEIO") << k;
        EXPECT_TRUE(std::regex_match(after[2 * k + 1], read_b)) << after[2 * k + 1];
    }
    EXPECT_EQ(after[10], ENABLE_A);
    EXPECT_EQ(after[11], ENABLE_B);
    EXPECT_TRUE(read_ok(after[12])) << after[12];
}

// A slot whose hardware id is 0 is never enabled; the read still reads both converters. Here
// converter 0x22 is never configured, reads 0xFF, and every cycle fails and re-enables 0x21
// alone, while slot A is published.
TEST(Adc8Device, SlotWithIdZeroIsNeverEnabled) {
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario()));
    write_settings(dev, {0x42, 0, 0});
    Process adc8 = start_adc8(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) { return publishes(img, 0, 0x21); }));
    ASSERT_TRUE(wait_until([&] { return transfers(dev).size() > 50; }, 10s));
    const auto log = transfers(dev);
    EXPECT_EQ(log.front(), ENABLE_A);
    EXPECT_GT(std::ranges::count(log, ENABLE_A), 5);
    const std::regex read_both("w21 70 \\| r21( ..){16} \\| w22 70 \\| r22( FF){16} -> ok");
    for (const auto& t : log) {
        EXPECT_FALSE(t.starts_with("w22 02")) << t;
        if (t != ENABLE_A) {
            EXPECT_TRUE(std::regex_match(t, read_both)) << t;
        }
    }
    EXPECT_TRUE(dev.file_exists(ERROR_LOG));
    EXPECT_NE(dev.control("conv state 0x22").find("config=0x0000"), std::string::npos);
}

}  // namespace
}  // namespace omu::harness
