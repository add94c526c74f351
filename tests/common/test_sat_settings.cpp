/*
 * Exercises the reading and rewriting of the satellite settings files: sat.omu and sat_user.omu
 * with sixteen 161-byte records, and sat_f_r.omu with sixteen 12-byte records followed by 29 more
 * bytes. The tests go from the record views over raw bytes, through the readers that fill
 * Settings, to the update functions, which change file and Settings together, and the panel
 * writers, which put decoded page cells into the file. Order matters in Settings: the modes loaded
 * by read_settings decide which offsets read_sat_user picks, and the PT100 line is computed from
 * values already loaded. Files hold 16-bit values high byte first while pages carry them low byte
 * first, so expected bytes appear swapped.
 */
#include "sat/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "in_child.h"
#include "os/report.h"
#include "satpanel/tokens.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using testing::HasSubstr;
using testing::Not;

namespace {

// A file that cannot be opened gives an empty vector, because the stream iterator is at its end at
// once. No error is raised here, so a wrong name shows up later as a size or byte mismatch.
std::vector<std::uint8_t> golden(const std::string& name) {
    std::ifstream in(std::string(OMU_SETTINGS_DATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A device directory holding copies of golden files under their device names.
struct Files {
    test::TempDir dir;
    // The golden file is copied, so a test may let a writer change the result. The returned path
    // is the one to hand to the reader or writer under test.
    std::string put(const std::string& device_name, const std::string& golden_name) {
        dir.write(device_name, golden(golden_name));
        return dir.file(device_name);
    }
};

// Bytes not listed stay zero. The list must fit in a Payload, since std::copy does not check the
// room left.
Payload page(std::initializer_list<std::uint8_t> bytes) {
    Payload p{};
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
}

}  // namespace

// One record written out byte by byte: every named field at its place, 16-bit values high byte
// first and signed.
TEST(SatRecordView, LiteralRecord) {
    std::array<std::uint8_t, SAT_RECORD_SIZE> r{};
    // Bytes 0 to 5 are the single-byte fields in the order checked below, and the eight channel
    // modes follow from byte 9, one byte each. Bytes 6 to 8 are not covered by these checks.
    const std::uint8_t head[] = {4, 16, 2, 9, 7, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 8};
    std::copy(std::begin(head), std::end(head), r.begin());
    // Offsets take two bytes each, sixteen per group, at 17 + 16 * (group - 1) + 2 * channel:
    // group 2 channel 7 is at 17 + 16 + 14 = 47.
    r[17] = 0xFF, r[18] = 0x10;    // offset group 1 channel 0: -240
    r[47] = 0x12, r[48] = 0x34;    // offset group 2 channel 7
    r[49] = 0x80, r[50] = 0x00;    // offset group 3 channel 0: -32768
    r[65] = 0x01, r[66] = 0x02;    // reference group 1, stored with channel 0
    r[67] = 0xFF, r[68] = 0xFF;    // calibration value group 1 channel 0: -1
    r[157] = 0x7F, r[158] = 0xFF;  // reference group 3, channel 7
    // From byte 65 each channel of a group has four bytes, the reference and then the calibration
    // value, at 65 + 32 * (group - 1) + 4 * channel. Group 3 channel 7 therefore has its reference
    // at 65 + 64 + 28 = 157 and its value at 159, which ends the record at byte 160.
    r[159] = 0x00, r[160] = 0x05;  // calibration value group 3 channel 7
    const ConstSatRecord rec{std::span<const std::uint8_t, SAT_RECORD_SIZE>(r)};

    EXPECT_EQ(rec.sat_id(), 4);
    EXPECT_EQ(rec.sat_number_of_samples(), 16);
    EXPECT_EQ(rec.sat_type(), 2);
    EXPECT_EQ(rec.sat_priority(), 9);
    EXPECT_EQ(rec.sat_fw_version(), 7);
    EXPECT_EQ(rec.sat_float_array(), 1);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(rec.sat_ch_mode(c), head[9 + c]) << c;
    EXPECT_EQ(rec.sat_ch_offset(1, 0), -240);
    EXPECT_EQ(rec.sat_ch_offset(2, 7), 0x1234);
    EXPECT_EQ(rec.sat_ch_offset(3, 0), -32768);
    EXPECT_EQ(rec.sat_cal_ref(1, 0), 0x0102);
    EXPECT_EQ(rec.sat_cal_val(1, 0), -1);
    EXPECT_EQ(rec.sat_cal_ref(3, 7), 32767);
    EXPECT_EQ(rec.sat_cal_val(3, 7), 5);
    // Channel 0 is in mode 1 (group 1), channel 7 in mode 8 (no group).
    EXPECT_EQ(rec.channel_offset(0), -240);
    EXPECT_EQ(rec.channel_offset(7), 0);

    // Groups run from 1 to 3 and channels from 0 to 7. One step past either end must throw,
    // because the computed position would otherwise fall into a neighbouring field or record.
    EXPECT_THROW((void)rec.sat_ch_mode(8), std::out_of_range);
    EXPECT_THROW((void)rec.sat_ch_offset(0, 0), std::out_of_range);
    EXPECT_THROW((void)rec.sat_cal_val(4, 0), std::out_of_range);
    EXPECT_THROW((void)rec.sat_ch_offset(1, -1), std::out_of_range);
}

TEST(SatRecordView, SettersWriteHighByteFirstAndOnlyTheirBytes) {
    SatOmuBytes file{};
    // The view writes through to the bytes of file, which is why a const rec can still change
    // them. Slot 15 is the last one, so an error in the record stride would move every expected
    // position.
    const SatRecord rec = sat_record(file, 15);
    rec.set_sat_ch_offset(2, 3, -240);
    rec.set_sat_cal_ref(3, 1, 0x0A0B);
    rec.set_sat_cal_val(3, 1, -2);
    rec.set_sat_ch_mode(7, 6);
    rec.set_sat_float_array(1);
    std::vector<std::pair<std::size_t, std::uint8_t>> set;
    // Scans the whole file and not just the record, so a setter that spills over shows as an extra
    // pair. Each byte of the values written above is nonzero, so none of them goes missing from
    // the list.
    for (std::size_t i = 0; i < file.size(); ++i)
        if (file[i] != 0) set.emplace_back(i, file[i]);
    const std::size_t r = std::size_t{15} * 161;
    // Group 2 channel 3 has its offset at 17 + 16 + 6 = 39, and -240 is 0xFF10 in two's
    // complement. Group 3 channel 1 has its reference at 65 + 64 + 4 = 133 and its value two bytes
    // later, where -2 is 0xFFFE.
    EXPECT_EQ(set, (std::vector<std::pair<std::size_t, std::uint8_t>>{{r + 5, 1},
                                                                      {r + 16, 6},
                                                                      {r + 39, 0xFF},
                                                                      {r + 40, 0x10},
                                                                      {r + 133, 0x0A},
                                                                      {r + 134, 0x0B},
                                                                      {r + 135, 0xFF},
                                                                      {r + 136, 0xFE}}));
    // Valid slots are 0 to 15, so 16 is the first index refused.
    EXPECT_THROW((void)sat_record(file, 16), std::out_of_range);
}

TEST(SatRecordView, ModeGroups) {
    // Indexed by mode. Modes 4 and 5 share group 1 with mode 1, mode 6 shares group 2 with mode 2,
    // and mode 3 uses group 3. Group 0 means that the channel has no offset.
    const int groups[] = {0, 1, 2, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0};
    for (int mode = 0; mode < 13; ++mode) EXPECT_EQ(mode_group(mode), groups[mode]) << mode;
    // A mode is stored in one byte, so any value up to 255 can come out of a file. The largest one
    // must also map to no group.
    EXPECT_EQ(mode_group(255), 0);
    // Both 0 and 255 in the identifier byte mean an empty slot. The neighbours 1 and 254 pin the
    // two limits of the installed range.
    EXPECT_FALSE(slot_installed(0));
    EXPECT_FALSE(slot_installed(255));
    EXPECT_TRUE(slot_installed(1));
    EXPECT_TRUE(slot_installed(254));
}

TEST(FrRecordView, LiteralRecordIsUnsigned) {
    SatFrBytes file{};
    const std::uint8_t rec3[] = {0x00, 0x01, 0x00, 0x02, 0x01, 0x00,
                                 0x80, 0x00, 0x04, 0x00, 0xFF, 0xFF};
    // Records are 12 bytes long, so record 3 starts at 36. It holds four half-rope lengths, then
    // lungh_array_media at byte 8 and gap_salta_rotomedia at byte 10.
    std::copy(std::begin(rec3), std::end(rec3), file.begin() + 36);
    const ConstFrRecord rec = fr_record(std::as_const(file), 3);
    EXPECT_EQ(rec.length_half_rope(0), 1);
    EXPECT_EQ(rec.length_half_rope(1), 2);
    EXPECT_EQ(rec.length_half_rope(2), 256);
    // The bytes 0x80, 0x00 read as 32768 here, whereas the same pair in a satellite record reads
    // as -32768. These fields must not be sign-extended.
    EXPECT_EQ(rec.length_half_rope(3), 32768);
    EXPECT_EQ(rec.lungh_array_media(), 1024);
    EXPECT_EQ(rec.gap_salta_rotomedia(), 65535);
    EXPECT_THROW((void)rec.length_half_rope(4), std::out_of_range);

    // Record 15 starts at 180 and its last field lies 10 bytes in, which gives bytes 190 and 191.
    const FrRecord last = fr_record(file, 15);
    last.set_gap_salta_rotomedia(0xABCD);
    EXPECT_EQ(file[190], 0xAB);
    EXPECT_EQ(file[191], 0xCD);
}

TEST(LoadSettingsFile, ExactShortLongMissing) {
    Files f;
    std::array<std::uint8_t, SAT_F_R_SIZE> out{};
    EXPECT_EQ(load_settings_file(f.put("a", "sat_f_r.omu"), out), Load::ok);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), golden("sat_f_r.omu"));
    EXPECT_EQ(load_settings_file(f.put("b", "sat_f_r_short.omu"), out), Load::short_file);
    // A long file has its own result because callers treat it differently: the readers and
    // load_sat_omu accept it, while the update functions and the panel writers refuse it with -2.
    EXPECT_EQ(load_settings_file(f.put("c", "sat_f_r_long.omu"), out), Load::long_file);
    // Reporting long_file does not cost the data: the buffer holds the golden content, without the
    // extra bytes, once the call returns.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), golden("sat_f_r.omu"));
    EXPECT_EQ(load_settings_file(f.dir.file("none"), out), Load::missing);

    // The readers' rule for sat.omu: at least 2576 bytes, the first 2576 used.
    EXPECT_FALSE(load_sat_omu(f.dir.file("none")));
    EXPECT_FALSE(load_sat_omu(f.put("sat_short", "sat_short.omu")));
    const auto whole = load_sat_omu(f.put("sat_long", "sat_long.omu"));
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::vector<std::uint8_t>(whole->begin(), whole->end()), golden("sat.omu"));
}

TEST(ReadSettings, GoldenFileDecoding) {
    Files f;
    Settings st;
    os::TextReport report;
    // The return value is 1 on success and 0 on failure. With the debug flag false, a good load
    // prints nothing.
    ASSERT_EQ(read_settings(st, report, false, f.put("sat.omu", "sat.omu")), 1);
    EXPECT_EQ(report.text(), "");

    // Slot 0, AI: every mode once; mode 6 takes group 2, modes 0 and 7 no offset.
    EXPECT_EQ(st.modules_slaves[0], 1);
    EXPECT_EQ(st.sat_num_cicli[0], 16);
    EXPECT_EQ(st.sat_type[0], 1);
    EXPECT_EQ(st.sat_float_array[0], 1);
    EXPECT_EQ(st.channels_sl_operating_mode[0],
              (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 0, 7}));
    // The group of each channel's mode selects the stored offset. Channel 1 in mode 2 takes group
    // 2 (-20), channel 2 in mode 3 takes group 3 (1002), channels 3 and 4 in modes 4 and 5 return
    // to group 1 (400 and 500), and channel 5 in mode 6 takes group 2 (-60).
    EXPECT_EQ(st.channels_sl_offset[0], (std::array<int, 8>{-240, -20, 1002, 400, 500, -60, 0, 0}));
    // References and calibration values are loaded for all three groups whatever the channel's
    // mode: group 1 goes to the vg arrays, group 2 to cc and group 3 to vp. Channel 7 has no
    // offset group here and still gets its cc pair.
    EXPECT_EQ(st.adc_nlv_rif_vg[0][3], 0x1011);
    EXPECT_EQ(st.adc_nlv_vg[0][1], -5);
    EXPECT_EQ(st.adc_nlv_rif_cc[0][7], 0x2022);
    EXPECT_EQ(st.adc_nlv_cc[0][7], 207);
    EXPECT_EQ(st.adc_nlv_rif_vp[0][0], 0x3033);
    EXPECT_EQ(st.adc_nlv_vp[0][5], 305);

    // Slot 1, PT100: group 3 offsets and the packed references 80/220 ohm.
    EXPECT_EQ(st.sat_type[1], 2);
    EXPECT_EQ(st.sat_float_array[1], 0);
    EXPECT_EQ(st.channels_sl_offset[1][1], 0x0133);
    // Two references share one 16-bit word. As a signed value -9136 is 0xDC50, whose high byte
    // 0xDC is 220 and whose low byte 0x50 is 80.
    EXPECT_EQ(st.adc_nlv_rif_vp[1][2], -9136);
    EXPECT_EQ(st.adc_nlv_vp[1][2], 0x0476);

    // Slot 5 holds 255: empty (type 0, one sample), float flag and modes loaded all the same.
    EXPECT_EQ(st.modules_slaves[5], 255);
    EXPECT_EQ(st.sat_type[5], 0);
    EXPECT_EQ(st.sat_num_cicli[5], 1);
    EXPECT_EQ(st.sat_float_array[5], 1);
    EXPECT_EQ(st.channels_sl_operating_mode[5][0], 1);
    EXPECT_EQ(st.channels_sl_offset[5][0], 77);

    // Slot 12 is loaded like any other; an all-zero slot is empty.
    EXPECT_EQ(st.modules_slaves[12], 13);
    EXPECT_EQ(st.sat_type[12], 1);
    EXPECT_EQ(st.channels_sl_offset[12][4], 33);
    EXPECT_EQ(st.modules_slaves[3], 0);
    EXPECT_EQ(st.sat_num_cicli[3], 1);
    EXPECT_EQ(st.sat_type[3], 0);
}

TEST(ReadSettings, LongFileUsesItsFirstBytesShortFileFails) {
    Files f;
    os::TextReport report;
    Settings from_golden;
    ASSERT_EQ(read_settings(from_golden, report, false, f.put("sat.omu", "sat.omu")), 1);
    Settings from_long;
    ASSERT_EQ(read_settings(from_long, report, false, f.put("long.omu", "sat_long.omu")), 1);
    EXPECT_EQ(from_long.channels_sl_offset, from_golden.channels_sl_offset);
    EXPECT_EQ(from_long.adc_nlv_vp, from_golden.adc_nlv_vp);
    EXPECT_EQ(from_long.modules_slaves, from_golden.modules_slaves);

    Settings st;
    // A marker that would be lost if the reader filled st before finding that the file is too
    // short.
    st.modules_slaves[0] = 42;
    EXPECT_EQ(read_settings(st, report, false, f.put("short.omu", "sat_short.omu")), 0);
    EXPECT_EQ(st.modules_slaves[0], 42);  // nothing half-loaded
    EXPECT_EQ(read_settings_fune_rotom(st, report, false, f.put("fr_short", "sat_f_r_short.omu")),
              0);
    EXPECT_EQ(read_sat_user(st, report, false, f.put("user_short", "sat_user_short.omu")), 0);
    // The long rope file is accepted as well. A value from record 1 then shows that st was really
    // filled, and that 0xFFFF stays 65535.
    EXPECT_EQ(read_settings_fune_rotom(st, report, false, f.put("fr_long", "sat_f_r_long.omu")), 1);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[1], 65535);
}

// Only a regular file is opened: anything else in its place fails as a file that cannot be
// opened, and is not replaced by a created one.
TEST(ReadSettings, PathThatIsNotAFileCannotBeOpened) {
    Files f;
    std::filesystem::create_directory(f.dir.file("sat.omu"));
    Settings st;
    // One report gathers the output of both calls. Comparing the complete text also rules out a
    // "created file" line from either of them.
    os::TextReport report;
    EXPECT_EQ(read_settings(st, report, false, f.dir.file("sat.omu")), 0);
    EXPECT_EQ(read_sat_user(st, report, false, f.dir.file("sat.omu")), 0);
    EXPECT_EQ(report.text(), "fp == null; create file sat.omu\nfp == null;\n");
}

// A missing file is created zero-filled at its size, with the device's messages; a file that
// cannot be created fails with the save error.
TEST(ReadSettings, MissingFilesAreCreated) {
    using Reader = int (*)(Settings&, os::Report&, bool, const std::string&);
    struct Case {
        Reader read;
        const char* name;
        std::size_t size;
    };
    for (const Case& c :
         {Case{read_settings, "sat.omu", 2576}, Case{read_sat_user, "sat_user.omu", 2576},
          Case{read_settings_fune_rotom, "sat_f_r.omu", 221}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Settings st;
        st.modules_slaves[2] = 9;
        st.sat_num_cicli[2] = 9;
        st.channels_sl_offset_user[2][0] = 9;
        st.LUNGH_ARRAY_MEDIA[2] = 9;
        os::TextReport created;
        // Creating the missing file counts as success, so the caller sees the same 1 as after a
        // normal load.
        EXPECT_EQ(c.read(st, created, false, dir.file(c.name)), 1);
        EXPECT_EQ(created.text(), std::string("fp == null; create file ") + c.name +
                                      "\ncreated file " + c.name + " <br> \n");
        // The rope file is created with 221 bytes although its sixteen records need 192, so the
        // bytes after the last record are part of the required size.
        EXPECT_EQ(dir.read_bytes(c.name), std::vector<std::uint8_t>(c.size, 0));

        os::TextReport failed;
        // The directory "missing" does not exist, so the file can be neither opened nor created.
        // The expected messages carry the bare file name without the directory.
        EXPECT_EQ(c.read(st, failed, false, dir.file(std::string("missing/") + c.name)), 0);
        EXPECT_EQ(failed.text(), std::string("fp == null; create file ") + c.name +
                                     "\nError while saving " + c.name +
                                     " settings.. <br /> Please try again. \n");
    }
    // What the fresh sat.omu means: every slot empty, integer layout, type 0.
    test::TempDir dir;
    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings(st, report, false, dir.file("sat.omu")), 1);
    for (std::size_t s = 0; s < SATS; ++s) {
        EXPECT_EQ(st.modules_slaves[s], 0);
        EXPECT_EQ(st.sat_type[s], 0);
        // The samples byte of a fresh file is 0, but an empty slot is given one sample rather than
        // none.
        EXPECT_EQ(st.sat_num_cicli[s], 1);
        EXPECT_EQ(st.sat_float_array[s], 0);
    }
}

TEST(ReadSatUser, OffsetsFollowTheModesOfSatOmu) {
    Files f;
    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings(st, report, false, f.put("sat.omu", "sat.omu")), 1);
    // Must come after read_settings on the same st, because the mode of each channel, already
    // loaded from sat.omu, decides which group of sat_user.omu is used. Channel 2 in mode 3 gets
    // the group 3 value 52, and channels 6 and 7 in modes 0 and 7 get zero.
    ASSERT_EQ(read_sat_user(st, report, false, f.put("sat_user.omu", "sat_user.omu")), 1);
    // Slot 0 modes 1, 2, 3, 4, 5, 6, 0, 7.
    EXPECT_EQ(st.channels_sl_offset_user[0], (std::array<int, 8>{1, -2, 52, 4, 5, -6, 0, 0}));
    // Slot 1 all mode 3: the group 1 value stored for channel 0 is not used.
    EXPECT_EQ(st.channels_sl_offset_user[1],
              (std::array<int, 8>{-2, -4, -6, -8, -10, -12, -14, -16}));
    EXPECT_EQ(st.channels_sl_offset_user[2], (std::array<int, 8>{}));
}

TEST(ReadFuneRotom, GoldenFile) {
    Files f;
    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings_fune_rotom(st, report, false, f.put("sat_f_r.omu", "sat_f_r.omu")), 1);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_0[0], 1);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_1[0], 2);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_2[0], 3);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_3[0], 4);
    EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[0], 20);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[0], 50);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_1[1], 10);
    EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[1], 1024);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[1], 65535);
    // Slot 15 checks the 12-byte stride up to the last record, and 32768 in its last field checks
    // again that the values are unsigned.
    EXPECT_EQ(st.LENGTH_HALF_ROPE_0[15], 0x1234);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[15], 32768);
    EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[7], 0);
}

TEST(ReadSettings, DebugPrintsNameSatellitesFromOneAndFilePositions) {
    Files f;
    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings(st, report, true, f.put("sat.omu", "sat.omu")), 1);
    ASSERT_EQ(read_sat_user(st, report, true, f.put("sat_user.omu", "sat_user.omu")), 1);
    ASSERT_EQ(read_settings_fune_rotom(st, report, true, f.put("sat_f_r.omu", "sat_f_r.omu")), 1);
    // All three readers append to the same report, so single lines are searched for instead of
    // comparing the whole text.
    const std::string& out = report.text();
    // Positions count from the start of the file: the record of SAT2, slot 1, begins at 161, and
    // channel 5 of SAT1 in mode 6 has its offset at 17 + 16 + 10 = 43. Position 29 in the negative
    // check after the loop is 17 + 12, where group 1 would hold channel 6, a channel in mode 0.
    for (const char* line : {
             "ADC SAT2 enable, pos_buffer:161 \n",
             "SAT2 sat_num_cicli:8  pos_buffer:162 \n",
             "SAT2 type:2  pos_buffer:163 \n",
             "ADC SAT6 enable:255 \n",
             "SAT1 float:1  pos_buffer:5 \n",
             "OPERATING MODE ADC SAT1 , pos_buffer:9 \n",
             "OPERATING MODE ADC SAT1 channel 5 = 6 \n",
             "OFFSET ADC SAT1 , pos_buffer:17, mode:1 \n",
             "OFFSET ADC SAT1 channel 0 = -240 - ff 10 \n",
             "OFFSET ADC SAT1 , pos_buffer:43, mode:6 \n",
             "VG sat1 ch:1 pos_buff:69 nlv:-5 rif4113\n",
             "CC sat1 ch:0 pos_buff:97 nlv:200 rif8226\n",
             "VP sat2 ch:0 pos_buff:290 nlv:1110 rif-9136\n",
             "OFFSET UTENTE ADC SAT1 , pos_buffer:17, mode:1 \n",
             "OFFSET UTENTE ADC SAT1 channel 1 = -2 - ff fe \n\n",
             "LENGTH_HALF_ROPE_0[15]: 4660 \n",
             "GAP_SALTA_ROTOMEDIA[1]: 65535 \n",
         })
        EXPECT_THAT(out, HasSubstr(line));
    // A channel without group has no offset line.
    EXPECT_THAT(out, Not(HasSubstr("OFFSET ADC SAT1 , pos_buffer:29,")));
}

// The PT100 line through (offset, low reference) and (calibration value, high reference).
TEST(PT100CalibrationLine, Cases) {
    struct Case {
        int ref, offset, value;
        float m, q;
    };
    // The line passes through (offset, 8000) and (value, 22000), the packed references 80 and 220
    // times 100. In the first case m is 14000 / (1110 - 291), about 17.09, and q is 8000 - m *
    // 291, about 3025.6. Inputs that give no usable line fall back to the identity, m = 1 and q =
    // 0.
    const Case cases[] = {
        {-9136, 291, 1110, 14000.0F / 819.0F, 8000.0F - (14000.0F / 819.0F) * 291.0F},
        {-9136, -240, 1328, 14000.0F / 1568.0F, 8000.0F + (14000.0F / 1568.0F) * 240.0F},
        {-9136, 0x0202, 1110, 1.0F, 0.0F},  // offset bytes equal
        {-9136, 291, -9136, 1.0F, 0.0F},    // calibration value equal to the reference
        {-9136, 291, 291, 1.0F, 0.0F},      // equal readings: no line, no division by zero
        {0, 0, 0, 1.0F, 0.0F},              // a fresh file
    };
    for (const Case& c : cases) {
        Settings st;
        // Slots 0 and 3 are PT100 (type 2), slots 1 and 2 are not, and the entries after them are
        // zero. The cases use slot 0, while slots 1 and 3 are the same in every pass.
        st.sat_type = {2, 1, 3, 2};
        st.adc_nlv_rif_vp[0][4] = c.ref;
        st.channels_sl_offset[0][4] = c.offset;
        st.adc_nlv_vp[0][4] = c.value;
        st.m_rc_pt100[1][0] = 5.0F;  // stale values of a non-PT100 slot are cleared
        calc_m_q_retta_calibrazione(st);
        // Compares within a few units in the last place, because the function may round its
        // intermediate float results differently from the expressions in the table.
        EXPECT_FLOAT_EQ(st.m_rc_pt100[0][4], c.m) << c.offset << " " << c.value;
        EXPECT_FLOAT_EQ(st.q_rc_pt100[0][4], c.q) << c.offset << " " << c.value;
        EXPECT_EQ(st.m_rc_pt100[1][0], 0.0F);
        EXPECT_EQ(st.m_rc_pt100[3][0], 1.0F);  // PT100 slot 3, all zero: identity
    }
}

namespace {

// Builds the pages a satellite would send, low byte first, with a different value for each group
// and channel so that a mixed-up index shows. Here g counts from 0, so group 2 channel 1 has g =
// 1, and its offset 0x0200 + 0x11 = 0x0211 is sent as 0x11, 0x02.
CalibrationPages recall_pages() {
    CalibrationPages p;
    for (std::size_t g = 0; g < 3; ++g) {
        for (std::size_t c = 0; c < 8; ++c) {
            const std::size_t off = 0x0100 * (g + 1) + 0x11 * c;
            const std::size_t cal = 0x0500 + 0x10 * (g + 1) + c;
            p.offset[g][2 * c] = static_cast<std::uint8_t>(off & 0xFF);
            p.offset[g][2 * c + 1] = static_cast<std::uint8_t>(off >> 8);
            p.calibration[g][2 * c] = static_cast<std::uint8_t>(cal & 0xFF);
            p.calibration[g][2 * c + 1] = static_cast<std::uint8_t>(cal >> 8);
        }
    }
    p.offset[2][0] = 0x10;  // group 3 channel 0 sent as 0x10, 0xFF: -240
    p.offset[2][1] = 0xFF;
    // One reference per group, low byte first: 0x1234, 0x5678 and 0xDC50. The last is -9136 as a
    // signed value, the packed 80 and 220 of a PT100.
    p.reference = page({0x34, 0x12, 0x78, 0x56, 0x50, 0xDC});
    return p;
}

}  // namespace

TEST(UpdateFileSatOmu, RecallOfAPT100MatchesGoldenFile) {
    Files f;
    const auto path = f.put("sat.omu", "sat.omu");
    Settings st;
    os::TextReport quiet;
    ASSERT_EQ(read_settings(st, quiet, false, path), 1);
    // Fills the lines from the old calibration first. The update then has to replace the one of
    // slot 1 from the new pages.
    calc_m_q_retta_calibrazione(st);

    os::TextReport report;
    // Slot 1, type 2 and 12 samples. The call has to change the file and st together, so both are
    // checked below against the same pages.
    ASSERT_EQ(update_file_sat_omu(st, 1, 2, 12, recall_pages(), report, path), 0);
    const std::string& out = report.text();
    EXPECT_EQ(f.dir.read_bytes("sat.omu"), golden("sat_recalled.omu"));

    EXPECT_EQ(st.sat_num_cicli[1], 12);
    EXPECT_EQ(st.channels_sl_offset[1][0], -240);  // mode 3: group 3 page
    EXPECT_EQ(st.channels_sl_offset[1][1], 0x0311);
    EXPECT_EQ(st.adc_nlv_rif_vg[1][5], 0x1234);
    EXPECT_EQ(st.adc_nlv_rif_cc[1][0], 0x5678);
    EXPECT_EQ(st.adc_nlv_rif_vp[1][7], -9136);
    EXPECT_EQ(st.adc_nlv_vg[1][2], 0x0512);
    EXPECT_EQ(st.adc_nlv_vp[1][0], 0x0530);
    // Channel 0 now has the offset -240 and the group 3 value 0x0530, which is 1328, so the
    // divisor is 1328 + 240 = 1568.
    EXPECT_FLOAT_EQ(st.m_rc_pt100[1][0], 14000.0F / 1568.0F);
    // Other slots keep their values.
    EXPECT_EQ(st.channels_sl_offset[0][0], -240);
    EXPECT_EQ(st.sat_num_cicli[0], 16);

    // The messages count in two ways: sat_num_cicli[1] shows the slot index, while SAT2 and sat2
    // show the index plus one. The value 1298 is 0x0512, group 1 channel 2 of the pages.
    for (const char* line :
         {"sat_num_cicli[1] = 12\n", "OFFSET ADC SAT2 channel 0 = -240 - ff 10 \n",
          "VG sat2 ch:2 nlv:1298 rif4660\n", "VP sat2 ch:7 nlv:1335 rif-9136\n",
          "aggiorno retta di calibrazione\n"})
        EXPECT_THAT(out, HasSubstr(line));
}

TEST(UpdateFileSatOmu, AIUpdatesPagesWithoutLineRelayOnlySamples) {
    Files f;
    const auto path = f.put("sat.omu", "sat.omu");
    Settings st;
    os::TextReport quiet;
    ASSERT_EQ(read_settings(st, quiet, false, path), 1);
    calc_m_q_retta_calibrazione(st);
    // The whole table is copied, so the comparison after the AI recall covers the lines of all
    // slots and not just slot 0.
    const auto m_before = st.m_rc_pt100;

    os::TextReport ai;
    ASSERT_EQ(update_file_sat_omu(st, 0, 1, 32, recall_pages(), ai, path), 0);
    // The two bytes after the value are printed in hexadecimal, high byte first and without
    // leading zeros, so 0x0100 appears as "1 0".
    EXPECT_THAT(ai.text(), HasSubstr("OFFSET ADC SAT1 channel 0 = 256 - 1 0 \n"));
    EXPECT_THAT(ai.text(), Not(HasSubstr("aggiorno retta di calibrazione")));
    EXPECT_EQ(st.m_rc_pt100, m_before);
    const auto after = f.dir.read_bytes("sat.omu");
    const auto before = golden("sat.omu");
    // Bytes 0, 2..8 and the modes 9..16 stay; the samples and the pages change.
    for (std::size_t i = 0; i < 17; ++i)
        if (i != 1) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    EXPECT_EQ(after[1], 32);
    EXPECT_EQ(after[17], 0x01);  // group 1 channel 0 = 0x0100
    EXPECT_EQ(after[18], 0x00);
    // Channel 1 is in mode 2: its offset now comes from page 3.
    EXPECT_EQ(st.channels_sl_offset[0][1], 0x0211);
    EXPECT_EQ(st.channels_sl_offset[0][6], 0);  // mode 0
    // Record 0 ends at byte 160. Everything from 161 on belongs to other slots and must be as it
    // was.
    EXPECT_TRUE(std::equal(after.begin() + 161, after.end(), before.begin() + 161));

    // A relay satellite: only the samples byte.
    os::TextReport relay_report;
    // This runs on the file the AI recall has just changed, so the reference is after and not the
    // golden file. The same pages are passed in, but for type 3 they must have no effect: only
    // byte 2 * 161 + 1 = 323 changes.
    ASSERT_EQ(update_file_sat_omu(st, 2, 3, 5, recall_pages(), relay_report, path), 0);
    EXPECT_EQ(relay_report.text(), "sat_num_cicli[2] = 5\n");
    const auto relay = f.dir.read_bytes("sat.omu");
    for (std::size_t i = 0; i < relay.size(); ++i)
        EXPECT_EQ(relay[i], i == 2 * 161 + 1 ? 5 : after[i]) << i;
}

TEST(UpdateFiles, ErrorsLeaveFileAndVariablesUntouched) {
    Files f;
    Settings st;
    // Markers in memory. Every failing call below must leave them at 7, just as it must leave the
    // bytes of the file alone.
    st.sat_num_cicli[1] = 7;
    st.LENGTH_HALF_ROPE_0[1] = 7;
    const Payload rope = page({1, 0});
    const Payload roto = page({2, 0});
    const auto pages = recall_pages();
    struct Case {
        const char* golden;  // nullptr: no file
        int slot;
        int result;
    };
    // The two index cases use files of the right size, so their -2 can come only from the index.
    for (const Case& c : {Case{nullptr, 1, -1}, Case{"short", 1, -2}, Case{"long", 1, -2},
                          Case{"", 16, -2}, Case{"", -1, -2}}) {
        SCOPED_TRACE(std::string(c.golden ? c.golden : "missing") + " slot " +
                     std::to_string(c.slot));
        test::TempDir dir;
        std::string omu = dir.file("sat.omu");
        std::string fr = dir.file("sat_f_r.omu");
        if (c.golden) {
            // An empty string selects the complete golden file, any other word its variant:
            // "short" gives sat_short.omu and sat_f_r_short.omu. Reading the first character is
            // valid because the enclosing test has excluded nullptr.
            const std::string suffix = *c.golden ? std::string("_") + c.golden : "";
            dir.write("sat.omu", golden("sat" + suffix + ".omu"));
            dir.write("sat_f_r.omu", golden("sat_f_r" + suffix + ".omu"));
        }
        const auto omu_before = dir.read_bytes("sat.omu");
        const auto fr_before = dir.read_bytes("sat_f_r.omu");
        os::TextReport report;
        EXPECT_EQ(update_file_sat_omu(st, c.slot, 2, 12, pages, report, omu), c.result);
        EXPECT_EQ(update_file_sat_f_r(st, c.slot, rope, roto, report, fr), c.result);
        EXPECT_EQ(report.text(), "");
        EXPECT_EQ(dir.read_bytes("sat.omu"), omu_before);
        EXPECT_EQ(dir.read_bytes("sat_f_r.omu"), fr_before);
        EXPECT_EQ(st.sat_num_cicli[1], 7);
        EXPECT_EQ(st.LENGTH_HALF_ROPE_0[1], 7);
    }
}

TEST(UpdateFileSatFr, RecallMatchesGoldenFile) {
    Files f;
    const auto path = f.put("sat_f_r.omu", "sat_f_r.omu");
    Settings st;
    os::TextReport report;
    // Both pages are low byte first: 0x00, 0x01 is 256 and 0x00, 0x04 is 1024. The pair 0xFF, 0xFF
    // must give 65535 and not -1.
    ASSERT_EQ(update_file_sat_f_r(st, 1, page({0x05, 0x00, 0x0A, 0x00, 0x0F, 0x00, 0x00, 0x01}),
                                  page({0x00, 0x04, 0xFF, 0xFF}), report, path),
              0);
    EXPECT_EQ(report.text(),
              "LENGTH_HALF_ROPE_0[1]: 5 \nLENGTH_HALF_ROPE_1[1]: 10 \nLENGTH_HALF_ROPE_2[1]: 15 \n"
              "LENGTH_HALF_ROPE_3[1]: 256 \nLUNGH_ARRAY_MEDIA[1]: 1024 \n"
              "GAP_SALTA_ROTOMEDIA[1]: 65535 \n");
    EXPECT_EQ(f.dir.read_bytes("sat_f_r.omu"), golden("sat_f_r_recalled.omu"));
    // The values in memory are those a restart would read back from the file.
    Settings reread;
    os::TextReport quiet;
    ASSERT_EQ(read_settings_fune_rotom(reread, quiet, false, path), 1);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_3[1], reread.LENGTH_HALF_ROPE_3[1]);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[1], reread.GAP_SALTA_ROTOMEDIA[1]);
    EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[1], 1024);
}

// ---- The panel's writers, fed with the token lists a page sends back.

namespace {

// A token list as the pages send it: "1?2?3?".
std::string tokens(const std::vector<int>& values) {
    std::string t;
    for (const int v : values) t += std::to_string(v) + "?";
    return t;
}

// Page bytes of 16-bit values, low byte first, as the satellite sends them.
std::vector<int> page_bytes(const std::vector<int>& values) {
    std::vector<int> b;
    for (const int v : values) {
        // The mask turns a negative value into its two's complement word before it is split: -240
        // becomes 0xFF10 and gives the cells 16 and 255. Without it the high cell would come out
        // as -1.
        const int u = v & 0xFFFF;
        b.push_back(u & 0xFF);
        b.push_back(u >> 8);
    }
    return b;
}

// A file whose every byte is 0xA5, so that any byte a writer touches by mistake shows.
constexpr std::uint8_t BACKGROUND = 0xA5;
std::vector<std::uint8_t> background(std::size_t size) {
    return std::vector<std::uint8_t>(size, BACKGROUND);
}

// What the panel parses from a connected PT100 satellite's page.
struct NewSat {
    DetailsCells details{};
    TableCells offset{}, cal{};
    CalRefCells ref{};
    ChannelNumCells modes{};
    FuneCells fune{};
    RotomediaCells rotomedia{};

    // Offset and calibration value of channel c in group g (1..3), and the group's reference.
    static int offset_of(int g, int c) { return g == 3 && c == 0 ? -240 : 0x100 * g + 0x11 * c; }
    // The values follow the pattern of recall_pages, with a negative one added to the calibration
    // table. The -2 of group 2 channel 7 travels as the cells 254 and 255 and must be read back as
    // -2.
    static int cal_of(int g, int c) { return g == 2 && c == 7 ? -2 : 0x500 + 0x10 * g + c; }
    static constexpr int refs[3] = {0x1234, 0x5678, -9136};

    NewSat() {
        // The eighth cell is 7 here but 9 in the mode list decoded further down. The install test
        // expects 9 in the record, which shows that the stored modes come from that list and not
        // from these details. The 16 is the sample count that ends up in byte 1.
        decode_details("1?2?3?4?5?6?0?7?2?16?0?1?0?0?0?0?0?", details);
        std::vector<int> off, calv;
        // Groups come in order with eight channels each, so each of the two tables is 24 values,
        // or 48 cells.
        for (int g = 1; g <= 3; ++g)
            for (int c = 0; c < 8; ++c) {
                off.push_back(offset_of(g, c));
                calv.push_back(cal_of(g, c));
            }
        decode_offset(tokens(page_bytes(off)).c_str(), offset);
        decode_cal(tokens(page_bytes(calv)).c_str(), cal);
        decode_cal_ref(tokens(page_bytes({refs[0], refs[1], refs[2]})).c_str(), ref);
        decode_modes("1?2?3?4?5?6?0?9?", modes);
        decode_fune(tokens(page_bytes({5, 10, 15, 256})).c_str(), fune);
        decode_rotomedia(tokens(page_bytes({1024, 65535})).c_str(), rotomedia);
    }
};

void put16(std::vector<std::uint8_t>& file, std::size_t at, int v) {
    // Shifting before masking also works for negative values: -2 gives 0xFF and then 0xFE.
    file[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    file[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

// An installation writes the record of its index as the daemon reads it back, and nothing else:
// bytes 3, 4 and 6..8 of the record and every other record keep their bytes.
TEST(PanelWriters, InstallCalibratedSatelliteByteMap) {
    test::TempDir dir;
    dir.write("sat.omu", background(SAT_OMU_SIZE));
    const NewSat n;
    ASSERT_EQ(update_file_sat_omu_0(3, TYPE_PT100, n.details, n.offset, n.cal, n.ref, n.modes, 1,
                                    dir.file("sat.omu")),
              0);

    auto expected = background(SAT_OMU_SIZE);
    const std::size_t r = std::size_t{3} * 161;
    // The stored identifier is the index plus one, so index 3 gives 4. That keeps a satellite at
    // index 0 distinct from an empty slot, whose identifier is 0.
    expected[r + 0] = 4;
    expected[r + 1] = 16;
    expected[r + 2] = 2;
    expected[r + 5] = 1;
    const std::uint8_t modes[] = {1, 2, 3, 4, 5, 6, 0, 9};
    std::copy(std::begin(modes), std::end(modes), expected.begin() + r + 9);
    for (int g = 1; g <= 3; ++g)
        for (int c = 0; c < 8; ++c) {
            // The position of a group and channel inside the offset table. Reference and value
            // together take four bytes, twice an offset, hence 2 * gc further down: group 2
            // channel 3 has gc = 22, its offset at r + 39, its reference at r + 109 and its value
            // at r + 111.
            const std::size_t gc =
                (16 * static_cast<std::size_t>(g - 1)) + (2 * static_cast<std::size_t>(c));
            put16(expected, r + 17 + gc, NewSat::offset_of(g, c));
            // The page sends one reference per group, but the record repeats it in front of each
            // of the group's eight calibration values.
            put16(expected, r + 65 + 2 * gc, NewSat::refs[g - 1]);
            put16(expected, r + 67 + 2 * gc, NewSat::cal_of(g, c));
        }
    const auto written = dir.read_bytes("sat.omu");
    EXPECT_EQ(written, expected);
    // The page's pair 0x10, 0xFF of group 3 channel 0 lands swapped.
    EXPECT_EQ(written[r + 49], 0xFF);
    EXPECT_EQ(written[r + 50], 0x10);

    Settings st;
    os::TextReport report;
    // Reading the file back shows that the writer's layout and the reader's agree, which the byte
    // map alone would not prove.
    ASSERT_EQ(read_settings(st, report, false, dir.file("sat.omu")), 1);
    EXPECT_EQ(st.modules_slaves[3], 4);
    EXPECT_EQ(st.sat_type[3], TYPE_PT100);
    EXPECT_EQ(st.sat_num_cicli[3], 16);
    EXPECT_EQ(st.sat_float_array[3], 1);
    EXPECT_EQ(st.channels_sl_offset[3][2], NewSat::offset_of(3, 2));  // mode 3: group 3
    EXPECT_EQ(st.channels_sl_offset[3][5], NewSat::offset_of(2, 5));  // mode 6: group 2
    EXPECT_EQ(st.channels_sl_offset[3][6], 0);                        // mode 0
    EXPECT_EQ(st.adc_nlv_rif_vp[3][4], -9136);
    EXPECT_EQ(st.adc_nlv_cc[3][7], -2);
}

TEST(PanelWriters, InstallRelayAndSaveModesWriteOnlyTheirBytes) {
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    const NewSat n;
    struct Case {
        const char* name;
        std::function<int()> write;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // record 15: byte, value
    };
    ChannelNumCells odd_modes{};
    // Cells as atoi takes them, stored modulo 256.
    decode_modes("2?300?-1?x?6?07?3 ?5", odd_modes);
    // A relay install writes the identifier 15 + 1 = 16, the 16 samples from the details and the
    // type 3, and leaves the float flag and the modes alone. A mode save writes the float flag at
    // byte 5 and the eight modes.
    const Case cases[] = {
        {"update_file_sat_omu_1",
         [&] { return update_file_sat_omu_1(15, TYPE_OUT, n.details, path); },
         {{0, 16}, {1, 16}, {2, 3}}},
        {"update_mode_file_sat_omu",
         [&] { return update_mode_file_sat_omu(15, odd_modes, 0, path); },
         {{5, 0}, {9, 2}, {10, 44}, {11, 255}, {12, 0}, {13, 6}, {14, 7}, {15, 3}, {16, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The background is written again for each case, so one writer's bytes cannot hide what
        // the next one does.
        dir.write("sat.omu", background(SAT_OMU_SIZE));
        ASSERT_EQ(c.write(), 0);
        auto expected = background(SAT_OMU_SIZE);
        for (const auto& [at, v] : c.bytes) expected[std::size_t{15} * 161 + at] = v;
        EXPECT_EQ(dir.read_bytes("sat.omu"), expected);
    }
}

// sat_f_r.omu: 12-byte records at 12 i, high byte first; an uninstall's cleared cells write
// zeros; the 29 bytes after the last record are never touched.
TEST(PanelWriters, RopeAndAverageRecordAt12i) {
    test::TempDir dir;
    const auto path = dir.file("sat_f_r.omu");
    dir.write("sat_f_r.omu", background(SAT_F_R_SIZE));
    const NewSat n;
    ASSERT_EQ(update_file_sat_f_r_0(5, n.fune, n.rotomedia, path), 0);
    ASSERT_EQ(update_file_sat_f_r_0(15, n.fune, n.rotomedia, path), 0);
    auto expected = background(SAT_F_R_SIZE);
    // The cells arrive low byte first and are stored high byte first: 256 becomes 0x01, 0x00 and
    // 1024 becomes 0x04, 0x00.
    const std::uint8_t rec[] = {0x00, 0x05, 0x00, 0x0A, 0x00, 0x0F,
                                0x01, 0x00, 0x04, 0x00, 0xFF, 0xFF};
    // Record 5 starts at 5 * 12 = 60 and record 15 at 180, ending at byte 191. The comparison
    // covers the whole file, including what follows the last record.
    std::copy(std::begin(rec), std::end(rec), expected.begin() + 60);
    std::copy(std::begin(rec), std::end(rec), expected.begin() + 180);
    EXPECT_EQ(dir.read_bytes("sat_f_r.omu"), expected);

    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings_fune_rotom(st, report, false, path), 1);
    EXPECT_EQ(st.LENGTH_HALF_ROPE_3[5], 256);
    EXPECT_EQ(st.LUNGH_ARRAY_MEDIA[5], 1024);
    EXPECT_EQ(st.GAP_SALTA_ROTOMEDIA[15], 65535);

    // Only record 5 is cleared. Record 15 keeps the values written before, and expected still
    // holds them.
    ASSERT_EQ(update_file_sat_f_r_0(5, FuneCells{}, RotomediaCells{}, path), 0);
    std::fill_n(expected.begin() + 60, 12, 0);
    EXPECT_EQ(dir.read_bytes("sat_f_r.omu"), expected);
}

TEST(PanelWriters, UninstallClearsTheRecordButBytes3_4_6_7_8) {
    // Both files use the same record layout, so both functions must leave the same byte map
    // behind.
    const std::function<int(int, const std::string&)> removers[] = {rem_sat_from_sat_omu,
                                                                    rem_sat_from_sat_user_omu};
    for (const auto& remove : removers) {
        test::TempDir dir;
        dir.write("f.omu", background(SAT_OMU_SIZE));
        ASSERT_EQ(remove(7, dir.file("f.omu")), 0);
        auto expected = background(SAT_OMU_SIZE);
        // Five bytes of the record keep their content. The float flag at byte 5 lies between them
        // and is cleared.
        for (std::size_t i = 0; i < 161; ++i)
            if (i != 3 && i != 4 && (i < 6 || i > 8)) expected[std::size_t{7} * 161 + i] = 0;
        EXPECT_EQ(dir.read_bytes("f.omu"), expected);
    }

    // An installed satellite, removed, reads as an empty slot.
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    dir.write("sat.omu", golden("sat.omu"));
    ASSERT_EQ(rem_sat_from_sat_omu(0, path), 0);
    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings(st, report, false, path), 1);
    EXPECT_EQ(st.modules_slaves[0], 0);
    EXPECT_EQ(st.sat_type[0], 0);
    EXPECT_EQ(st.sat_float_array[0], 0);
    EXPECT_EQ(st.channels_sl_offset[0], (std::array<int, 8>{}));
    EXPECT_EQ(st.adc_nlv_rif_vg[0], (std::array<int, 8>{}));
    // Byte 161 is the first of record 1, so this checks that the neighbouring satellite is still
    // installed under its identifier.
    EXPECT_EQ(st.modules_slaves[1], golden("sat.omu")[161]);
}

namespace {

// Every panel writer on its file, with valid arguments but the index.
struct PanelWriter {
    const char* name;
    const char* file;
    std::size_t size;
    // Everything but the index and the path is already bound, so one loop can provoke the same
    // failure in each writer.
    std::function<int(int index, const std::string& path)> write;
};

// The lambdas hold n by reference, so the NewSat must outlive the returned vector. Callers keep it
// in a named variable for that reason; a temporary would leave the references dangling.
std::vector<PanelWriter> panel_writers(const NewSat& n) {
    return {
        {"update_file_sat_omu_0", "sat.omu", SAT_OMU_SIZE,
         [&n](int i, const std::string& p) {
             // The type and the float flag are within range, so a failure seen by the tests comes
             // from the index or the file.
             return update_file_sat_omu_0(i, TYPE_AI, n.details, n.offset, n.cal, n.ref, n.modes, 0,
                                          p);
         }},
        {"update_file_sat_omu_1", "sat.omu", SAT_OMU_SIZE,
         [&n](int i, const std::string& p) {
             return update_file_sat_omu_1(i, TYPE_OUT, n.details, p);
         }},
        {"update_file_sat_f_r_0", "sat_f_r.omu", SAT_F_R_SIZE,
         [&n](int i, const std::string& p) {
             return update_file_sat_f_r_0(i, n.fune, n.rotomedia, p);
         }},
        {"update_mode_file_sat_omu", "sat.omu", SAT_OMU_SIZE,
         [&n](int i, const std::string& p) { return update_mode_file_sat_omu(i, n.modes, 1, p); }},
        {"rem_sat_from_sat_omu", "sat.omu", SAT_OMU_SIZE, rem_sat_from_sat_omu},
        {"rem_sat_from_sat_user_omu", "sat_user.omu", SAT_OMU_SIZE, rem_sat_from_sat_user_omu},
    };
}

// The user and group number conventionally given to the unprivileged "nobody" account on Linux.
// The test below uses it for both.
constexpr uid_t kNobody = 65534;

}  // namespace

// Missing (-1), of another size or with an index outside 0..15 (-2): nothing written, no file
// created.
TEST(PanelWriters, ReadFailuresWriteNothing) {
    const NewSat n;
    for (const PanelWriter& w : panel_writers(n)) {
        struct Case {
            const char* name;
            long size;  // -1: no file
            int index;
            int result;
        };
        // Converted to a signed type so that it can share a field with the -1 that stands for no
        // file.
        const long size = static_cast<long>(w.size);
        // One byte too few or too many is enough for a refusal. The writers are stricter than the
        // readers here, which accept a longer file.
        for (const Case& c : {Case{"missing", -1, 0, -1}, Case{"short", size - 1, 0, -2},
                              Case{"long", size + 1, 0, -2}, Case{"index 16", size, 16, -2},
                              Case{"index -1", size, -1, -2}}) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            test::TempDir dir;
            if (c.size >= 0) dir.write(w.file, background(static_cast<std::size_t>(c.size)));
            EXPECT_EQ(w.write(c.index, dir.file(w.file)), c.result);
            if (c.size >= 0) {
                EXPECT_EQ(dir.read_bytes(w.file), background(static_cast<std::size_t>(c.size)));
            }
            // Counts the entries in the directory, so a file created by a failed call is noticed,
            // whatever its name.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()),
                      c.size >= 0 ? 1 : 0);
        }
    }
}

// A type outside 1..3 or a float flag other than 0 or 1 never reaches the file.
TEST(PanelWriters, ArgumentsOutsideTheirRangeWriteNothing) {
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    dir.write("sat.omu", background(SAT_OMU_SIZE));
    const NewSat n;
    // Every other argument is valid and the file has the right size, so -2 can come only from the
    // type or the float flag.
    const auto install = [&](int type, int float_flag) {
        return update_file_sat_omu_0(0, type, n.details, n.offset, n.cal, n.ref, n.modes,
                                     float_flag, path);
    };
    EXPECT_EQ(install(0, 0), -2);
    EXPECT_EQ(install(4, 0), -2);
    EXPECT_EQ(install(1, 2), -2);
    EXPECT_EQ(install(1, -1), -2);
    EXPECT_EQ(update_file_sat_omu_1(0, 0, n.details, path), -2);
    EXPECT_EQ(update_file_sat_omu_1(0, 4, n.details, path), -2);
    EXPECT_EQ(update_mode_file_sat_omu(0, n.modes, 2, path), -2);
    // One comparison at the end is enough: a write by any of the calls above would still be
    // visible here.
    EXPECT_EQ(dir.read_bytes("sat.omu"), background(SAT_OMU_SIZE));
}

// The web server's user may read the files but not write them (-3): each file stays as it was.
TEST(PanelWriters, UnwritableFileIsLeftAsItWas) {
    // Permission bits do not hold root back, so the failure can be provoked only under another
    // user, and only root can switch to one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the writers as another user";
    test::TempDir dir;
    // Lets the other user reach the files inside. The refusal then has to come from the
    // permissions of the file itself and not from those of the directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const NewSat n;
    const auto writers = panel_writers(n);
    for (const PanelWriter& w : writers) {
        dir.write(w.file, background(w.size));
        // Readable by everyone but writable only by the owner. The mode is set explicitly because
        // the umask could have narrowed it at creation.
        ASSERT_EQ(::chmod(dir.file(w.file).c_str(), 0644), 0);
    }
    // Giving up root cannot be undone, so it happens in a child process and the parent can go on
    // checking and cleaning up.
    const int status = test::in_child([&] {
        // The order matters: once setuid has succeeded, the process may no longer change its
        // groups. The result 100 marks a failed switch and cannot be taken for a failure mask,
        // since six writers give at most 63.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 100;
        int failed = 0;
        // Each writer that returns something other than -3 sets its own bit, so a single number
        // names all the failing ones: 5 means writers 0 and 2.
        for (std::size_t k = 0; k < writers.size(); ++k)
            if (writers[k].write(2, dir.file(writers[k].file)) != -3) failed |= 1 << k;
        return failed;
    });
    EXPECT_EQ(status, 0) << "bit k: writer k did not give -3";
    // Checked by the parent, so a writer that returned -3 after changing some bytes is still
    // caught.
    for (const PanelWriter& w : writers) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(dir.read_bytes(w.file), background(w.size));
    }
}
