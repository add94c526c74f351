// The Overview's data: the values named by the dictionary that the export writes, read as a
// Modbus client reads them from the server image, with their units and the satellites' states.
#include <gtest/gtest.h>

#include "backend/overview.h"
#include "export/sic.h"
#include "web/dictionary.h"

namespace omu::web {
namespace {

// The device's local list (two REAL values) and satellite 1's list (status and two channels), as
// the export writes them, and the zones' formats.
struct Export {
    std::string dictionary =
        sic::dd_open("Local") + sic::dd_entry(sic::DEVICE_FORM, "Tank (m)", 7) +
        sic::dd_entry(sic::DEVICE_FORM, "Slot A CH2", 9) + sic::dd_close(sic::DEVICE_FORM) +
        sic::dd_open("SAT 1") + sic::dd_entry(sic::PANEL_FORM, "SAT 1 status", 55) +
        sic::dd_entry(sic::PANEL_FORM, "SAT 1 CH1", 57) +
        sic::dd_entry(sic::PANEL_FORM, "SAT 1 CH2", 59) + sic::dd_close(sic::PANEL_FORM);
    std::string table = sic::zone_block(1, 7, 54, sic::Format::REAL) +
                        sic::zone_block(2, 55, 72, sic::Format::REAL);
};

TEST(Dictionary, NamesEveryValueWithItsRegisterFormatAndUnit) {
    const Export e;
    ChannelModes modes;
    modes.local_mode[1] = 6;  // 4-20 mA
    modes.sat_type[0] = 2;    // PT100
    const std::vector<NamedValue> v = name_values(read_dictionary(e.dictionary, e.table), modes);
    ASSERT_EQ(v.size(), 5u);
    // A unit in the name wins over the mode's.
    EXPECT_EQ(v[0].label, "Tank");
    EXPECT_EQ(v[0].unit, "m");
    EXPECT_EQ(v[1].unit, "mA");
    EXPECT_EQ(v[1].value.register_number, 9);
    EXPECT_TRUE(v[1].value.real);
    EXPECT_EQ(v[2].value.list, "SAT 1");
    EXPECT_TRUE(v[2].status);
    EXPECT_EQ(v[3].sat, 0);
    EXPECT_EQ(v[3].unit, "\u00b0C");
    // Without a zone a value is INT.
    EXPECT_FALSE(read_dictionary(e.dictionary, "").at(1).real);
}

TEST(Dictionary, RelayOutputsAndMalformedEntries) {
    const std::string dict = sic::dd_open("SAT 2") + sic::dd_entry(sic::PANEL_FORM, "OUT 1", 74) +
                             "<SI name = \"ID\" type = \"list\">'broken\n" +
                             sic::dd_entry(sic::PANEL_FORM, "no register", 0);
    ChannelModes modes;
    modes.sat_type[1] = 3;
    const auto v = name_values(read_dictionary(dict, ""), modes);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].relay);
    EXPECT_EQ(v[0].unit, "");
}

TEST(Overview, ValuesAreWhatAClientReadsAndStopsAreMarked) {
    const Export e;
    OverviewInput in;
    in.device_name = "PLANT \"1\"";
    in.values = name_values(read_dictionary(e.dictionary, e.table), ChannelModes{});
    in.image.emplace();
    const auto put = [&](std::size_t at, float f) {
        const Slot s = float_slot(f);
        std::copy(s.begin(), s.end(), in.image->begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(local_slot_offset(0, 1), 2.5f);
    put(sat_channel_offset(0, 0), -1.25f);
    put(sat_block_offset(1), 1.0f);  // satellite 2: communication error
    in.layout.float_enabled = true;
    in.layout.sat_float.fill(1);
    in.sat_omu.emplace();
    (*in.sat_omu)[0] = 1;                     // satellite 1 installed, running
    (*in.sat_omu)[sat::SAT_RECORD_SIZE] = 2;  // satellite 2 installed
    in.daemons = {{"sat.out", true}, {"server.out", false}};
    const std::string json = overview_json(in);
    EXPECT_NE(json.find("\"device\":\"PLANT \\\"1\\\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"list\":\"Local\",\"name\":\"Slot A CH2\",\"value\":2.500"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"name\":\"SAT 1 CH1\",\"value\":-1.250"), std::string::npos) << json;
    EXPECT_EQ(json.find("SAT 1 status"), std::string::npos) << json;  // with its satellite
    EXPECT_NE(json.find("{\"number\":1,\"type\":\"da definire\",\"status\":0,\"text\":\"RUN\","
                        "\"ok\":true}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"number\":2,\"type\":\"da definire\",\"status\":1"), std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"name\":\"server.out\",\"running\":false}"), std::string::npos);

    // Without the server image nothing is read: no value, no status.
    in.image.reset();
    const std::string stopped = overview_json(in);
    EXPECT_NE(stopped.find("\"image\":false"), std::string::npos);
    EXPECT_NE(stopped.find("\"name\":\"Slot A CH2\",\"value\":null"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("\"status\":null,\"text\":\"no acquisition\",\"ok\":false"),
              std::string::npos);
}

}  // namespace
}  // namespace omu::web
