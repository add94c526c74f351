// regexport with stand-in contributors (small scripts that log how they were called and append
// parts made by the export writer): the device's own list, the order and arguments of the
// contributors, the numbering handed on, the limit, files that cannot be written.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "regexport/export.h"
#include "sic_checker.h"
#include "temp_dir.h"

namespace omu::regexport {
namespace {

using namespace std::chrono_literals;

// The defaulted equality lets the tests compare whole vectors, so a missing, extra or misplaced
// entry fails as surely as a wrong field.
struct Entry {
    std::string id, script;
    int svidx;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries_of(const std::string& dict) {
    static const std::regex entry(
        R"re(\t\t\t<SI name = "ID" type = "list">'([^']*)'<SI name = "Description" type = "string"/>\n {18}<SI name = "Mapping" type = "list">\n {21}<SI name = "Script" type = "string">'([^']*)'</SI>\n {21}<SI name = "DataID" type = "list">\n {24}<SI name = "SVidx" type = "string">'0\.0\.0\.(\d+)'</SI>\n)re");
    std::vector<Entry> out;
    for (auto it = std::sregex_iterator(dict.begin(), dict.end(), entry);
         it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3])});
    return out;
}

// googletest builds a new fixture for each test, but the runs within one test share the directory.
// A test that loops over cases therefore has to remove what the previous case left.
struct Export : testing::Test {
    test::TempDir dir;
    Paths paths;
    std::string page;

    void SetUp() override {
        for (const char* d : {"cgi", "drivers/cfg", "plug-in/ai", "plug-in/others"})
            std::filesystem::create_directories(dir.file(d));
        paths.www = dir.path();
        paths.satpanel = dir.file("cgi/satpanel.cgi");
        paths.core_cfg = dir.file("core.cfg");
        paths.float_enabled = dir.file("float_enabled");
        paths.files = {dir.file("registertable.sic"), dir.file("dictionary.sic"),
                       dir.file("drivers/cfg/generating_info.inf")};
        // The device name is the eighth line. It ends in a carriage return here, which must not
        // end up in the name.
        dir.write("core.cfg", "1\n2\n3\n4\n5\n6\n7\nPLANT-7\r\n9\n");
        dir.write("float_enabled", "0\n");
    }

    std::string script(const std::string& name, const std::string& body) const {
        dir.write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(dir.file(name).c_str(), 0755);
        return dir.file(name);
    }

    // A contributor that logs its arguments and the generating-info file it was handed, appends
    // one zone and one "DD" list, and hands on the next zone number.
    std::string contributor(const std::string& name, int zone, const std::string& tail = "") {
        // The parts are made here and stored beside the script, which merely appends them with
        // cat. For zone 1 the range is 101 to 102. The zone is fixed by the argument, not read
        // from the generating-info file, so a contributor run out of turn shows as a wrong zone
        // order in the table.
        dir.write(name + ".zones", sic::zone_block(zone, 100 + zone, 101 + zone, sic::Format::INT));
        dir.write(name + ".dd",
                  sic::dd_open("PART") +
                      sic::dd_entry(sic::PANEL_FORM, "V" + std::to_string(zone), 100 + zone) +
                      sic::dd_close(sic::PANEL_FORM));
        // The log line has to come first: it records the generating-info file as it was handed
        // over, and the printf further down overwrites it. For zone 0 that printf leaves 1 and 1
        // on two lines, which the next contributor logs as [11].
        return script(name, log_line() + "cat '" + dir.file(name + ".zones") + "' >> '" +
                                paths.files.register_table + "'\ncat '" + dir.file(name + ".dd") +
                                "' >> '" + paths.files.dictionary + "'\nprintf '" +
                                std::to_string(zone + 1) + "\\r\\n1\\r\\n' > '" +
                                paths.files.generating_info + "'\n" + tail);
    }
    // The shell strips the directory from $0, joins the arguments with spaces and drops the line
    // ends of the generating-info file, so its two numbers stand together: 2 and 1 become [21].
    std::string log_line() const {
        return "echo \"${0##*/} $* [$(tr -d '\\r\\n' < '" + paths.files.generating_info +
               "')]\" >> '" + dir.file("log") + "'\n";
    }

    Outcome run(std::chrono::seconds limit = CONTRIBUTOR_LIMIT) {
        std::FILE* f = std::tmpfile();
        Outcome outcome = run_export(f, paths, limit);
        // A stream that has been written to needs a repositioning call before it is read.
        std::rewind(f);
        page.clear();
        // c is an int so that the end of the file stays distinct from a byte of value 255.
        for (int c; (c = std::fgetc(f)) != EOF;) page += static_cast<char>(c);
        std::fclose(f);
        return outcome;
    }
};

TEST_F(Export, DeviceListInBothLayouts) {
    struct Case {
        const char* float_enabled;  // nullptr: no file
        const char* core_cfg;       // nullptr: no file
        std::string name;
        // Expected svidx of the running, status and reserved entries. They step by one when the
        // flag file holds 0 and by two when it holds 1 or is missing.
        std::vector<int> registers;
    };
    const std::vector<Case> cases = {
        {"0\n", "1\n2\n3\n4\n5\n6\n7\nPLANT-7\r\n9\n", "PLANT-7", {1, 2, 3}},
        {"1\n", "1\n2\n3\n4\n5\n6\n7\nPLANT-7\r\n9\n", "PLANT-7", {1, 3, 5}},
        {nullptr, "1\n2\n3\n4\n5\n6\n7\nPLANT-7", "PLANT-7", {1, 3, 5}},
        // 24 characters at most; quotes and brackets cannot break the files.
        {"0",
         "1\n2\n3\n4\n5\n6\n7\nA-very-long-device-name-of-30c\n",
         "A-very-long-device-name-",
         {1, 2, 3}},
        {"0", "1\n2\n3\n4\n5\n6\n7\nit's <x>\n", "it_s _x_", {1, 2, 3}},
        {"0", "only\nseven\n3\n4\n5\n6\n7\n", "", {1, 2, 3}},
        {"0", nullptr, "", {1, 2, 3}},
    };
    // No contributor is installed: each is skipped, the device's own list stands alone.
    for (const Case& c : cases) {
        // A nullptr in the case means that the file must be absent, so the copy from SetUp or from
        // the previous case has to go first. Removing a file that is not there is no error.
        std::filesystem::remove(paths.float_enabled);
        std::filesystem::remove(paths.core_cfg);
        if (c.float_enabled) dir.write("float_enabled", c.float_enabled);
        if (c.core_cfg) dir.write("core.cfg", c.core_cfg);
        run();
        const std::string dict = dir.read("dictionary.sic");
        EXPECT_EQ(test::check_sic(dict).error, "") << c.name;
        EXPECT_NE(dict.find("         <SI name = \"DD\" type = \"list\">'" + c.name +
                            "_OMU_STATUS'<SI name = \"Description\" type = \"string\"/>\n"),
                  std::string::npos)
            << dict;
        EXPECT_EQ(entries_of(dict),
                  (std::vector<Entry>{
                      {c.name + "_DEVICE_RUNNING", c.name + "_OMU_RUNNING", c.registers[0]},
                      {c.name + "_DEVICE_STATUS", c.name + "_OMU_FAULT", c.registers[1]},
                      {c.name + "_OMU_RESERVED", c.name + "_OMU_RESERVED", c.registers[2]}}))
            << dict;
        // The IDs list of the device closes at 13 spaces.
        EXPECT_NE(dict.find("               </SI>\n             </SI>\n            <SI name = "
                            "\"DVs\" type = \"list\">\n"),
                  std::string::npos);
    }
}

TEST_F(Export, ContributorsInOrderOnAFreshNumbering) {
    // The name is followed by CR LF, which must be cut off before the program can be found.
    dir.write("ai-plugin", "stub.cgi\r\n");
    contributor("plug-in/ai/stub.cgi", 0);
    contributor("cgi/satpanel.cgi", 1);
    for (int port = 1; port <= 6; ++port) dir.write("serial_" + std::to_string(port), "drv");
    // All six ports name this one driver. It logs but hands on no number, so the numbering stays
    // at 2 and 1 through all six calls and reaches the last plug-in unchanged.
    script("drivers/drv", log_line());
    contributor("plug-in/others/other", 2);
    // It is executable like the others, so its absence from the log shows that the leading dot
    // keeps it from being run.
    script("plug-in/others/.hidden", log_line());
    // What an earlier export left: the first contributor must not continue from it.
    dir.write("drivers/cfg/generating_info.inf", "7\r\n99\r\n");

    const Outcome outcome = run();
    EXPECT_TRUE(outcome.table_written);
    EXPECT_TRUE(outcome.dictionary_written);
    EXPECT_TRUE(outcome.stopped.empty());
    EXPECT_EQ(dir.read("log"),
              "stub.cgi -g [00]\n"
              "satpanel.cgi -g [11]\n"
              "drv -g p 1 [21]\ndrv -g p 2 [21]\ndrv -g p 3 [21]\n"
              "drv -g p 4 [21]\ndrv -g p 5 [21]\ndrv -g p 6 [21]\n"
              "other -g [21]\n");

    const test::SicCheck table = test::check_sic(dir.read("registertable.sic"));
    EXPECT_EQ(table.error, "");
    EXPECT_EQ(table.zones, (std::vector<std::string>{"Zone0", "Zone1", "Zone2"}));
    // The last closing tag has no line end after it, the one place where check_sic accepts that.
    EXPECT_TRUE(dir.read("registertable.sic").ends_with("   </SI>\n</SI>"));
    const test::SicCheck dict = test::check_sic(dir.read("dictionary.sic"));
    EXPECT_EQ(dict.error, "");
    // The frame, the device list with its three entries, three parts of one entry each.
    EXPECT_EQ(dict.lists, 3 + 17 + 3 * 11);
    EXPECT_EQ(page, result_text(outcome, paths.files));
    EXPECT_NE(page.find("<br /> <center>Sic files created<br /><small>"), std::string::npos);
}

// Asks for the list of contributors without running it. The programs named here are not installed:
// a name is judged by its text and the content of its file, while skipping absent programs is left
// to the run.
TEST_F(Export, NamesThatAreNotPlainAreNeverRun) {
    struct Case {
        const char* ai_plugin;  // nullptr: no file
        // Element i is the content of serial_(i + 1). A nullptr or an index past the end means
        // that the file does not exist.
        std::vector<const char*> ports;
        std::vector<Contributor> expected;
    };
    const std::string ai = dir.file("plug-in/ai/");
    const std::string drv = dir.file("drivers/");
    const Contributor panel{paths.satpanel, {"-g"}};
    // Kept in a variable because the case below stores only the pointer from c_str().
    const std::string too_long = std::string(256, 'a') + "\n";  // no file name is that long
    // A refused or empty port name drops that port alone, and the others keep the number of their
    // file: "d" still gets 4 after ports 2 and 3 are dropped. A missing port file drops all
    // drivers, even those of the ports before it.
    const std::vector<Case> cases = {
        {"../x",
         {"a", "b", "c", "d", "e", "f"},
         {panel,
          {drv + "a", {"-g", "p", "1"}, 5ms},
          {drv + "b", {"-g", "p", "2"}, 5ms},
          {drv + "c", {"-g", "p", "3"}, 5ms},
          {drv + "d", {"-g", "p", "4"}, 5ms},
          {drv + "e", {"-g", "p", "5"}, 5ms},
          {drv + "f", {"-g", "p", "6"}, 0ms}}},
        {"lin ear",
         {"a", "../x", "", "d", "/bin/sh", "f"},
         {panel,
          {drv + "a", {"-g", "p", "1"}, 5ms},
          {drv + "d", {"-g", "p", "4"}, 5ms},
          {drv + "f", {"-g", "p", "6"}, 0ms}}},
        // A port file missing: no driver at all.
        {"linear.cgi\n", {"a", "b", "c", nullptr, "e", "f"}, {{ai + "linear.cgi", {"-g"}}, panel}},
        {nullptr, {}, {panel}},
        {too_long.c_str(), {}, {panel}},
        {"", {}, {panel}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.file("ai-plugin"));
        if (c.ai_plugin) dir.write("ai-plugin", c.ai_plugin);
        for (int port = 1; port <= 6; ++port) {
            const std::string file = "serial_" + std::to_string(port);
            std::filesystem::remove(dir.file(file));
            const auto i = static_cast<std::size_t>(port - 1);
            if (i < c.ports.size() && c.ports[i]) dir.write(file, c.ports[i]);
        }
        EXPECT_EQ(contributors(paths.www, paths.satpanel), c.expected) << c.ai_plugin;
    }
}

// The second contributor uses exec, so the sleep replaces the shell and stopping the contributor's
// process ends the sleep itself.
TEST_F(Export, HangingContributorIsStoppedAndTheExportGoesOn) {
    dir.write("ai-plugin", "stub.cgi");
    contributor("plug-in/ai/stub.cgi", 0);
    // A zone begun and never finished, then the program hangs.
    script("cgi/satpanel.cgi", log_line() +
                                   "printf '      <SI name = \"Zone1\" type = \"list\">\\n' "
                                   ">> '" +
                                   paths.files.register_table + "'\nexec sleep 100");
    // Takes zone 1 because the stopped program never handed on a number: the file still holds the
    // 1 and 1 left by the first contributor, hence [11] twice in the log.
    contributor("plug-in/others/other", 1);

    const auto t0 = std::chrono::steady_clock::now();
    const Outcome outcome = run(1s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(outcome.stopped, std::vector<std::string>{paths.satpanel});
    EXPECT_EQ(dir.read("log"), "stub.cgi -g [00]\nsatpanel.cgi -g [11]\nother -g [11]\n");
    EXPECT_NE(page.find("<br /><center>Stopped after 1 s: " + paths.satpanel + "</center>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<br /><center>The export is incomplete</center>"), std::string::npos);
    EXPECT_EQ(page.find("Sic files created"), std::string::npos);
    EXPECT_NE(page.find("value=\"Back\""), std::string::npos);
    // The partial zone stays; the files are finished all the same.
    const std::string table = dir.read("registertable.sic");
    // The value just before Range_IDMax is the lower bound. 101 is that of the last plug-in's
    // zone, 101 to 102, while the first contributor's zone starts at 100, so this shows that the
    // export went on after the stop.
    EXPECT_NE(table.find("'101'</SI>\n         <SI name = \"Range_IDMax\""), std::string::npos);
    EXPECT_TRUE(table.ends_with("</SI>"));
    // The unfinished Zone1 is still open when the next zone starts. The checker then expects nine
    // spaces, three for each of three open lists, and finds six.
    EXPECT_NE(test::check_sic(table).error, "");
    EXPECT_EQ(test::check_sic(dir.read("dictionary.sic")).error, "");
}

TEST_F(Export, FileThatCannotBeWrittenIsReported) {
    // The directory "missing" is never created, so the file cannot be opened, while the
    // dictionary's path stays usable.
    paths.files.register_table = dir.file("missing/registertable.sic");
    const Outcome outcome = run();
    EXPECT_FALSE(outcome.table_written);
    EXPECT_TRUE(outcome.dictionary_written);
    EXPECT_EQ(page.find("Sic files created"), std::string::npos);
    EXPECT_NE(
        page.find("<br /><center>Error, " + paths.files.register_table + " not written</center>"),
        std::string::npos)
        << page;
    EXPECT_EQ(page.find("Error, " + paths.files.dictionary), std::string::npos);
    // "Incomplete" belongs to a stopped contributor; a file that cannot be written has its own
    // message.
    EXPECT_EQ(page.find("incomplete"), std::string::npos);
    EXPECT_EQ(test::check_sic(dir.read("dictionary.sic")).error, "");
    EXPECT_FALSE(std::filesystem::exists(paths.files.register_table));
    // The numbering is reset even though the table failed. No contributor is installed to
    // overwrite it, so the starting values can be read here directly.
    EXPECT_EQ(dir.read("drivers/cfg/generating_info.inf"), "0\r\n0\r\n");
}

}  // namespace
}  // namespace omu::regexport
