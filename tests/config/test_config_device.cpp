// config.cgi as the device runs it: installed, in a virtual device, reading the device's files.
#include "harness.h"
#include "local/settings.h"

namespace omu::harness {
namespace {

constexpr const char* CONFIG = "/var/www/cgi/config.cgi";

TEST(ConfigDevice, PageOfTheDeviceFiles) {
    Device dev;
    local::Adc8OmuBytes file{};
    // The record is a view over file: the setters below change the array itself, so they must run
    // before its bytes are written to the device.
    const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(file)};
    r.set_hardware_id(1, 0x44);
    // Channels are numbered through all slots, eight to a slot, so 8 + 3 is slot B, channel 3. Its
    // code 2 makes the page take the offset from group 2, hence -40 in offset_2_3.
    r.set_channel_mode(8 + 3, 2);
    r.set_offset(2, 8 + 3, -40);
    dev.write_file("/home/omu/adc8.omu",
                   std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    dev.write_file("/home/omu/labels.lbl", "\n\n\n\n\n\n\n\n\n\n\nFlow <m3/h>\n");
    dev.write_file("/home/omu/float_enabled", "0");

    const RunResult page = dev.run({CONFIG, "whatever", "args"});
    EXPECT_EQ(page.status, 0);
    EXPECT_TRUE(page.out.starts_with("Content-type: text/html\n\n<br /><fieldset><legend>"))
        << page.out.substr(0, 80);
    EXPECT_NE(page.out.find("<center><b>Slot B - Hardware id 68</b>"), std::string::npos);
    EXPECT_NE(page.out.find("name=\"offset_2_3\" id=\"offset_2_3\" value=\"-40\""),
              std::string::npos);
    EXPECT_NE(page.out.find("value=\"Flow &lt;m3/h&gt;\" size=\"30\""), std::string::npos);
    EXPECT_NE(page.out.find("value=\"0\" checked> Integer"), std::string::npos);
    EXPECT_TRUE(page.out.ends_with("</form> </center> <br /><br /> \n"));

    // The argument only contains "--version", yet it selects the version text; the unrelated
    // arguments of the first run did not.
    const RunResult version = dev.run({CONFIG, "x--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "\nconfig\nVersion:1.0.3\n");

    // Without its files: float format, no slot, the fields still there.
    ASSERT_EQ(dev.run({"/bin/rm", "/home/omu/adc8.omu", "/home/omu/labels.lbl",
                       "/home/omu/float_enabled"})
                  .status,
              0);
    const RunResult bare = dev.run({CONFIG});
    EXPECT_EQ(bare.status, 0);
    // The space between the tags marks a slot's fieldset; the data format's fieldset, which opens
    // the page, has none.
    EXPECT_EQ(bare.out.find("<fieldset> <legend>"), std::string::npos);
    EXPECT_NE(bare.out.find("value=\"1\" checked>  Float"), std::string::npos);
    EXPECT_NE(bare.out.find("name=\"type_3_7\" id=\"type_3_7\" value=\"0\""), std::string::npos);
}

}  // namespace
}  // namespace omu::harness
