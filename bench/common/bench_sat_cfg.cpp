// Satellite configuration files: reading one, rewriting one (read, change, write back), and the
// sixteen reads of the panel's register export. The rewrites run once in a tmpfs directory,
// where the writer's fsync costs nothing, and once on the disk, where it does: the difference is
// the price of the fsync.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "sat/cfg.h"

using namespace omu;
using namespace omu::sat;

namespace {

// Subscripted by satellite type, which the benchmarks keep between 1 and 3; position 0 is there so
// that a type can be used as the subscript unchanged.
const char* const GOLDEN[] = {"", "sat_0_1.cfg", "sat_5_2.cfg", "sat_15_3.cfg"};
// The satellite index each golden file was written for, which must agree with the file's name and
// its ID entry: type 2 gives 5, so sat_5_2.cfg is read back as satellite 5.
const int GOLDEN_INDEX[] = {0, 0, 5, 15};

// A file that cannot be opened gives an empty string, not an error. BM_Export16 then stops with
// std::out_of_range, because its search for the ID entry finds nothing to replace.
std::string golden(int type) {
    std::ifstream in(std::string(OMU_CFG_DATA) + "/" + GOLDEN[type], std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns a temporary directory from construction to destruction. Copying is deleted because two
// owners would both remove the same tree.
class Dir {
  public:
    // mkdtemp overwrites the six X characters in place with a unique suffix, so the template has
    // to live in a writable string and path_ ends up holding the real name.
    explicit Dir(const std::string& base) : path_(base + "/omu-bench-XXXXXX") {
        if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp " + base);
    }
    ~Dir() {
        // With the error code overload a failed removal is ignored instead of being thrown out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    const std::string& path() const { return path_; }
    void put(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the text has been handed
        // to the file system before put returns and the first read can follow at once.
        std::ofstream(path_ + "/" + name, std::ios::binary) << text;
    }

  private:
    std::string path_;
};

const char* base_of(std::int64_t on_disk) {
    return on_disk != 0 ? "/var/tmp" : "/dev/shm";
}

// The panel's relay cells as its page holds them.
struct RelayPage {
    std::unique_ptr<cfg::Relay> relay = std::make_unique<cfg::Relay>();
    LabelCells labels{};

    int read(int index, const std::string& dir) {
        return read_sat_conf_file_rele(index, 3, *relay, labels, dir);
    }
    int update(int index, const std::string& dir) const {
        return update_sat_config_file_1(std::to_string(index), "3", "Sat OUT", "OUT Type", *relay,
                                        labels, dir);
    }
};

}  // namespace

// The panel showing an installed satellite: its details, and for OUT its relay settings.
static void BM_PanelRead(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int index = GOLDEN_INDEX[type];
    const Dir dir("/var/tmp");
    dir.put(GOLDEN[type], golden(type));
    std::array<char, SHORT_DESCR_SIZE> short_descr{};
    std::array<char, DESCR_SIZE> descr{};
    DetailsCells details{};
    LabelCells labels{};
    RelayPage page;
    const std::string s_id = std::to_string(index);
    for (auto _ : state) {
        // The file name is rebuilt from index and type by the reader, so the directory must hold
        // the golden file under its own name.
        int r = read_sat_config_file(s_id, static_cast<std::uint8_t>(type), short_descr, descr,
                                     details, labels, dir.path());
        // The results are ORed, so a failure of either read leaves r nonzero.
        if (type == 3) r |= page.read(index, dir.path());
        if (r != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PanelRead)->ArgName("type")->DenseRange(1, 3);

// The panel saving a satellite's page: read, set descriptions, labels (and relay settings),
// write back atomically.
static void BM_PanelUpdate(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int index = GOLDEN_INDEX[type];
    const Dir dir(base_of(state.range(1)));
    dir.put(GOLDEN[type], golden(type));
    RelayPage page;
    // Loaded once, outside the timing, so that the passes write back the file's own labels and
    // settings. Types 1 and 2 need only the labels.
    const int loaded = type == 3 ? page.read(index, dir.path())
                                 : read_sat_conf_file_label(index, static_cast<std::uint8_t>(type),
                                                            page.labels, dir.path());
    // An error set before the loop makes it run no iterations, so nothing is timed on a page that
    // was not loaded.
    if (loaded != 0) state.SkipWithError("fixture");
    const std::string s_id = std::to_string(index);
    const std::string s_type = std::to_string(type);
    for (auto _ : state) {
        const int r = type == 3 ? page.update(index, dir.path())
                                : update_sat_config_file_0(s_id, s_type, "Sat", "Notes",
                                                           page.labels, dir.path());
        if (r != 0) state.SkipWithError("update failed");
    }
}
// Six runs: each of the three types in /dev/shm (disk 0) and in /var/tmp (disk 1).
BENCHMARK(BM_PanelUpdate)
    ->ArgNames({"type", "disk"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The daemon adopting a replaced module: identity and calibration rewritten.
static void BM_DaemonUpdate(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int index = GOLDEN_INDEX[type];
    const Dir dir(base_of(state.range(1)));
    dir.put(GOLDEN[type], golden(type));
    // The type is also carried inside the payload, at position 8, and has to match the type
    // argument of the update.
    Payload info{1, 2, 3, 4, 5, 6, 0x12, 0x34, static_cast<std::uint8_t>(type), 16, 0, 50};
    const std::array<Payload, TABLE_MODES> pages{};
    const Payload page{};
    for (auto _ : state) {
        // Changes the identity before every update, so that no pass submits the same info as the
        // one before it.
        ++info[7];
        if (update_sat_config_file(index, type, info, pages, pages, page, page, page, page, page,
                                   dir.path()) != 0)
            state.SkipWithError("update failed");
    }
}
BENCHMARK(BM_DaemonUpdate)
    ->ArgNames({"type", "disk"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The register export: sixteen installed satellites (types 1, 2, 3 in turn), the labels of the
// analog ones and the relay settings of the relay ones.
static void BM_Export16(benchmark::State& state) {
    const Dir dir("/var/tmp");
    for (int s = 0; s < 16; ++s) {
        // Satellites 0, 1, 2, 3 get types 1, 2, 3, 1, which makes six of type 1 and five each of
        // types 2 and 3. The timed loop must use the same formula to find the files.
        const int type = s % 3 + 1;
        std::string text = golden(type);
        const std::string from = "ID = " + std::to_string(GOLDEN_INDEX[type]) + ";";
        // Makes the content agree with the new file name: satellite 7 is of type 2, so "ID = 5;"
        // becomes "ID = 7;" in sat_7_2.cfg.
        text.replace(text.find(from), from.size(), "ID = " + std::to_string(s) + ";");
        dir.put("sat_" + std::to_string(s) + "_" + std::to_string(type) + ".cfg", text);
    }
    LabelCells labels{};
    RelayPage page;
    for (auto _ : state) {
        int r = 0;
        for (int s = 0; s < 16; ++s) {
            const int type = s % 3 + 1;
            r |= type == 3 ? page.read(s, dir.path())
                           : read_sat_conf_file_label(s, static_cast<std::uint8_t>(type), labels,
                                                      dir.path());
        }
        if (r != 0) state.SkipWithError("read failed");
    }
}
// One iteration is the whole export, so the time reported is for sixteen satellites, not for one
// file.
BENCHMARK(BM_Export16)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
