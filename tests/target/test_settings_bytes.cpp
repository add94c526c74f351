// The satellite settings files byte for byte: 16-bit numbers high byte first, signed where the
// format says so, satellite pages (low byte first) turned around on the way in.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "os/report.h"
#include "sat/settings.h"
#include "temp_dir.h"

using namespace omu::sat;

namespace {

// at() throws on a position past the end, so a wrong offset fails the test instead of writing
// outside the file.
void put(std::vector<std::uint8_t>& file, std::size_t pos, std::uint8_t h, std::uint8_t l) {
    file.at(pos) = h;
    file.at(pos + 1) = l;
}

}  // namespace

TEST(SettingsBytes, SatOmuAndSatUserRecordsDecode) {
    omu::test::TempDir dir;
    std::vector<std::uint8_t> file(SAT_OMU_SIZE, 0);
    const std::size_t r = 2 * SAT_RECORD_SIZE;  // slot 2, bus address 3
    file[r + 0] = 3;
    file[r + 1] = 10;
    file[r + 2] = 1;
    file[r + 5] = 1;
    // A channel's mode byte picks the group its numbers are taken from. Each group holds eight
    // 16-bit offsets, 16 bytes, hence the group starts 17, 33 and 49 below.
    file[r + 9] = 1;                    // channel 0: group 1
    file[r + 10] = 6;                   // channel 1: group 2
    file[r + 11] = 3;                   // channel 2: group 3
    file[r + 12] = 0;                   // channel 3: no group
    put(file, r + 17, 0xFF, 0x10);      // group 1, channel 0
    put(file, r + 33 + 2, 0x12, 0x34);  // group 2, channel 1
    put(file, r + 49 + 4, 0xFF, 0xFE);  // group 3, channel 2
    // Channel 3 has mode 0, so this filler must not be picked up: its offset is expected to be 0.
    put(file, r + 17 + 6, 0x55, 0x55);  // group 1, channel 3: not its mode's group
    // From here each channel takes 4 bytes, the reference and then the value, so a group takes 32:
    // group 3 starts at 65 + 2 * 32 = 129 and its channel 2 lies 8 bytes further.
    put(file, r + 65, 0x7F, 0xFF);      // group 1, channel 0: reference, value
    put(file, r + 67, 0x80, 0x00);
    put(file, r + 129 + 8, 0xFF, 0xFF);  // group 3, channel 2
    put(file, r + 131 + 8, 0x01, 0x02);
    dir.write("sat.omu", file);
    dir.write("sat_user.omu", file);

    Settings st;
    omu::os::TextReport report;
    ASSERT_EQ(read_settings(st, report, false, dir.file("sat.omu")), 1);
    ASSERT_EQ(read_sat_user(st, report, false, dir.file("sat_user.omu")), 1);
    EXPECT_EQ(st.modules_slaves[2], 3);
    EXPECT_EQ(st.sat_num_cicli[2], 10);
    EXPECT_EQ(st.sat_type[2], 1);
    EXPECT_EQ(st.sat_float_array[2], 1);
    // Both files hold the same bytes, so both readers must give the same offsets; 0xFF10 read as
    // signed is 65296 - 65536 = -240.
    for (const auto* offsets : {&st.channels_sl_offset, &st.channels_sl_offset_user}) {
        EXPECT_EQ((*offsets)[2][0], -240);
        EXPECT_EQ((*offsets)[2][1], 0x1234);
        EXPECT_EQ((*offsets)[2][2], -2);
        EXPECT_EQ((*offsets)[2][3], 0);
    }
    // The two ends of the signed 16-bit range, 0x7FFF and 0x8000.
    EXPECT_EQ(st.adc_nlv_rif_vg[2][0], 32767);
    EXPECT_EQ(st.adc_nlv_vg[2][0], -32768);
    EXPECT_EQ(st.adc_nlv_rif_vp[2][2], -1);
    EXPECT_EQ(st.adc_nlv_vp[2][2], 0x0102);
}

TEST(SettingsBytes, WritersTurnSatellitePagesAround) {
    omu::test::TempDir dir;
    std::vector<std::uint8_t> file(SAT_OMU_SIZE, 0);
    const std::size_t r = 4 * SAT_RECORD_SIZE;
    // Distinct non-zero marks in bytes that the update must leave alone; a lost or shifted one
    // shows in the comparison of the whole file.
    for (const std::size_t keep : std::vector<std::size_t>{0, 2, 3, 4, 5, 9, 16})
        file[r + keep] = static_cast<std::uint8_t>(keep + 1);
    dir.write("sat.omu", file);

    CalibrationPages pages;
    pages.offset[0][0] = 0x10;  // group 1, channel 0: -240
    pages.offset[0][1] = 0xFF;
    pages.calibration[1][6] = 0x34;  // group 2, channel 3: 0x1234
    pages.calibration[1][7] = 0x12;
    pages.reference[2] = 0xCD;  // group 2 reference: 0xABCD
    pages.reference[3] = 0xAB;
    Settings st;
    omu::os::TextReport report;
    // The writers return 0 on success, while the readers return 1. The 20 ends up in byte 1 of the
    // record.
    ASSERT_EQ(update_file_sat_omu(st, 4, 1, 20, pages, report, dir.file("sat.omu")), 0);

    std::vector<std::uint8_t> expected = file;
    expected[r + 1] = 20;
    put(expected, r + 17, 0xFF, 0x10);
    // The page has one reference per group, but the file repeats it for each channel: AB CD stands
    // at 97, 101 and so on up to 125. Channel 3's calibration follows its reference, at 97 + 12 +
    // 2 = 111.
    for (std::size_t c = 0; c < 8; ++c) put(expected, r + 97 + 4 * c, 0xAB, 0xCD);
    put(expected, r + 97 + 12 + 2, 0x12, 0x34);
    EXPECT_EQ(dir.read_bytes("sat.omu"), expected);

    dir.write("sat_f_r.omu", std::vector<std::uint8_t>(SAT_F_R_SIZE, 0));
    // Low byte first, as a satellite sends them: 34 12 is 0x1234 and must reach the file as 12 34.
    // The four rope numbers fill bytes 0 to 7 of the record, the two rotomedia numbers bytes 8 to
    // 11.
    const Payload rope{0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80};
    const Payload rotomedia{0x10, 0x00, 0x02, 0x00};
    ASSERT_EQ(update_file_sat_f_r(st, 15, rope, rotomedia, report, dir.file("sat_f_r.omu")), 0);
    std::vector<std::uint8_t> fr(SAT_F_R_SIZE, 0);
    const std::vector<std::uint8_t> rec15 = {0x00, 0x01, 0xFF, 0xFF, 0x12, 0x34,
                                             0x80, 0x00, 0x00, 0x10, 0x00, 0x02};
    std::ranges::copy(rec15, fr.begin() + 15 * SAT_F_R_RECORD_SIZE);
    EXPECT_EQ(dir.read_bytes("sat_f_r.omu"), fr);

    Settings back;
    ASSERT_EQ(read_settings_fune_rotom(back, report, false, dir.file("sat_f_r.omu")), 1);
    // These numbers are unsigned, unlike the offsets: 0xFFFF reads back as 65535 and 0x8000 as
    // 32768, not as -1 and -32768.
    EXPECT_EQ(back.LENGTH_HALF_ROPE_0[15], 1);
    EXPECT_EQ(back.LENGTH_HALF_ROPE_1[15], 65535);
    EXPECT_EQ(back.LENGTH_HALF_ROPE_3[15], 32768);
    EXPECT_EQ(back.GAP_SALTA_ROTOMEDIA[15], 2);
}
