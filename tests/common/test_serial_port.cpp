/*
 * Checks how a baud rate is turned into a termios speed code, and what text is reported for an
 * unlisted rate or a port that cannot be opened.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>

#include "os/serial_port.h"

using namespace omu;

TEST(SerialPort, SpeedTableAndItsFallBack) {
    struct Case {
        int bps;
        unsigned int code;
        const char* told;
    };
    const char* const fallback = "\nConfiguration error, using default baudrate: 57600\n";
    // Rates must match exactly: 57601 falls back, and so does 460800.
    for (const Case& c : {Case{1200, B1200, ""}, Case{9600, B9600, ""}, Case{57600, B57600, ""},
                          Case{230400, B230400, ""}, Case{0, B57600, fallback},
                          Case{57601, B57600, fallback}, Case{460800, B57600, fallback}}) {
        os::TextReport report;
        EXPECT_EQ(os::speed_code(c.bps, report), c.code) << c.bps;
        EXPECT_EQ(report.text(), c.told) << c.bps;
    }
}

TEST(SerialPort, OpenErrorTellsTheSystemsText) {
    EXPECT_FALSE(os::SerialPort::open("/nonexistent/ttyS0", B57600));
    os::TextReport err;
    // Takes no error argument, so it must directly follow the failed open.
    os::print_open_error(err);
    EXPECT_EQ(err.text(), "Open error on No such file or directory\n");
}
