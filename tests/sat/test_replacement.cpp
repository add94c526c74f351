// The restart check and the recall of a swapped module, against a fake satellite and real files
// in a private directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fakes.h"
#include "os/file_lock.h"
#include "os/report.h"
#include "satd/replacement.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using test::FakeClock;
using test::FakeLine;
using test::FakeSatellite;
using test::FakeSerial;
using test::MasterRequest;
using testing::EndsWith;
using testing::HasSubstr;

namespace {

constexpr int SLOT = 4;  // bus address 5
constexpr std::uint16_t OLD_SERIAL = 12345;
constexpr std::uint16_t NEW_SERIAL = 40000;  // above 32767: read unsigned
// Differs from the 4 samples that install() stores, so a recalled count can be told from the old
// one.
constexpr int NEW_SAMPLES = 8;

// The name carries the slot index, not the bus address: TYPE_AI, which is 1, gives "sat_4_1.cfg".
std::string cfg_name(int type) {
    return "sat_" + std::to_string(SLOT) + "_" + std::to_string(type) + ".cfg";
}

// The configuration file of the installed module; sn_line lets a case drop or garble SN.
std::string cfg_text(int type, const std::string& sn_line = "  SN = \"QM-DEV12345\";\n") {
    // CICLE_NUM 4, PR6 0, FILTER_FREQ 50 and the 1, 0, 0 versions differ from what module() puts
    // in its information record, so a value left over from the old module shows up after a recall.
    std::string t =
        "VERSION = \"1.0\";\nSHORT_DESCRIPTION = \"Line 4\";\nDESCRIPTION = \"old\";\n"
        "DETAILS : \n{\n  ID = 4;\n  TYPE = " +
        std::to_string(type) +
        ";\n  CICLE_NUM = 4;\n  PR6 = 0;\n  FILTER_FREQ = 50;\n"
        "  FW = [ 1, 0, 0 ];\n  HW = [ 1, 0, 0 ];\n" +
        sn_line + "};\n";
    if (type == TYPE_OUT) {
        // Channels 0, 3 and 7 have a 1 in both lists. Channel 1 is enabled but was last off, and
        // channel 4 was last on but is disabled, so the power-up states sent for this file show
        // that both conditions are needed.
        t += "EXTRA_DETAILS : \n{\n  DB_FW = [ 1, 0, 0 ];\n  DB_HW = [ 1, 0, 0 ];\n};\n"
             "RELE_CH_ON_OFF = [ 1, 1, 0, 1, 0, 0, 0, 1 ];\n"
             "RELE_LAST_STATUS = [ 1, 0, 0, 1, 1, 0, 0, 1 ];\n";
        return t;
    }
    // The stored calibration is zero throughout, so the non-zero numbers expected after a recall
    // must have come from the module's pages.
    const std::string zeros16 = "[ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ]";
    t += "CALIBRATION : \n{\n";
    for (const char* k : {"OFFSET_MODE_1", "OFFSET_MODE_2", "OFFSET_MODE_3", "CAL_MODE_1",
                          "CAL_MODE_2", "CAL_MODE_3"})
        t += std::string("  ") + k + " = " + zeros16 + ";\n";
    t += "  CAL_REF = [ 0, 0, 0, 0, 0, 0 ];\n  ROTOMEDIA = [ 0, 0, 0, 0 ];\n"
         "  FUNE = [ 0, 0, 0, 0, 0, 0, 0, 0 ];\n};\n"
         "LABELS = [ \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\" ];\n";
    return t;
}

// Page p of command 199: byte i holds 16·p + i.
Payload cal_page(int p) {
    // The ranges do not overlap between the pages in use: page 1 holds 16 to 31 and page 6 holds
    // 96 to 111. A page stored under the wrong key is therefore noticed. Page 9, the highest,
    // starts at 144 and still fits a byte.
    Payload page{};
    for (std::size_t i = 0; i < DATA_SIZE; ++i)
        page[i] = static_cast<std::uint8_t>(static_cast<std::size_t>(16 * p) + i);
    return page;
}

// Comparing the whole list checks the order of the requests and that none was added. The payload
// is left out, so a test that cares about the bytes sent has to look at sat.requests itself.
std::vector<std::tuple<int, int, int>> sent(const FakeSatellite& sat) {
    std::vector<std::tuple<int, int, int>> r;
    for (const auto& q : sat.requests) r.emplace_back(q.cmd, q.cmdv, q.ec);
    return r;
}

// A case calls install() for what the daemon remembers, module() for what now answers on the bus,
// then check(), and compares the requests, the printed text, the files and st. The order matters:
// install() writes the files first and loads st from them, so memory and disk agree before the
// check.
struct RestartFixture : testing::Test, test::FakeBus {
    FakeSatellite sat{serial, SLOT + 1};
    test::TempDir dir;
    SatFiles files{dir.path(), dir.file("sat.omu"), dir.file("sat_f_r.omu")};
    Settings st;
    std::string out;
    // Carried from one check() to the next, which is how an unreadable file gets named once and
    // not at each report. A case that expects the message has to start with it false.
    bool serial_unreadable = false;

    // The slot's old module as the daemon loaded it: its record in sat.omu with a mode of every
    // group, an empty sat_f_r.omu, and its configuration file.
    void install(int type, const std::string& cfg) {
        SatOmuBytes omu{};
        // The record is a view into omu: the setters below fill the buffer that is then written
        // out. The other slots stay zero.
        const SatRecord rec = sat_record(omu, SLOT);
        rec.set_sat_id(SLOT + 1);
        rec.set_sat_type(static_cast<std::uint8_t>(type));
        rec.set_sat_number_of_samples(4);
        const std::uint8_t modes[] = {1, 2, 3, 3, 5, 6, 0, 3};
        for (int c = 0; c < 8; ++c) rec.set_sat_ch_mode(c, modes[c]);
        dir.write("sat.omu", std::vector<std::uint8_t>(omu.begin(), omu.end()));
        dir.write("sat_f_r.omu", std::vector<std::uint8_t>(SAT_F_R_SIZE, 0));
        dir.write(cfg_name(type), cfg);
        load(st);
    }
    void load(Settings& s) const {
        // The assertions are fatal, which is why this returns void; a failure leaves load() but
        // not the test that called it. The calibration lines are computed last because they derive
        // from the settings just read.
        os::TextReport report;
        ASSERT_EQ(read_settings(s, report, false, files.sat_omu), 1);
        ASSERT_EQ(read_settings_fune_rotom(s, report, false, files.sat_f_r), 1);
        calc_m_q_retta_calibrazione(s);
    }
    // The module now at the address, with its information record and pages.
    void module(std::uint16_t sn, int type) {
        Payload info{};
        // Bytes 0 to 2 come back as FW, 3 to 5 as HW, 9 as the number of samples, 10 as PR6 and 11
        // as FILTER_FREQ. The zeros at 6 to 8 are placeholders for the serial and the type set
        // below.
        const std::uint8_t head[] = {2, 3, 4, 5, 6, 7, 0, 0, 0, NEW_SAMPLES, 9, 60};
        std::copy(std::begin(head), std::end(head), info.begin());
        // The serial goes high byte first: 40000 is 0x9C40, so byte 6 is 0x9C and byte 7 is 0x40.
        info[6] = static_cast<std::uint8_t>(sn >> 8);
        info[7] = static_cast<std::uint8_t>(sn & 0xFF);
        info[8] = static_cast<std::uint8_t>(type);
        // Pages are keyed by (cmd, cmdv), and a later call replaces the answers of an earlier one,
        // so loops can reuse the same satellite.
        sat.pages[{10, 0}] = info;
        for (int p = 1; p <= 9; ++p) sat.pages[{199, p}] = cal_page(p);
        // Two-byte numbers, low byte first: 20, 0 is an average length of 20. The rope page below
        // gives 1, 2, 3 and 4 in the same way.
        sat.pages[{197, 0}] = Payload{20, 0, 3, 0};
        sat.pages[{198, 0}] = Payload{1, 0, 2, 0, 3, 0, 4, 0};
        // The first three bytes of page 4 end up as DB_FW and those of page 5 as DB_HW.
        sat.pages[{13, 4}] = Payload{7, 8, 9, 1, 2};
        sat.pages[{13, 5}] = Payload{10, 11, 12};
    }
    // The requests of (cmd, cmdv) go unanswered.
    void silent_to(int cmd, int cmdv) {
        // Command 14 is matched whatever its cmdv; other commands must match both numbers. The
        // values are captured by copy because the handler outlives this call. It stays in place
        // until the next silent_to() replaces it.
        sat.silent = [=](std::size_t, const MasterRequest& r) {
            return r.cmd == cmd && (cmd == 14 || r.cmdv == cmdv);
        };
    }
    int check() {
        // Replaces the text of the previous check, so out holds one call's messages and can be
        // compared exactly.
        testing::internal::CaptureStdout();
        const int r = check_sat_restarted(bus, st, SLOT, 1, 1, serial_unreadable, files);
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::map<std::string, std::string> files_now() const {
        // The snapshot maps each name to its contents, so comparing two of them also catches a
        // file that was created, removed or left behind.
        std::map<std::string, std::string> m;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            m[e.path().filename()] = dir.read(e.path().filename());
        return m;
    }
};

// Read the information record, tune, clear the first-start flag.
const std::vector<std::tuple<int, int, int>> RETUNED = {{10, 0, 1}, {14, 0, 1}, {16, 0, 2}};

}  // namespace

TEST(Identity, SerialUnsignedAndType) {
    Payload info{};
    // 0x9C40 is 40000 unsigned and -25536 as a signed 16-bit number. The second call passes -25536
    // and must not match, which a signed reading of the two bytes would do.
    info[6] = 0x9C;
    info[7] = 0x40;
    info[8] = 2;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stesso_seriale(info, 40000));
    EXPECT_FALSE(stesso_seriale(info, 40000 - 65536));
    EXPECT_TRUE(stesso_tipo(info, 2));
    EXPECT_FALSE(stesso_tipo(info, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sn_new_sat:40000 sn_old:40000\nsn_new_sat:40000 sn_old:-25536\n"
              "new_sat_type:2 old_sat_type:2\nnew_sat_type:2 old_sat_type:1\n");
}

// The same module back after a power cycle is re-tuned and its flag cleared, whatever its type
// byte says; nothing is written.
TEST_F(RestartFixture, SameSerialIsOnlyRetuned) {
    for (const int type_byte : {TYPE_AI, TYPE_OUT, 0}) {
        SCOPED_TRACE(type_byte);
        sat.requests.clear();
        install(TYPE_AI, cfg_text(TYPE_AI));
        module(OLD_SERIAL, type_byte);
        // Taken after install(), which itself rewrites the files in each round.
        const auto before = files_now();
        EXPECT_EQ(check(), 0);
        EXPECT_EQ(out,
                  "recupero il seriale dal satellite\nrecupero il seriale dal file config\n"
                  "sn_new_sat:12345 sn_old:12345\nstesso seriale\n");
        EXPECT_EQ(sent(sat), RETUNED);
        EXPECT_EQ(files_now(), before);
    }
}

// A swapped module of the same type: its identity and calibration go into the three files,
// and the daemon's variables end as a fresh start from those files would load them.
TEST_F(RestartFixture, SameTypeIsAdopted) {
    for (const int type : {TYPE_AI, TYPE_PT100}) {
        SCOPED_TRACE(type);
        sat.requests.clear();
        install(type, cfg_text(type));
        // A copy from before the check, used below to show that the recall really changed
        // something.
        const Settings old = st;
        module(NEW_SERIAL, type);
        EXPECT_EQ(check(), 0);
        // The offset pages 1, 3 and 5 come before the calibration pages 2, 4 and 6, then the
        // reference page 9, the rolling average (197) and the rope (198). Tuning and flag clearing
        // follow once the recall has succeeded.
        EXPECT_EQ(sent(sat), (std::vector<std::tuple<int, int, int>>{
                                 {10, 0, 1},
                                 {199, 1, 1},
                                 {199, 3, 3},
                                 {199, 5, 5},
                                 {199, 2, 2},
                                 {199, 4, 4},
                                 {199, 6, 6},
                                 {199, 9, 9},
                                 {197, 0, 10},
                                 {198, 0, 11},
                                 {14, 0, 1},
                                 {16, 0, 2},
                             }));
        EXPECT_THAT(out, testing::StartsWith("recupero il seriale dal satellite\n"
                                             "recupero il seriale dal file config\n"
                                             "sn_new_sat:40000 sn_old:12345\nseriale diverso\n"));
        EXPECT_THAT(out, HasSubstr("stesso tipo, recupero le info e calibrazioni\n"
                                   "recuperati valori cal\n"));
        EXPECT_THAT(out, EndsWith("tuning\ntolgo il flag\n"));

        // The numbers can be traced to module(): page 1 gives 16 to 31, page 6 gives 96 to 111,
        // and the first six bytes of page 9 give CAL_REF. SHORT_DESCRIPTION does not come from the
        // module and must survive.
        const std::string cfg = dir.read(cfg_name(type));
        for (const char* text :
             {"SN = \"QM-DEV40000\";", "CICLE_NUM = 8;", "PR6 = 9;", "FILTER_FREQ = 60;",
              "FW = [ 2, 3, 4 ];", "HW = [ 5, 6, 7 ];",
              "OFFSET_MODE_1 = [ 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 ];",
              // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line on two
              "CAL_MODE_3 = [ 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, "
              "110, 111 ];",
              "CAL_REF = [ 144, 145, 146, 147, 148, 149 ];", "ROTOMEDIA = [ 20, 0, 3, 0 ];",
              "FUNE = [ 1, 0, 2, 0, 3, 0, 4, 0 ];", "SHORT_DESCRIPTION = \"Line 4\";"})
            EXPECT_THAT(cfg, HasSubstr(text));

        // Loaded from the rewritten files, as a restarted daemon would do. Equality with st shows
        // that memory and disk did not drift apart.
        Settings fresh;
        load(fresh);
        EXPECT_EQ(fresh.sat_num_cicli[SLOT], NEW_SAMPLES);
        EXPECT_EQ(st.sat_num_cicli, fresh.sat_num_cicli);
        EXPECT_EQ(st.channels_sl_offset, fresh.channels_sl_offset);
        // Without this, the comparison above would also pass if neither side had changed.
        EXPECT_NE(st.channels_sl_offset, old.channels_sl_offset);
        EXPECT_EQ(st.adc_nlv_rif_vg, fresh.adc_nlv_rif_vg);
        EXPECT_EQ(st.adc_nlv_vg, fresh.adc_nlv_vg);
        EXPECT_EQ(st.adc_nlv_rif_cc, fresh.adc_nlv_rif_cc);
        EXPECT_EQ(st.adc_nlv_cc, fresh.adc_nlv_cc);
        EXPECT_EQ(st.adc_nlv_rif_vp, fresh.adc_nlv_rif_vp);
        EXPECT_EQ(st.adc_nlv_vp, fresh.adc_nlv_vp);
        EXPECT_EQ(fresh.LENGTH_HALF_ROPE_3[SLOT], 4);
        EXPECT_EQ(fresh.LUNGH_ARRAY_MEDIA[SLOT], 20);
        EXPECT_EQ(st.LENGTH_HALF_ROPE_0, fresh.LENGTH_HALF_ROPE_0);
        EXPECT_EQ(st.LENGTH_HALF_ROPE_3, fresh.LENGTH_HALF_ROPE_3);
        EXPECT_EQ(st.LUNGH_ARRAY_MEDIA, fresh.LUNGH_ARRAY_MEDIA);
        EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA, fresh.GAP_SALTA_ROTOMEDIA);
        // The PT100 lines follow the recalled calibration.
        EXPECT_EQ(st.m_rc_pt100, fresh.m_rc_pt100);
        EXPECT_EQ(st.q_rc_pt100, fresh.q_rc_pt100);
        // An AI slot is held only to equality with a fresh load; for a PT100 slot the recalled
        // calibration must also have moved the lines.
        if (type == TYPE_PT100) {
            EXPECT_NE(st.m_rc_pt100, old.m_rc_pt100);
        }
    }
}

// A relay module has no calibration to fetch. The recall reads the pages 4 and 5 of command 13 for
// DB_FW and DB_HW, sends the power-up states with command 213, and leaves sat_f_r.omu alone.
TEST_F(RestartFixture, RelayModuleIsAdopted) {
    install(TYPE_OUT, cfg_text(TYPE_OUT));
    const std::string f_r = dir.read("sat_f_r.omu");
    module(NEW_SERIAL, TYPE_OUT);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(sent(sat),
              (std::vector<std::tuple<int, int, int>>{
                  {10, 0, 1}, {13, 4, 10}, {13, 5, 10}, {213, 3, 1}, {14, 0, 1}, {16, 0, 2}}));
    // Power-up states: channels enabled and resuming their last state (0, 3, 7) get 2.
    std::vector<std::uint8_t> page3(DATA_SIZE, 0);
    // Two bytes a channel with the state in the first: channel 0 is byte 0, channel 3 byte 6,
    // channel 7 byte 14. Channels 1 and 4 meet one condition each and stay 0.
    page3[0] = page3[6] = page3[14] = 2;
    // Index 3 is the 213 request in the list above.
    EXPECT_EQ(sat.requests[3].data, page3);
    EXPECT_THAT(out, EndsWith("stesso tipo, recupero le info e calibrazioni\n"
                              "sat_num_cicli[4] = 8\ntuning\ntolgo il flag\n"));
    const std::string cfg = dir.read(cfg_name(TYPE_OUT));
    for (const char* text : {"SN = \"QM-DEV40000\";", "DB_FW = [ 7, 8, 9 ];",
                             "DB_HW = [ 10, 11, 12 ];", "RELE_LAST_STATUS = [ 1, 0, 0, 1, 1, 0"})
        EXPECT_THAT(cfg, HasSubstr(text));
    const auto omu = dir.read_bytes("sat.omu");
    EXPECT_EQ(omu[SLOT * SAT_RECORD_SIZE + SAT_NUMBER_OF_SAMPLES], NEW_SAMPLES);
    EXPECT_EQ(dir.read("sat_f_r.omu"), f_r);
}

TEST_F(RestartFixture, OtherTypeIsFlaggedAndNeverAdopted) {
    install(TYPE_AI, cfg_text(TYPE_AI));
    module(NEW_SERIAL, TYPE_PT100);
    const auto before = files_now();
    // The second round shows that the refusal is not remembered as an acceptance: the module is
    // asked for its record again and refused again, with nothing else sent.
    for (int report = 0; report < 2; ++report) {
        sat.requests.clear();
        EXPECT_EQ(check(), -3);
        EXPECT_THAT(out, EndsWith("seriale diverso\nnew_sat_type:2 old_sat_type:1\n"));
        EXPECT_EQ(sent(sat), (std::vector<std::tuple<int, int, int>>{{10, 0, 1}}));
    }
    EXPECT_EQ(files_now(), before);
}

// Without the stored serial the module cannot be told apart from a swapped one: nothing is
// recalled, tuned or written.
TEST_F(RestartFixture, UnreadableStoredSerialChangesNothing) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no SN", cfg_text(TYPE_AI, "")},
        {"garbage SN", cfg_text(TYPE_AI, "  SN = \"QM-DEVabcde\";\n")},
        {"SN a number", cfg_text(TYPE_AI, "  SN = 12345;\n")},
        {"not a configuration file", "DETAILS : { SN = "},
        {"no file", ""},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        sat.requests.clear();
        // Starts each case as if the last read had succeeded, so that the first check prints the
        // file's name.
        serial_unreadable = false;
        install(TYPE_AI, text);
        // install() has just written an empty file, so it is removed here to make the case of a
        // missing one.
        if (text.empty()) std::filesystem::remove(dir.file(cfg_name(TYPE_AI)));
        module(NEW_SERIAL, TYPE_AI);
        const auto before = files_now();
        const std::string asked =
            "recupero il seriale dal satellite\nrecupero il seriale dal file config\n";
        EXPECT_EQ(check(), -1);
        EXPECT_EQ(out, asked + "stored serial not readable: " + dir.file(cfg_name(TYPE_AI)) + "\n");
        EXPECT_EQ(sent(sat), (std::vector<std::tuple<int, int, int>>{{10, 0, 1}}));
        EXPECT_EQ(files_now(), before);
        // The check comes again at every first-start report; the file is named once.
        EXPECT_EQ(check(), -1);
        EXPECT_EQ(out, asked);
    }
    // Once read, a later failure is told again.
    install(TYPE_AI, cfg_text(TYPE_AI));
    module(OLD_SERIAL, TYPE_AI);
    EXPECT_EQ(check(), 0);
    install(TYPE_AI, "");
    EXPECT_EQ(check(), -1);
    EXPECT_THAT(out, HasSubstr("stored serial not readable: "));
}

// The configuration file, which holds the serial, is written last: a recall cut short at any
// file leaves the old serial, and the next first-start report recalls again. The daemon's
// settings follow exactly the files that were written.
TEST_F(RestartFixture, RecallCutShortIsDoneAgainAtTheNextReport) {
    struct Case {
        const char* what;
        const char* message;
        bool omu_written;
        bool f_r_written;
    };
    // The rows follow the order of writing: sat.omu, sat_f_r.omu, configuration file. Blocking one
    // leaves the files before it written and those after it untouched.
    const Case cases[] = {
        {"sat.omu", "update_file_sat_omu false\n", false, false},
        {"sat_f_r.omu", "update_file_sat_f_r false\n", true, false},
        {"configuration file", "update_sat_config_file false\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cfg = cfg_text(TYPE_AI);
        install(TYPE_AI, cfg);
        module(NEW_SERIAL, TYPE_AI);
        const Settings old = st;
        const auto before = files_now();
        {
            // Another writer holds the file's lock for longer than the recall waits.
            const std::string path = std::string(c.what) == "configuration file"
                                         ? dir.file(cfg_name(TYPE_AI))
                                         : dir.file(c.what);
            // The lock goes when held leaves this block, so the second check further down can
            // write.
            const os::Fd held = os::lock_settings_file(path, clock);
            ASSERT_TRUE(held);
            EXPECT_EQ(check(), -1);
        }
        EXPECT_THAT(out, EndsWith(std::string(c.message) + "errore recall_param_e_calibration\n"));
        EXPECT_THAT(dir.read(cfg_name(TYPE_AI)), HasSubstr("QM-DEV12345"));
        // A file counts as written when it differs from the snapshot taken before the check.
        EXPECT_EQ(dir.read("sat.omu") != before.at("sat.omu"), c.omu_written);
        EXPECT_EQ(dir.read("sat_f_r.omu") != before.at("sat_f_r.omu"), c.f_r_written);
        // The number of samples and the offsets come from sat.omu and the average length from
        // sat_f_r.omu, so each is new in memory exactly when its file was written.
        EXPECT_EQ(st.sat_num_cicli[SLOT] == NEW_SAMPLES, c.omu_written);
        EXPECT_EQ(st.channels_sl_offset != old.channels_sl_offset, c.omu_written);
        EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[SLOT] == 20, c.f_r_written);

        // The next report finds the old serial and finishes the recall.
        sat.requests.clear();
        EXPECT_EQ(check(), 0);
        EXPECT_THAT(out, HasSubstr("seriale diverso\n"));
        EXPECT_THAT(dir.read(cfg_name(TYPE_AI)), HasSubstr("QM-DEV40000"));
        Settings fresh;
        load(fresh);
        EXPECT_EQ(fresh.sat_num_cicli[SLOT], NEW_SAMPLES);
        EXPECT_EQ(st.sat_num_cicli, fresh.sat_num_cicli);
        EXPECT_EQ(st.channels_sl_offset, fresh.channels_sl_offset);
        EXPECT_EQ(st.LUNGH_ARRAY_MEDIA, fresh.LUNGH_ARRAY_MEDIA);
    }
}

// A settings file that cannot be rewritten fails the recall with its message and is left as it
// was; the configuration file keeps the old serial.
TEST_F(RestartFixture, FailedSettingsFileUpdateIsReported) {
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case c : {Case{"sat.omu", "update_file_sat_omu false\n"},
                         Case{"sat_f_r.omu", "update_file_sat_f_r false\n"}}) {
        SCOPED_TRACE(c.file);
        install(TYPE_AI, cfg_text(TYPE_AI));
        module(NEW_SERIAL, TYPE_AI);
        // Damaged after install() has loaded it: st is sound, and only rewriting the five-byte
        // file can fail.
        dir.write(c.file, std::string("short"));
        Payload info = sat.pages[{10, 0}];
        testing::internal::CaptureStdout();
        // Called directly, with the record that the check would have read. Its -2 shows outside as
        // the check's -1 with the recall message.
        EXPECT_EQ(recall_param_e_calibration(bus, st, SLOT, info, 1, 1, files), -2);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.message));
        EXPECT_THAT(dir.read(cfg_name(TYPE_AI)), HasSubstr("QM-DEV12345"));
        EXPECT_EQ(dir.read(c.file), "short");
    }
}

// Every request of the check that goes unanswered ends it with -1 and its message; only the
// final flag clearing of an adoption may fail.
TEST_F(RestartFixture, EachFailedRequestFails) {
    struct Case {
        const char* what;
        int type;
        std::uint16_t serial;
        int cmd;
        int cmdv;
        int result;
        const char* ending;
        // False for the two adoption cases that fail after the recall, when the new module's data
        // is already in the files.
        bool files_kept;
    };
    const char* recall_failed = "errore recall_param_e_calibration\n";
    const std::vector<Case> cases = {
        {"information record", TYPE_AI, NEW_SERIAL, 10, 0, -1,
         "recupero il seriale dal satellite\n", true},
        {"same module, tuning", TYPE_AI, OLD_SERIAL, 14, 0, -1,
         "stesso seriale\nsat:5 errore:-1\nbuco comunicazione\nsetting cycling delay FALLITA\n"
         "errore tuning\n",
         true},
        {"same module, flag", TYPE_AI, OLD_SERIAL, 16, 0, -1,
         "stesso seriale\nsat:5 errore:-1\nerrore no tolto flag\n", true},
        {"offset page 1", TYPE_AI, NEW_SERIAL, 199, 1, -1, recall_failed, true},
        {"offset page 3", TYPE_AI, NEW_SERIAL, 199, 3, -1, recall_failed, true},
        {"offset page 5", TYPE_PT100, NEW_SERIAL, 199, 5, -1, recall_failed, true},
        {"calibration page 2", TYPE_AI, NEW_SERIAL, 199, 2, -1, recall_failed, true},
        {"calibration page 4", TYPE_AI, NEW_SERIAL, 199, 4, -1, recall_failed, true},
        {"calibration page 6", TYPE_PT100, NEW_SERIAL, 199, 6, -1, recall_failed, true},
        {"reference page", TYPE_AI, NEW_SERIAL, 199, 9, -1, recall_failed, true},
        {"rolling average", TYPE_AI, NEW_SERIAL, 197, 0, -1, recall_failed, true},
        {"rope", TYPE_PT100, NEW_SERIAL, 198, 0, -1, recall_failed, true},
        {"relay page 4", TYPE_OUT, NEW_SERIAL, 13, 4, -1, recall_failed, true},
        {"relay page 5", TYPE_OUT, NEW_SERIAL, 13, 5, -1, recall_failed, true},
        {"power-up states", TYPE_OUT, NEW_SERIAL, 213, 3, -1, recall_failed, true},
        {"adopted, tuning", TYPE_AI, NEW_SERIAL, 14, 0, -1, "errore tuning\n", false},
        {"adopted, flag", TYPE_AI, NEW_SERIAL, 16, 0, 0, "tolgo il flag\nsat:5 errore:-1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sat.requests.clear();
        install(c.type, cfg_text(c.type));
        module(c.serial, c.type);
        // Set after module(), so the module has its pages and just this one request stays without
        // an answer.
        silent_to(c.cmd, c.cmdv);
        const auto before = files_now();
        EXPECT_EQ(check(), c.result);
        EXPECT_THAT(out, EndsWith(c.ending));
        if (c.files_kept) {
            EXPECT_EQ(files_now(), before);
        } else {
            EXPECT_NE(files_now(), before);
        }
        // Nothing is sent after the failed request, but for the ignored flag clearing.
        ASSERT_FALSE(sat.requests.empty());
        EXPECT_EQ(std::get<0>(sent(sat).back()), c.cmd);
    }
}
