// 64-bit time and file offsets on every build, the 32-bit device included: relay timestamps and
// file times stay right past 2038, files past 2 GiB keep their size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <limits>

#include "os/fd.h"
#include "temp_dir.h"

TEST(TargetAbi, TimeAndOffsetTypesAre64Bit) {
    EXPECT_EQ(sizeof(time_t), 8u);
    EXPECT_EQ(sizeof(timeval{}.tv_sec), 8u);
    EXPECT_EQ(sizeof(off_t), 8u);
    EXPECT_TRUE(std::numeric_limits<float>::is_iec559);
}

TEST(TargetAbi, FileSizesAndTimesPastTheLimitsOf32Bits) {
    omu::test::TempDir dir;
    const std::string path = dir.file("big");
    const omu::os::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
    ASSERT_TRUE(fd);

    // A sparse file of 5 GiB and one byte at its end.
    const off_t size = (off_t{5} << 30) + 3;
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    const char byte = 'x';
    ASSERT_EQ(::pwrite(fd.get(), &byte, 1, size - 1), 1);
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), size);
    char back = 0;
    ASSERT_EQ(::pread(fd.get(), &back, 1, size - 1), 1);
    EXPECT_EQ(back, 'x');

    // 2040-01-01 00:00:00 UTC as a file time and as a calendar date.
    const time_t y2040 = 2208988800;
    const timespec times[2] = {{y2040, 0}, {y2040, 500}};
    ASSERT_EQ(::futimens(fd.get(), times), 0);
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, y2040);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&y2040, &tm), nullptr);
    EXPECT_EQ(tm.tm_year, 140);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
}
