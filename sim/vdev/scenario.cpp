/*
 * Parses a scenario text with libconfig and extracts what a device starts from: the files with
 * their bytes, the command lines and the seed. Every public function parses the text afresh into
 * its own configuration object, so they share no state and can be called in any order. Strings
 * handed out by libconfig belong to that object, so results are copied before it goes. A missing
 * list gives an empty result, and a syntax error throws before any setting is read.
 */
#include "scenario.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "device/config_file.h"
#include "os/files.h"

namespace omu::vdev {

namespace {

void parse(ConfigFile& cfg, const std::string& scenario) {
    if (config_read_string(cfg.get(), scenario.c_str()) != CONFIG_TRUE)
        throw std::runtime_error("scenario line " + std::to_string(config_error_line(cfg.get())) +
                                 ": " + config_error_text(cfg.get()));
}

// Whitespace is skipped even between the two digits of a byte, so "0 1f f" gives the bytes 01 and
// ff. Empty text gives no bytes.
std::string from_hex(const std::string& hex, const std::string& path) {
    std::string bytes;
    int nibbles = 0;
    unsigned value = 0;
    for (const char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::runtime_error("scenario file " + path + ": bad hex digit");
        // The first digit ends up as the high half: "1F" goes from 1 to 1 * 16 + 15 = 31.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(c) - 'a' + 10);
        if (++nibbles == 2) {
            bytes.push_back(static_cast<char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    if (nibbles != 0) throw std::runtime_error("scenario file " + path + ": odd hex digits");
    return bytes;
}

}  // namespace

std::vector<ScenarioFile> scenario_files(const std::string& scenario, const std::string& base_dir) {
    ConfigFile cfg;
    parse(cfg, scenario);
    std::vector<ScenarioFile> files;
    const config_setting_t* list = config_setting_get_member(cfg.root(), "files");
    for (int i = 0; list != nullptr && i < config_setting_length(list); ++i) {
        const config_setting_t* e = config_setting_get_elem(list, static_cast<unsigned>(i));
        const char* path = nullptr;
        const char* text = nullptr;
        if (config_setting_lookup_string(e, "path", &path) != CONFIG_TRUE)
            throw std::runtime_error("scenario files entry " + std::to_string(i) + ": no path");
        const std::string p = path;
        // The slash ending each prefix keeps out siblings such as /home/omu2/x. The second test
        // refuses a path that matches the prefix and then climbs out through "/../".
        if ((p.rfind("/home/omu/", 0) != 0 && p.rfind("/var/www/", 0) != 0) ||
            p.find("/../") != std::string::npos)
            throw std::runtime_error("scenario file " + p + ": not under /home/omu or /var/www");
        ScenarioFile f{p, {}};
        // The first of text, hex and copy that holds a string wins. A text value ends at its first
        // zero byte, so content with zero bytes needs hex or copy.
        if (config_setting_lookup_string(e, "text", &text) == CONFIG_TRUE) {
            f.bytes = text;
        } else if (config_setting_lookup_string(e, "hex", &text) == CONFIG_TRUE) {
            f.bytes = from_hex(text, p);
        } else if (config_setting_lookup_string(e, "copy", &text) == CONFIG_TRUE) {
            const std::string src = text[0] == '/' ? text : base_dir + "/" + text;
            const auto content = read_small_text(src, 1 << 24);
            if (!content) throw std::runtime_error("scenario file " + p + ": cannot read " + src);
            f.bytes = *content;
        } else {
            throw std::runtime_error("scenario file " + p + ": needs text, hex or copy");
        }
        files.push_back(std::move(f));
    }
    return files;
}

std::vector<std::vector<std::string>> scenario_programs(const std::string& scenario) {
    ConfigFile cfg;
    parse(cfg, scenario);
    std::vector<std::vector<std::string>> programs;
    const config_setting_t* list = config_setting_get_member(cfg.root(), "programs");
    for (int i = 0; list != nullptr && i < config_setting_length(list); ++i) {
        const config_setting_t* words = config_setting_get_elem(list, static_cast<unsigned>(i));
        std::vector<std::string> argv;
        for (int w = 0; w < config_setting_length(words); ++w) {
            const char* word = config_setting_get_string_elem(words, w);
            // Checked before the word is stored, because building a std::string from a null
            // pointer is undefined.
            if (word == nullptr)
                throw std::runtime_error("scenario programs entry " + std::to_string(i) +
                                         ": words must be strings");
            argv.emplace_back(word);
        }
        // Entries without words are dropped, so each command line returned has at least its
        // program name.
        if (!argv.empty()) programs.push_back(std::move(argv));
    }
    return programs;
}

std::uint64_t scenario_seed(const std::string& scenario) {
    ConfigFile cfg;
    parse(cfg, scenario);
    long long seed = 1;
    // A failed lookup leaves the variable alone, so the default 1 stands. A negative seed wraps:
    // -1 becomes 2^64 - 1, and scenario_with_seed turns that back into -1.
    config_lookup_int64(cfg.get(), "seed", &seed);
    return static_cast<std::uint64_t>(seed);
}

// The result is written out anew from the parsed settings, so comments and layout of the input are
// lost.
std::string scenario_with_seed(const std::string& scenario, std::uint64_t seed) {
    ConfigFile cfg;
    parse(cfg, scenario);
    // The old seed must go first, since libconfig refuses to add a second setting of the same
    // name. Having none to remove is fine.
    config_setting_remove(cfg.root(), "seed");
    config_setting_t* s = config_setting_add(cfg.root(), "seed", CONFIG_TYPE_INT64);
    if (s == nullptr || config_setting_set_int64(s, static_cast<long long>(seed)) != CONFIG_TRUE)
        throw std::runtime_error("cannot set the scenario's seed");
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) throw std::runtime_error("cannot write the scenario");
    config_write(cfg.get(), out);
    // The stream must be closed before text and size are used; only a flush or close makes them
    // valid.
    std::fclose(out);
    // The buffer comes from malloc and is the caller's to free, even if building the string
    // throws.
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return std::string(text, size);
}

}  // namespace omu::vdev
