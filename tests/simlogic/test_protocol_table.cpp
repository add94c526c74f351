// The device's command table against the simulated module's own command set: each named command
// is answered by the satellites the table says, with or without data as the table says, and the
// typed views read back what the writes of the same name stored.
#include <gtest/gtest.h>

#include <algorithm>

#include "sat/protocol.h"
#include "sat/settings.h"
#include "satellite.h"

namespace omu::sim {
namespace {

using sat::Cmd;

// Calls the module's handler directly at time 0 with the module's own address filled in, so
// framing, the check byte and answer timing play no part in these tests. Data left out goes as
// zeros.
Reply send(Satellite& s, std::uint8_t cmd, std::uint8_t cmdv, const sat::Data& data = {}) {
    Request req;
    req.address = s.cfg.address;
    req.cmd = cmd;
    req.cmdv = cmdv;
    req.data = data;
    return s.handle(req, 0.0);
}

// Copies the whole reply payload, which must not be longer than sat::Payload; whatever a shorter
// one leaves over stays zero.
sat::Payload payload(const Reply& r) {
    sat::Payload p{};
    std::ranges::copy(r.payload, p.begin());
    return p;
}

Satellite module(SatType type) {
    SatelliteConfig cfg;
    cfg.type = type;
    return Satellite(cfg, 1);
}

TEST(ProtocolTable, EachCommandIsAnsweredByTheSatellitesTheTableNames) {
    for (const sat::Command& c : sat::COMMANDS) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(c.carries_data, carries_data(c.code));
        // Command value 1 is a valid page or setting for every command but the frequency.
        const std::uint8_t cmdv = c.code == Cmd::frequency_write ? 50 : 1;
        for (const SatType type : {SatType::ai, SatType::pt100, SatType::out}) {
            // A new module for each command and type, so that a value stored by one write cannot
            // affect the next answer.
            Satellite s = module(type);
            const bool relay = type == SatType::out;
            // The comparison settles the commands that are not by_all. For by_relay it is true ==
            // relay, so only OUT answers; for the rest it is false == relay, so AI and PT100
            // answer and OUT must refuse.
            const bool answered = c.answered == sat::Answered::by_all ||
                                  (c.answered == sat::Answered::by_relay) == relay;
            EXPECT_EQ(send(s, c.code, cmdv).code, answered ? c.code : REFUSED) << type_name(type);
        }
    }
    // Codes are unique, and a code outside the table is refused.
    for (std::size_t i = 0; i < sat::COMMANDS.size(); ++i)
        for (std::size_t j = i + 1; j < sat::COMMANDS.size(); ++j)
            EXPECT_NE(sat::COMMANDS[i].code, sat::COMMANDS[j].code);
    Satellite s = module(SatType::ai);
    EXPECT_EQ(send(s, 2, 1).code, REFUSED);
}

TEST(ProtocolTable, IdentityRecordDecodesTheModulesIdentity) {
    SatelliteConfig cfg;
    cfg.type = SatType::pt100;
    cfg.fw = {3, 1, 4};
    cfg.hw = {1, 5, 9};
    // The two bytes differ so that a swapped order would show: 0x0102 is 258, the other way round
    // it would be 513.
    cfg.serial = 0x0102;
    cfg.samples = 12;
    cfg.pr6 = 33;
    cfg.freq = 60;
    cfg.build = 0x1234;
    Satellite s(cfg, 1);
    const sat::Payload p = payload(send(s, Cmd::identity_read, 0));
    const sat::IdentityRecord id(p);
    EXPECT_EQ(id.fw(), (std::array<std::uint8_t, 3>{3, 1, 4}));
    EXPECT_EQ(id.hw(), (std::array<std::uint8_t, 3>{1, 5, 9}));
    EXPECT_EQ(id.serial(), 258);
    EXPECT_EQ(id.type(), sat::TYPE_PT100);
    EXPECT_EQ(id.samples(), 12);
    EXPECT_EQ(id.pr6(), 33);
    EXPECT_EQ(id.frequency(), 60);
    EXPECT_EQ(id.build(), 0x1234);
    EXPECT_EQ(id.spare(), 0);

    // The hardware and serial write shows in the next identity read.
    sat::Data d{};
    // Bytes 0 to 2 are the hardware version, bytes 3 and 4 the serial, high byte first: 0xFF, 0xFE
    // reads back as 0xFFFE.
    d[0] = 2;
    d[1] = 7;
    d[2] = 1;
    d[3] = 0xFF;
    d[4] = 0xFE;
    ASSERT_EQ(send(s, Cmd::hw_serial_write, 1, d).code, Cmd::hw_serial_write);
    const sat::Payload q = payload(send(s, Cmd::identity_read, 0));
    EXPECT_EQ(sat::IdentityRecord(q).hw(), (std::array<std::uint8_t, 3>{2, 7, 1}));
    EXPECT_EQ(sat::IdentityRecord(q).serial(), 0xFFFE);
}

TEST(ProtocolTable, ReadsGiveBackWhatTheWriteOfTheSameNameStored) {
    Satellite s = module(SatType::ai);

    sat::Data rope{};
    // A range takes two bytes, low byte first, so range r starts at byte 2r. Giving each range its
    // own number shows up a read from the wrong range.
    for (std::size_t r = 0; r < sat::ROPE_RANGES; ++r) rope[2 * r] = static_cast<std::uint8_t>(r);
    rope[7] = 0x01;  // range 3 above one byte: 0x0103
    ASSERT_EQ(send(s, Cmd::rope_write, 1, rope).code, Cmd::rope_write);
    const sat::Payload rp = payload(send(s, Cmd::rope_read, 0));
    EXPECT_EQ(sat::rope_half_length(rp, 0), 0);
    EXPECT_EQ(sat::rope_half_length(rp, 2), 2);
    EXPECT_EQ(sat::rope_half_length(rp, 3), 0x0103);

    sat::Data rolling{};
    // Low byte first: 0x2C + 256 x 0x01 = 44 + 256 = 300, a length that needs both bytes. The gap
    // follows in byte 2.
    rolling[0] = 0x2C;
    rolling[1] = 0x01;  // 300
    rolling[2] = 7;
    ASSERT_EQ(send(s, Cmd::rolling_average_write, 1, rolling).code, Cmd::rolling_average_write);
    const sat::Payload ra = payload(send(s, Cmd::rolling_average_read, 0));
    EXPECT_EQ(sat::rolling_length(ra), 300);
    EXPECT_EQ(sat::rolling_gap(ra), 7);

    // The delay travels in the command value itself, without data, and comes back in payload byte
    // 0. Byte 16 is the first-start flag, which a new module keeps raised until first_start_clear.
    ASSERT_EQ(send(s, Cmd::frame_delay_write, 35).code, Cmd::frame_delay_write);
    const sat::Payload fd = payload(send(s, Cmd::frame_delay_read, 1));
    EXPECT_EQ(fd[0], 35);
    EXPECT_EQ(fd[16], sat::FIRST_START);
    ASSERT_EQ(send(s, Cmd::first_start_clear, 0).code, Cmd::first_start_clear);
    EXPECT_NE(payload(send(s, Cmd::frame_delay_read, 1))[16], sat::FIRST_START);

    sat::Data label{};
    std::ranges::fill(label, 'x');
    label[0] = 'A';
    ASSERT_EQ(send(s, Cmd::label_write, 1, label).code, Cmd::label_write);
    const sat::Payload lb = payload(send(s, Cmd::label_read, 1));
    // The payload goes on after the data bytes with the flag byte, so only its first DATA_SIZE
    // bytes are compared.
    EXPECT_TRUE(std::ranges::equal(label, std::span(lb).first<sat::DATA_SIZE>()));

    sat::Data page{};
    page[0] = 0x34;
    page[1] = 0x12;
    const std::uint8_t p = sat::offset_page(2);
    ASSERT_EQ(send(s, Cmd::calibration_write, p, page).code, Cmd::calibration_write);
    EXPECT_EQ(sat::payload_word(payload(send(s, Cmd::calibration_read, p)), 0), 0x1234);
    // The offset page and the calibration page of one index are stored apart: writing the first
    // leaves the second at zero.
    EXPECT_EQ(
        sat::payload_word(payload(send(s, Cmd::calibration_read, sat::calibration_page(2))), 0), 0);
}

TEST(ProtocolTable, RelayPagesCarryOneChannelInEveryOtherByte) {
    SatelliteConfig cfg;
    cfg.type = SatType::out;
    cfg.relay_build = 0x0203;
    Satellite s(cfg, 1);
    std::array<std::uint8_t, sat::CHANNELS> outputs{};
    outputs[0] = 1;
    // Channel c sits in byte 2c, so channel 7 lands in byte 14. Two of the 16 bytes are set, which
    // leaves the 14 zeros counted below.
    outputs[7] = 1;
    const sat::Data sent = sat::relay_page(outputs);
    EXPECT_EQ(sent[0], 1);
    EXPECT_EQ(sent[14], 1);
    EXPECT_EQ(std::ranges::count(sent, 0), 14);
    ASSERT_EQ(send(s, Cmd::relay_page_write, sat::RELAY_OUTPUTS_PAGE, sent).code,
              Cmd::relay_page_write);
    // Written to the outputs page but read from the actual page, so this shows that the outputs
    // followed the command, not merely that the page was stored.
    const sat::Payload actual = payload(send(s, Cmd::relay_page_read, sat::RELAY_ACTUAL_PAGE));
    for (std::size_t c = 0; c < sat::CHANNELS; ++c)
        EXPECT_EQ(sat::relay_channel(actual, c), outputs[c]) << c;

    // Cleared first, so that channel 3 alone carries a value into the defaults page.
    outputs = {};
    outputs[3] = sat::POWER_UP_LAST_STATUS;
    ASSERT_EQ(
        send(s, Cmd::relay_page_write, sat::RELAY_DEFAULTS_PAGE, sat::relay_page(outputs)).code,
        Cmd::relay_page_write);
    const sat::Payload defaults = payload(send(s, Cmd::relay_page_read, sat::RELAY_DEFAULTS_PAGE));
    EXPECT_EQ(sat::relay_channel(defaults, 3), sat::POWER_UP_LAST_STATUS);

    const sat::Payload controller =
        payload(send(s, Cmd::relay_page_read, sat::RELAY_CONTROLLER_PAGE));
    // This value comes from relay_build in the configuration, not from a write; swapped bytes
    // would read 0x0302.
    EXPECT_EQ(sat::relay_controller_build(controller), 0x0203);
}

}  // namespace
}  // namespace omu::sim
