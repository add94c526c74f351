#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files.h"
#include "temp_dir.h"

using namespace omu;

TEST(AtomicWrite, ReplacesWholeFileAndKeepsMode) {
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    dir.write("sat.omu", std::string(100, 'x'));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_file_atomic(path, std::string("abc")));
    EXPECT_EQ(dir.read("sat.omu"), "abc");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the target is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
    test::TempDir dir;
    EXPECT_FALSE(write_file_atomic(dir.file("missing/sat.omu"), std::string("abc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(ReadPrefix, MissingShortAndLong) {
    test::TempDir dir;
    EXPECT_FALSE(read_file_prefix(dir.file("none"), 10));
    dir.write("f", std::string("0123456789ABC"));
    EXPECT_EQ(read_file_prefix(dir.file("f"), 10)->size(), 10u);
    EXPECT_EQ(read_file_prefix(dir.file("f"), 20)->size(), 13u);
}

TEST(LeadingInt, AtoiSemantics) {
    for (const auto& [text, v] : {std::pair{"42", 42},
                                  {"  -7abc", -7},
                                  {"+3", 3},
                                  {"x1", 0},
                                  {"", 0},
                                  {"99999999999999", 2147483647},
                                  {"-99999999999999", -2147483647 - 1},
                                  {"\n12", 12}}) {
        EXPECT_EQ(leading_int(text), v) << text;
    }
}

TEST(PlainFileName, Rules) {
    for (const char* ok : {"modbus_rtu", "drv-1.out", ".hidden", "a b"})
        EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/bin/sh", "a\nb"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}
