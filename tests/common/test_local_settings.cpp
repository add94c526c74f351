/*
 * Checks the loaders of the local settings files: the 221-byte record, the pending header that is
 * merged into it, the user offsets, the filter parameters, the calibration tables and the labels.
 * The tests write files into a temporary directory, hand their paths to a loader, and compare the
 * result code, the filled structure and, for the merge, the files left on disk. Test offsets
 * encode file, group and channel, so a value read from the wrong place shows where it came from.
 * Targets are often filled with stale values first, to tell a loader that clears them from one
 * that leaves them alone.
 */
#include "local/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/report.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::local;

namespace {

// Gives the record as a vector, so that it can be cut short, written, or compared with the bytes
// read back from disk.
std::vector<std::uint8_t> bytes_of(const Adc8OmuBytes& file) {
    return {file.begin(), file.end()};
}

// A device directory for the local settings files.
struct Files {
    // Must stay declared before paths: members are initialised in order of declaration, and paths
    // calls dir.file().
    test::TempDir dir;
    LocalFiles paths{dir.file("adc8.omu"),     dir.file("adc8_bk.omu"), dir.file("adc8_user.omu"),
                     dir.file("adc8_f_r.omu"), dir.file("adc8cvg.omu"), dir.file("adc8cvp.omu"),
                     dir.file("adc8ccc.omu")};

    void write(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        // The paths are full ones while the directory object takes a name inside it, so the
        // directory and the slash after it are cut off.
        dir.write(path.substr(dir.path().size() + 1), bytes);
    }
    std::vector<std::uint8_t> read(const std::string& path) const {
        return dir.read_bytes(path.substr(dir.path().size() + 1));
    }
};

// Offsets that tell group, channel and file apart: group g, channel n holds base + 100 g + n.
Adc8OmuBytes offsets_file(int base) {
    Adc8OmuBytes file{};
    // The record is a view: its setters write straight into file, which is then returned.
    const Adc8Record rec{file};
    // Groups count from 1 and channels from 0. With base 1000, group 2 of channel 13 holds 1213;
    // with base -1000 it holds -787.
    for (int g = 1; g <= OFFSET_GROUPS; ++g)
        for (int n = 0; n < static_cast<int>(CHANNELS); ++n)
            rec.set_offset(g, n, base + 100 * g + n);
    return file;
}

Adc8OmuBytes with_modes(Adc8OmuBytes file, const std::vector<std::uint8_t>& modes) {
    // The argument is a copy, so the caller's bytes stay as they were. Channels beyond the given
    // modes keep the mode already in the file.
    const Adc8Record rec{file};
    for (std::size_t n = 0; n < modes.size(); ++n)
        rec.set_channel_mode(static_cast<int>(n), modes[n]);
    return file;
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

}  // namespace

// ---- The record view

TEST(Adc8RecordView, LiteralFileDecodes) {
    // Bytes 0 and 1 hold the delay, 2 to 4 the hardware ids and 5 to 28 the modes. The offset
    // groups of 48 bytes follow at 29, 77, 125 and 173, so the last channel of group 4 sits at 173
    // + 2 * 23 = 219.
    Adc8OmuBytes file{};
    file[0] = 0x01, file[1] = 0x2C;                    // sample delay 300
    file[2] = 0x42, file[3] = 0x44, file[4] = 0xFF;    // hardware ids
    file[5] = 1, file[12] = 6, file[28] = 10;          // modes of channels 0, 7, 23
    file[29] = 0xFF, file[30] = 0x10;                  // group 1 channel 0: -240
    file[77 + 2 * 9] = 0x12, file[78 + 2 * 9] = 0x34;  // group 2 channel 9
    file[125] = 0x80, file[126] = 0x00;                // group 3 channel 0: -32768
    file[219] = 0x7F, file[220] = 0xFF;                // group 4 channel 23
    const ConstAdc8Record rec{std::span<const std::uint8_t, SETTINGS_FILE_SIZE>(file)};

    EXPECT_EQ(rec.sample_delay(), 300);
    EXPECT_EQ(rec.hardware_id(0), 0x42);
    EXPECT_EQ(rec.hardware_id(1), 0x44);
    EXPECT_EQ(rec.hardware_id(2), 0xFF);
    EXPECT_EQ(rec.channel_mode(0), 1);
    EXPECT_EQ(rec.channel_mode(7), 6);
    EXPECT_EQ(rec.channel_mode(23), 10);
    EXPECT_EQ(rec.offset(1, 0), -240);
    EXPECT_EQ(rec.offset(2, 9), 0x1234);
    EXPECT_EQ(rec.offset(3, 0), -32768);
    EXPECT_EQ(rec.offset(4, 23), 32767);

    // An index out of range must throw, since the bytes it would reach belong to a neighbour:
    // hardware id 3 would be byte 5, the mode of channel 0, and mode 24 would be byte 29, the
    // first offset.
    EXPECT_THROW((void)rec.hardware_id(3), std::out_of_range);
    EXPECT_THROW((void)rec.channel_mode(24), std::out_of_range);
    EXPECT_THROW((void)rec.channel_mode(-1), std::out_of_range);
    EXPECT_THROW((void)rec.offset(0, 0), std::out_of_range);
    EXPECT_THROW((void)rec.offset(5, 0), std::out_of_range);
    EXPECT_THROW((void)rec.offset(1, 24), std::out_of_range);
}

TEST(Adc8RecordView, SettersWriteHighByteFirstAndOnlyTheirBytes) {
    Adc8OmuBytes file{};
    const Adc8Record rec{file};
    rec.set_sample_delay(0xABCD);
    rec.set_hardware_id(2, 0x44);
    rec.set_channel_mode(23, 6);
    rec.set_offset(4, 23, -2);
    rec.set_offset(2, 0, 0x0102);
    // Collects every byte that is not zero instead of looking only at the expected places, so a
    // stray write is found too.
    std::vector<std::pair<std::size_t, std::uint8_t>> set;
    for (std::size_t i = 0; i < file.size(); ++i)
        if (file[i] != 0) set.emplace_back(i, file[i]);
    EXPECT_EQ(
        set,
        (std::vector<std::pair<std::size_t, std::uint8_t>>{
            {0, 0xAB}, {1, 0xCD}, {4, 0x44}, {28, 6}, {77, 1}, {78, 2}, {219, 0xFF}, {220, 0xFE}}));
}

// The configuration page takes exactly 221 bytes, the plug-in at least 221 (the first 221).
TEST(Adc8RecordView, LoadSizeRules) {
    Files f;
    const std::string path = f.paths.adc8_omu;
    EXPECT_EQ(load_adc8_omu(SizeRule::exact, path), std::nullopt);
    EXPECT_EQ(load_adc8_omu(SizeRule::at_least, path), std::nullopt);

    std::vector<std::uint8_t> content(300);
    // The product wraps at 256, but as 7 is odd the sequence does not repeat within 256 bytes, so
    // a read from a shifted position would differ.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    // The sizes 220, 221 and 222 lie on both sides of the limit, where the two rules part: 222
    // bytes pass at_least and fail exact.
    for (const std::size_t size : {0UL, 1UL, 220UL, 221UL, 222UL, 300UL}) {
        f.write(path, std::vector<std::uint8_t>(
                          content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size)));
        const auto exact = load_adc8_omu(SizeRule::exact, path);
        const auto at_least = load_adc8_omu(SizeRule::at_least, path);
        EXPECT_EQ(exact.has_value(), size == 221) << size;
        EXPECT_EQ(at_least.has_value(), size >= 221) << size;
        if (at_least) {
            EXPECT_TRUE(std::equal(at_least->begin(), at_least->end(), content.begin())) << size;
        }
    }
}

// The page that still shows a damaged file: what it holds, zeros beyond, and its size class.
TEST(Adc8RecordView, PrefixKeepsWhatAFileOfAnySizeHolds) {
    Files f;
    const std::string path = f.paths.adc8_omu;
    // A missing file looks like an empty one: size 0 and all bytes zero.
    const Adc8OmuPrefix missing = load_adc8_omu_prefix(path);
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.bytes, Adc8OmuBytes{});

    std::vector<std::uint8_t> content(300);
    // The + 1 makes byte 0 non-zero, so losing it cannot pass for padding.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const std::size_t size : {0UL, 5UL, 220UL, 221UL, 222UL, 300UL}) {
        f.write(path, std::vector<std::uint8_t>(
                          content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size)));
        const Adc8OmuPrefix p = load_adc8_omu_prefix(path);
        // The size is capped one byte above the record, which is enough to tell "exact" from
        // "longer": a file of 300 bytes reports 222.
        EXPECT_EQ(p.size, std::min(size, SETTINGS_FILE_SIZE + 1)) << size;
        EXPECT_EQ(p.fits(SizeRule::exact), size == 221) << size;
        EXPECT_EQ(p.fits(SizeRule::at_least), size >= 221) << size;
        for (std::size_t i = 0; i < SETTINGS_FILE_SIZE; ++i)
            ASSERT_EQ(p.bytes[i], i < size ? content[i] : 0) << size << " byte " << i;
    }
}

// ---- read_settings

TEST(ReadSettings, OffsetGroupsFollowTheModes) {
    os::TextReport report;
    Files f;
    // Modes 0..10 on channels 0..10, 255 on channel 11, mode 5 on 12 and mode 6 on 13.
    std::vector<std::uint8_t> modes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255, 5, 6};
    // Factory offsets are built on 1000 and user offsets on -1000, so a mix-up of the two files
    // changes the sign.
    Adc8OmuBytes main = with_modes(offsets_file(1000), modes);
    const Adc8Record rec{main};
    rec.set_sample_delay(300);
    rec.set_hardware_id(0, 0x42);
    rec.set_hardware_id(1, 0x44);
    f.write(f.paths.adc8_omu, bytes_of(main));
    f.write(f.paths.adc8_user, bytes_of(offsets_file(-1000)));

    Settings st;
    st.channels_sl_offset.fill(77);  // a load starts from no offsets
    ASSERT_EQ(read_settings(st, report, false, f.paths), 1);
    EXPECT_EQ(st.sample_delay, 300);
    EXPECT_EQ(st.modules_slaves, (std::array<std::uint8_t, SLOTS>{0x42, 0x44, 0}));
    // The group each channel must read: modes 1, 4 and 5 take group 1, modes 2 and 6 group 2, mode
    // 3 group 3. The other modes here, 255 included, take none and leave both offsets 0.
    const int groups[] = {0, 1, 2, 3, 1, 1, 2, 0, 0, 0, 0, 0, 1, 2};
    for (std::size_t n = 0; n < CHANNELS; ++n) {
        const int g = n < modes.size() ? groups[n] : 0;
        // The part that both files share, without their base. Channel 13 has mode 6, hence group 2
        // and 213, which makes 1213 in the main file and -787 in the user file.
        const int expected = g == 0 ? 0 : 100 * g + static_cast<int>(n);
        EXPECT_EQ(st.channels_sl_operating_mode[n], n < modes.size() ? modes[n] : 0) << n;
        EXPECT_EQ(st.channels_sl_offset[n], g == 0 ? 0 : 1000 + expected) << n;
        EXPECT_EQ(st.channels_user_offset[n], g == 0 ? 0 : -1000 + expected) << n;
    }
    // Mode 5 reads group 1 at 29 + 2n, mode 6 group 2 at 77 + 2n.
    EXPECT_EQ(st.channels_sl_offset[12], rec.offset(1, 12));
    EXPECT_EQ(st.channels_sl_offset[13], rec.offset(2, 13));
}

TEST(ReadSettings, PendingHeaderMergesIntoTheMainFileAndIsConsumed) {
    os::TextReport report;
    Files f;
    Adc8OmuBytes main = with_modes(offsets_file(1000), {1, 1, 1});
    Adc8Record{main}.set_hardware_id(0, 0x42);
    // The modes and offsets differ from those in the main file, so each value read back shows
    // which file it came from.
    Adc8OmuBytes bk = with_modes(offsets_file(5000), {2, 3, 0});
    Adc8Record{bk}.set_sample_delay(7);
    Adc8Record{bk}.set_hardware_id(1, 0x44);
    f.write(f.paths.adc8_omu, bytes_of(main));
    f.write(f.paths.adc8_bk, bytes_of(bk));
    // A mode other than the usual 0644, so that a merge which does not carry over the permissions
    // of the file is noticed.
    ASSERT_EQ(::chmod(f.paths.adc8_omu.c_str(), 0640), 0);

    Settings st;
    ASSERT_EQ(read_settings(st, report, false, f.paths), 1);
    // Header from the pending file, offsets from the main file.
    EXPECT_EQ(st.sample_delay, 7);
    // The header is replaced as a whole: the id 0x42 of the main file gives way to the 0 in the
    // pending one.
    EXPECT_EQ(st.modules_slaves, (std::array<std::uint8_t, SLOTS>{0, 0x44, 0}));
    EXPECT_EQ(st.channels_sl_operating_mode[0], 2);
    EXPECT_EQ(st.channels_sl_operating_mode[1], 3);
    EXPECT_EQ(st.channels_sl_operating_mode[2], 0);
    // The pending mode 2 selects the group and the main file supplies the value. Reading the
    // pending file's own offsets would give 5200.
    EXPECT_EQ(st.channels_sl_offset[0], 1000 + 200);
    EXPECT_EQ(st.channels_sl_offset[1], 1000 + 300 + 1);
    EXPECT_EQ(st.channels_sl_offset[2], 0);

    // Only the header bytes come from the pending file; everything behind them must stay as the
    // main file had it.
    std::vector<std::uint8_t> merged = bytes_of(main);
    std::copy_n(bk.begin(), ADC8_HEADER_SIZE, merged.begin());
    EXPECT_EQ(f.read(f.paths.adc8_omu), merged);
    // Removing the pending file is what marks it as consumed; left in place, it would be merged
    // again at the next start.
    EXPECT_FALSE(file_exists(f.paths.adc8_bk));
    struct stat s {};
    ASSERT_EQ(::stat(f.paths.adc8_omu.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640U);

    // The next start reads the merged file alone, with the same result.
    Settings again;
    ASSERT_EQ(read_settings(again, report, false, f.paths), 1);
    EXPECT_EQ(again.channels_sl_operating_mode, st.channels_sl_operating_mode);
    EXPECT_EQ(again.channels_sl_offset, st.channels_sl_offset);
}

// Any short file among the two settings files fails, leaves both files and the settings alone.
TEST(ReadSettings, ShortPendingOrMainFileFailsAndChangesNothing) {
    os::TextReport report;
    struct Case {
        std::size_t main_size;
        std::size_t bk_size;
    };
    // An empty pending file counts as short and not as absent, so it fails even over a whole main
    // file. A main file of 28 bytes is one short of a full header. In the last three cases the
    // pending file is whole, yet it must not be consumed.
    for (const Case c :
         {Case{221, 220}, Case{221, 0}, Case{220, 221}, Case{28, 221}, Case{0, 221}}) {
        Files f;
        const auto main = bytes_of(with_modes(offsets_file(1000), {1}));
        const auto bk = bytes_of(with_modes(offsets_file(5000), {2}));
        const std::vector<std::uint8_t> main_file(
            main.begin(), main.begin() + static_cast<std::ptrdiff_t>(c.main_size));
        const std::vector<std::uint8_t> bk_file(
            bk.begin(), bk.begin() + static_cast<std::ptrdiff_t>(c.bk_size));
        f.write(f.paths.adc8_omu, main_file);
        f.write(f.paths.adc8_bk, bk_file);
        Settings st;
        // A stale value that no file holds: it must survive, because a failed read may not clear
        // the offsets.
        st.channels_sl_offset.fill(9);
        EXPECT_EQ(read_settings(st, report, false, f.paths), 0) << c.main_size << " " << c.bk_size;
        EXPECT_EQ(st.channels_sl_offset[0], 9);
        EXPECT_EQ(f.read(f.paths.adc8_omu), main_file);
        EXPECT_EQ(f.read(f.paths.adc8_bk), bk_file);
    }
}

TEST(ReadSettings, ShortUserFileGivesTheOffsetsItHolds) {
    os::TextReport report;
    Files f;
    // Channel 0 group 1, channel 1 group 2, channel 2 group 3, channel 23 group 1 (its user
    // offset ends at byte 76, the last of a 77-byte file).
    std::vector<std::uint8_t> modes(CHANNELS, 0);
    // Modes 1 and 5 both select group 1, the only group that fits into the shortened file; modes 6
    // and 3 select groups 2 and 3.
    modes[0] = 1, modes[1] = 6, modes[2] = 3, modes[23] = 5;
    f.write(f.paths.adc8_omu, bytes_of(with_modes(offsets_file(1000), modes)));
    const auto user = bytes_of(offsets_file(-1000));
    f.write(f.paths.adc8_user, std::vector<std::uint8_t>(user.begin(), user.begin() + 77));

    Settings st;
    ASSERT_EQ(read_settings(st, report, false, f.paths), 1);
    EXPECT_EQ(st.channels_user_offset[0], -1000 + 100);
    EXPECT_EQ(st.channels_user_offset[23], -1000 + 100 + 23);
    // Groups 2 and 3 start at bytes 77 and 125, past the end of the file. Their offsets read as 0
    // and the call still succeeds.
    EXPECT_EQ(st.channels_user_offset[1], 0);
    EXPECT_EQ(st.channels_user_offset[2], 0);
    EXPECT_EQ(st.channels_sl_offset[1], 1000 + 200 + 1);  // the factory offsets are whole

    // No user file at all: every user offset 0.
    ASSERT_EQ(std::remove(f.paths.adc8_user.c_str()), 0);
    // The same structure is loaded again, so zeros here also prove that the user offsets of the
    // first load were cleared.
    ASSERT_EQ(read_settings(st, report, false, f.paths), 1);
    EXPECT_EQ(st.channels_user_offset, (std::array<int, CHANNELS>{}));
}

// Every length from 0 to 300 bytes, zeros and 0xFF, for each of the three files read.
TEST(ReadSettings, EveryLengthOfEveryFile) {
    os::TextReport report;
    // The whole file that the damaged ones are set against; channel 0 has mode 1 and so reads
    // group 1.
    const auto good = bytes_of(with_modes(offsets_file(1000), {1, 2, 3}));
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        for (std::size_t size = 0; size <= 300; ++size) {
            const auto bad = filled(size, fill);
            Settings st;
            {  // main file alone
                Files f;
                f.write(f.paths.adc8_omu, bad);
                ASSERT_EQ(read_settings(st, report, false, f.paths), size >= 221 ? 1 : 0) << size;
                // With 0xFF everywhere each mode is 255, which selects no group, so the offsets
                // stay 0 although their bytes would read as -1.
                if (size >= 221 && fill == 0xFF) {
                    EXPECT_EQ(st.sample_delay, 0xFFFF);
                    EXPECT_EQ(st.modules_slaves[2], 0xFF);
                    EXPECT_EQ(st.channels_sl_operating_mode[23], 0xFF);
                    EXPECT_EQ(st.channels_sl_offset, (std::array<int, CHANNELS>{}));  // no group
                }
            }
            {  // pending file over a good main file
                Files f;
                f.write(f.paths.adc8_omu, good);
                f.write(f.paths.adc8_bk, bad);
                ASSERT_EQ(read_settings(st, report, false, f.paths), size >= 221 ? 1 : 0) << size;
                if (size >= 221) {
                    std::vector<std::uint8_t> merged = good;
                    // However long the pending file is, only its header is taken, and the merged
                    // file keeps the 221 bytes of the main one.
                    std::fill_n(merged.begin(), ADC8_HEADER_SIZE, fill);
                    EXPECT_EQ(f.read(f.paths.adc8_omu), merged);
                    EXPECT_FALSE(file_exists(f.paths.adc8_bk));
                } else {
                    // A pending file that is too short must not have touched the main file, not
                    // even in part.
                    EXPECT_EQ(f.read(f.paths.adc8_omu), good);
                }
            }
            {  // user file: never a failure
                Files f;
                f.write(f.paths.adc8_omu, good);
                f.write(f.paths.adc8_user, bad);
                ASSERT_EQ(read_settings(st, report, false, f.paths), 1) << size;
                // Channel 0 in group 1: its user offset is bytes 29, 30, each 0 when the file ends
                // before it.
                const std::uint8_t h = size > 29 ? fill : 0;
                const std::uint8_t l = size > 30 ? fill : 0;
                // A file can end inside an offset: with 30 bytes of 0xFF the high byte is there
                // and the low one counts as 0, giving 0xFF00 or -256. From 31 bytes on the value
                // is -1.
                EXPECT_EQ(st.channels_user_offset[0], bytes_to_signed_integer(h, l)) << size;
            }
        }
    }
}

TEST(ReadSettings, MissingMainFileFails) {
    os::TextReport report;
    Files f;
    Settings st;
    EXPECT_EQ(read_settings(st, report, false, f.paths), 0);
    // A whole pending file does not make up for an absent main file: the read fails and the
    // pending header stays in place.
    f.write(f.paths.adc8_bk, bytes_of(offsets_file(0)));
    EXPECT_EQ(read_settings(st, report, false, f.paths), 0);
    EXPECT_TRUE(file_exists(f.paths.adc8_bk));
}

TEST(ReadSettings, DebugPrints) {
    Files f;
    std::vector<std::uint8_t> modes(CHANNELS, 0);
    // Channels 0 and 5 read group 1, channel 9 group 2 and channel 23 group 3. The others have
    // mode 0 and print no line.
    modes[0] = 4, modes[9] = 2, modes[23] = 3, modes[5] = 1;
    f.write(f.paths.adc8_omu, bytes_of(with_modes(offsets_file(1000), modes)));
    Adc8OmuBytes user{};
    Adc8Record{user}.set_offset(1, 0, -2);
    // Channel 9 is channel 1 of slot 1, as 9 = 1 * 8 + 1. The print shows 300 and then its two
    // bytes in hex, 1 and 2c, without leading zeros.
    Adc8Record{user}.set_offset(2, 9, 300);
    Adc8Record{user}.set_offset(1, 5, 0x0A0B);
    f.write(f.paths.adc8_user, bytes_of(user));

    Settings st;
    os::TextReport report;
    ASSERT_EQ(read_settings(st, report, true, f.paths), 1);
    // Group by group, then channel by channel: slot and channel within the slot.
    EXPECT_EQ(report.text(),
              "Apro il secondo file..\n"
              "Skip dei primi dati..\n"
              "Chiudo il secondo file, i vale: 221\n"
              "OFFSET user ADC SLAVE 0 channel 0 = -2 - ff fe \n"
              "OFFSET user ADC SLAVE 0 channel 5 = 2571 - a b \n"
              "OFFSET user ADC SLAVE 1 channel 1 = 300 - 1 2c \n"
              "OFFSET user ADC SLAVE 2 channel 7 = 0 - 0 0 \n");

    // A pending header over a short main file: the count reached, then the failure.
    f.write(f.paths.adc8_bk, bytes_of(user));
    // The read stops counting at the end of the file, so the text says 100 and no offset lines
    // follow.
    f.write(f.paths.adc8_omu, filled(100, 0));
    os::TextReport failed;
    EXPECT_EQ(read_settings(st, failed, true, f.paths), 0);
    EXPECT_EQ(
        failed.text(),
        "Apro il secondo file..\nSkip dei primi dati..\nChiudo il secondo file, i vale: 100\n");

    os::TextReport quiet;
    EXPECT_EQ(read_settings(st, quiet, false, f.paths), 0);
    EXPECT_EQ(quiet.text(), "");
}

// ---- read_settings_fune_rotom

std::vector<std::uint8_t> f_r_file(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> file(SETTINGS_FILE_SIZE, 0xEE);  // the reserved bytes are not read
    // The given bytes go to the front. The filler behind them is not zero, so a reader that runs
    // past its last field picks up a visibly wrong number.
    std::copy(head.begin(), head.end(), file.begin());
    return file;
}

TEST(ReadFuneRotom, FieldsAndDebugPrints) {
    Files f;
    // Six fields of two bytes, high byte first and without sign: 0x8000 reads as 32768, where an
    // offset with the same bytes would be -32768.
    f.write(f.paths.adc8_f_r,
            f_r_file({0x01, 0x2C, 0x00, 0x02, 0x80, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x05}));
    FilterSettings fs;
    os::TextReport report;
    ASSERT_EQ(read_settings_fune_rotom(fs, report, true, f.paths), 1);
    EXPECT_EQ(report.text(),
              "LENGTH_HALF_ROPE_0: 300 \nLENGTH_HALF_ROPE_1: 2 \nLENGTH_HALF_ROPE_2: 32768 \n"
              "LENGTH_HALF_ROPE_3: 65535 \nLUNGH_ARRAY_MEDIA: 1024 \nGAP_SALTA_ROTOMEDIA: 5 \n");
    EXPECT_EQ(fs.length_half_rope, (std::array<int, 4>{300, 2, 32768, 65535}));
    EXPECT_EQ(fs.lungh_array_media, 1024);
    EXPECT_EQ(fs.gap_salta_rotomedia, 5);

    os::TextReport quiet;
    ASSERT_EQ(read_settings_fune_rotom(fs, quiet, false, f.paths), 1);
    EXPECT_EQ(quiet.text(), "");
}

TEST(ReadFuneRotom, OnlyExactSizeAndAWindowOfOneTo1024) {
    struct Case {
        std::size_t size;
        std::uint8_t window_h, window_l;
        int result;
        const char* printed;
    };
    // The window is the high byte times 256 plus the low byte: 0x0400 is 1024 and still allowed,
    // 0x0401 is 1025 and refused with a message. A wrong size is refused silently, although its
    // window of 16 would be valid. Even 12 bytes, which hold every field that is read, do not
    // pass.
    const Case cases[] = {
        {221, 0x00, 0x01, 1, ""},
        {221, 0x04, 0x00, 1, ""},
        {221, 0x00, 0x00, 0, "LUNGH_ARRAY_MEDIA 0 out of 1..1024\n"},
        {221, 0x04, 0x01, 0, "LUNGH_ARRAY_MEDIA 1025 out of 1..1024\n"},
        {221, 0xFF, 0xFF, 0, "LUNGH_ARRAY_MEDIA 65535 out of 1..1024\n"},
        {220, 0x00, 0x10, 0, ""},
        {222, 0x00, 0x10, 0, ""},
        {12, 0x00, 0x10, 0, ""},
        {0, 0x00, 0x10, 0, ""},
    };
    for (const Case& c : cases) {
        Files f;
        auto file = f_r_file({0, 9, 0, 9, 0, 9, 0, 9, c.window_h, c.window_l, 0, 9});
        // Cuts the file or adds a zero byte to reach the size of the case.
        file.resize(c.size, 0);
        f.write(f.paths.adc8_f_r, file);
        FilterSettings fs;
        fs.lungh_array_media = 16;
        // The file holds 9 here. This field shows a partial store even in the wrong-size cases,
        // where the window in the file is 16, the same as the stale value.
        fs.length_half_rope[0] = 4;
        os::TextReport report;
        EXPECT_EQ(read_settings_fune_rotom(fs, report, false, f.paths), c.result) << c.size;
        EXPECT_EQ(report.text(), c.printed) << c.size;
        // A refused window must leave the lengths alone too, though they come before it in the
        // file, so nothing may be stored until the window has been checked.
        if (c.result == 0) {  // left as it was
            EXPECT_EQ(fs.lungh_array_media, 16);
            EXPECT_EQ(fs.length_half_rope[0], 4);
        }
    }
    Files none;
    FilterSettings fs;
    os::TextReport report;
    EXPECT_EQ(read_settings_fune_rotom(fs, report, false, none.paths), 0);
}

// ---- Non-linearity tables

TEST(ReadCalibration, NinetySixBytesOrTheTableStays) {
    // Each channel takes four bytes, a signed reference and then a signed deviation, so 24
    // channels fill 96 bytes and channel 23 starts at 92. Byte 96 belongs to the over-long file
    // and must be ignored.
    std::vector<std::uint8_t> content(97, 0);
    content[0] = 0x03, content[1] = 0xE8;    // channel 0: reference 1000
    content[2] = 0x00, content[3] = 0x0A;    // deviation 10
    content[92] = 0xFF, content[93] = 0xFE;  // channel 23: -2
    content[94] = 0x80, content[95] = 0x00;  // -32768
    content[96] = 0x7F;
    using Reader = int (*)(NonLinearity&, const LocalFiles&);
    // Pairs each reader with a pointer to the member that names its file, so the same checks run
    // for all three; f.paths.*file picks the path.
    const std::pair<Reader, std::string LocalFiles::*> readers[] = {
        {read_calibration_vg, &LocalFiles::adc8cvg},
        {read_calibration_vp, &LocalFiles::adc8cvp},
        {read_calibration_cc, &LocalFiles::adc8ccc}};
    for (const auto& [reader, file] : readers) {
        for (const std::size_t size : {0UL, 95UL, 96UL, 97UL}) {
            Files f;
            f.write(f.paths.*file,
                    std::vector<std::uint8_t>(content.begin(),
                                              content.begin() + static_cast<std::ptrdiff_t>(size)));
            // Two tables, one untouched and one with stale references: a good file must make both
            // alike, and a short one must leave each as it was.
            NonLinearity zero;
            NonLinearity kept;
            kept.rif.fill(5);
            const int expected = size >= 96 ? 1 : 0;
            EXPECT_EQ(reader(zero, f.paths), expected) << size;
            EXPECT_EQ(reader(kept, f.paths), expected) << size;
            if (expected == 1) {
                for (const NonLinearity* t : {&zero, &kept}) {
                    EXPECT_EQ(t->rif[0], 1000);
                    EXPECT_EQ(t->dev[0], 10);
                    // The stale 5 must be replaced by the zero in the file, so a load overwrites
                    // every entry checked and does not skip zeros.
                    EXPECT_EQ(t->rif[1], 0);
                    EXPECT_EQ(t->rif[23], -2);
                    EXPECT_EQ(t->dev[23], -32768);
                }
            } else {
                EXPECT_EQ(zero.rif, (std::array<int, CHANNELS>{}));
                EXPECT_EQ(zero.dev, (std::array<int, CHANNELS>{}));
                EXPECT_EQ(kept.rif[23], 5);
            }
        }
        // Each reader takes its own file only.
        Files f;
        f.write(f.paths.adc8cvg, content);
        f.write(f.paths.adc8cvp, content);
        f.write(f.paths.adc8ccc, content);
        // The files of the other two readers are still there and valid, so success here would mean
        // that the reader opened the wrong one.
        ASSERT_EQ(std::remove((f.paths.*file).c_str()), 0);
        NonLinearity t;
        EXPECT_EQ(reader(t, f.paths), 0);
    }
}

// ---- labels.lbl

TEST(ReadLabels, Lines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::size_t, std::string>> labels;  // line, label; others empty
    };
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "L" + std::to_string(i) + "\n";
    std::string too_many;
    for (int i = 0; i < 160; ++i) too_many += std::to_string(i) + "\n";
    std::vector<std::pair<std::size_t, std::string>> all;
    for (std::size_t i = 0; i < 152; ++i) all.emplace_back(i, std::to_string(i));
    const std::string long_line(300, 'x');

    // Carriage returns are dropped wherever they stand and do not count towards the 255 characters
    // a label can hold. Of a line of 300, the last 45 characters are thrown away and must not slip
    // into the next label. An empty line still uses up its place, so "third" lands at index 2.
    const Case cases[] = {
        {"empty file", "", {}},
        {"crlf lines", "Tank 1\r\nTank 2\r\n", {{0, "Tank 1"}, {1, "Tank 2"}}},
        {"carriage returns anywhere", "\rP\rump\r\n\r\r\nend\r", {{0, "Pump"}, {2, "end"}}},
        {"last line without line feed", "a\nb", {{0, "a"}, {1, "b"}}},
        {"empty lines", "\n\nthird\n", {{2, "third"}}},
        {"long line cut, next line in place",
         long_line + "\nnext",
         {{0, std::string(255, 'x')}, {1, "next"}}},
        {"255 characters kept whole", std::string(255, 'y') + "\r\n", {{0, std::string(255, 'y')}}},
        {"further lines ignored", too_many, all},
        {"no line feed at all after the last label", too_many.substr(0, too_many.find("151\n") + 3),
         all},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        dir.write("labels.lbl", c.text);
        Labels labels;
        // No case expects this text, so a loader that fills only the labels it finds would be
        // caught by the empty file.
        labels[0][0] = "stale";
        ASSERT_EQ(read_labels(labels, dir.file("labels.lbl")), 1) << c.name;
        std::vector<std::pair<std::size_t, std::string>> got;
        for (std::size_t i = 0; i < LABEL_MODULES * SLOT_CHANNELS; ++i)
            if (const std::string& l = labels[i / 8][i % 8]; !l.empty()) got.emplace_back(i, l);
        EXPECT_EQ(got, c.labels) << c.name;
    }

    // 30 lines: slots A, B, C and six labels of module 3.
    dir.write("labels.lbl", thirty);
    Labels labels;
    ASSERT_EQ(read_labels(labels, dir.file("labels.lbl")), 1);
    EXPECT_EQ(labels[0][0], "L0");
    EXPECT_EQ(labels[2][7], "L23");
    EXPECT_EQ(labels[3][5], "L29");
    EXPECT_EQ(labels[3][6], "");
}

TEST(ReadLabels, MissingFileGivesEmptyLabels) {
    test::TempDir dir;
    Labels labels;
    // The very last label. Unlike the settings and calibration readers, which leave their target
    // alone on failure, this one returns 0 and still clears the whole table.
    labels[18][7] = "stale";
    EXPECT_EQ(read_labels(labels, dir.file("labels.lbl")), 0);
    EXPECT_EQ(labels, Labels{});
}
