/*
 * Turns the text that simulated devices and their web servers give back into values a test can
 * compare. Satellite logs are split into lines and then into frames of byte values. A page is
 * fetched over a plain socket, its numeric fields are read into a map, and chosen fields are
 * joined again into the form the page sends. The functions share no mutable state, so tests may
 * call them in any order.
 */
#include "harness.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <regex>
#include <sstream>

namespace omu::harness {

// A final newline adds no empty entry, but blank lines inside the text are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

std::vector<SatFrame> sat_frames(const std::string& log) {
    // A byte is "XX:M" or "XX:S"; a note ("# incomplete") ends the bytes.
    const auto byte = [](const std::string& t) {
        // "0E:S" gives 14; anything else, such as "#", gives -1 and so ends the frame's bytes.
        return t.size() == 4 && t[2] == ':' && std::isxdigit(static_cast<unsigned char>(t[0])) &&
                       std::isxdigit(static_cast<unsigned char>(t[1]))
                   ? std::stoi(t.substr(0, 2), nullptr, 16)
                   : -1;
    };
    std::vector<SatFrame> frames;
    for (const auto& l : lines(log)) {
        if (l.rfind("rx ", 0) != 0) continue;
        std::istringstream in(l.substr(3));
        std::vector<std::uint8_t> bytes;
        for (std::string t; in >> t && byte(t) >= 0;)
            bytes.push_back(static_cast<std::uint8_t>(byte(t)));
        if (bytes.empty()) continue;  // space bytes outside a frame
        const auto at = [&](std::size_t i) { return i < bytes.size() ? int{bytes[i]} : -1; };
        // Braced initializers run left to right, so at() reads the bytes before they are moved
        // out. "rx 03:M 0E:S # hole" gives 3, 14 and -1.
        frames.push_back({at(0), at(1), at(2), std::move(bytes), l});
    }
    return frames;
}

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<HttpReply> http_get(const Device& dev, std::uint16_t port, const std::string& target,
                                  std::chrono::milliseconds timeout) {
    const os::Fd fd = dev.connect_tcp(port);
    if (!fd) return std::nullopt;
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test program.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return std::nullopt;
    std::string raw;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        // The time-out starts afresh for each read, so a slow but steady answer may take longer in
        // total.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::array<char, 4096> buf{};
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        raw.append(buf.data(), static_cast<std::size_t>(n));
    }
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    HttpReply r;
    r.body = raw.substr(end + 4);
    std::istringstream head(raw.substr(0, end));
    std::getline(head, r.status);
    if (r.status.ends_with('\r')) r.status.pop_back();
    for (std::string line; std::getline(head, line);) {
        // The cut at the blank line took the last header's CRLF, so that line has no '\r' to drop.
        if (line.ends_with('\r')) line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header keeps its last value.
        r.header[lower(line.substr(0, colon))] = value;
    }
    return r;
}

std::map<std::string, int> hidden_fields(const std::string& page) {
    // Matches only name, id and value in this order, one space apart, with a whole number as the
    // value.
    static const std::regex field(R"re(name="([a-z_0-9]+)" id="[a-z_0-9]+" value="(-?\d+)")re");
    std::map<std::string, int> out;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), field);
         it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = std::stoi((*it)[2]);
    return out;
}

std::string tokens(const std::map<std::string, int>& fields, const std::string& name, int n) {
    std::string out;
    for (int k = 0; k < n; ++k)
        out += std::to_string(fields.at(name + "_" + std::to_string(k))) + "?";
    return out;
}

bool hardware_available() {
    return OMU_HW_SIM_BUILT != 0;
}

}  // namespace omu::harness
