// Requests the pages never send, to every backend of the web installation as the web server
// starts it (a CGI with its query or its POST body), on the sample device: each is refused and
// every file under /home/omu and /var/www stays as it was, byte for byte.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "harness.h"

namespace omu::harness {
namespace {

namespace fs = std::filesystem;

// Every file of the trees, by host path. The settings locks (path + ".lock") are the lock's,
// not settings: taking one on a refused request is allowed.
std::map<std::string, std::string> snapshot(const Device& dev) {
    std::map<std::string, std::string> files;
    for (const char* root : {"/home/omu", "/var/www"})
        for (const auto& e : fs::recursive_directory_iterator(dev.host_path(root))) {
            if (!e.is_regular_file() || e.path().extension() == ".lock") continue;
            std::ostringstream bytes;
            bytes << std::ifstream(e.path(), std::ios::binary).rdbuf();
            files[e.path().string()] = bytes.str();
        }
    return files;
}

struct BadRequest {
    const char* program;  // under /var/www
    const char* request;  // the query of a GET, or the body of a POST
};

// Malformed, out of range, unknown words, names that are not plain; valid requests a satellite
// or a channel of the sample device cannot take.
constexpr BadRequest BAD[] = {
    {"cgi/nonlinearity.cgi", ""},
    {"cgi/nonlinearity.cgi", "op=erase"},
    {"cgi/nonlinearity.cgi", "op=reset_vg&slot=0"},
    {"cgi/nonlinearity.cgi", "op=reset&slot=3&channel=0"},
    {"cgi/nonlinearity.cgi", "op=reset&slot=0&channel=8"},
    {"cgi/nonlinearity.cgi", "op=reset&slot=-1"},
    {"cgi/nonlinearity.cgi", "op=new&slot=0&channel=0&value=40000"},
    {"cgi/nonlinearity.cgi", "op=new&slot=0&channel=0&value=12abc"},
    {"cgi/nonlinearity.cgi", "op=new&slot=0&channel=0&value=%zz"},
    {"cgi/nonlinearity.cgi", "op=new&slot=0&channel=0"},
    {"cgi/nonlinearity.cgi", "op=new&op=reset&slot=0&channel=0&value=1"},
    {"cgi/nonlinearity.cgi", "op=new&slot=1&channel=3&value=100"},  // a disabled channel
    {"cgi/sat_offset.cgi", ""},
    {"cgi/sat_offset.cgi", "op=zero&index=0&channel=0&code=1&mode=1"},
    {"cgi/sat_offset.cgi", "op=reset&index=16&channel=0&code=1&mode=1"},
    {"cgi/sat_offset.cgi", "op=reset&index=-1&channel=0&code=1&mode=1"},
    {"cgi/sat_offset.cgi", "op=reset&index=0&channel=8&code=1&mode=1"},
    {"cgi/sat_offset.cgi", "op=reset&index=0&channel=0&code=99&mode=99"},
    {"cgi/sat_offset.cgi", "op=reset&index=4&channel=0&code=1&mode=1"},  // not installed
    {"cgi/sat_offset.cgi", "op=reset&index=2&channel=0&code=1&mode=1"},  // the relay satellite
    {"cgi/sat_offset.cgi", "op=set&index=0&channel=0&code=1&mode=1"},
    {"cgi/sat_offset.cgi", "op=set&index=0&channel=0&code=1&mode=1&value=70000"},
    {"cgi/sat_offset.cgi", "op=set&index=0&channel=0&code=1&mode=1&value=0%00"},
    {"cgi/save_inputs.cgi", ""},
    {"cgi/save_inputs.cgi", "label_1_0=Boiler"},
    {"cgi/save_inputs.cgi", "s_cfg=1-2-3&f_cfg=0&float_enabled=1"},
    {"cgi/save_inputs.cgi", "type_4_0=1&label_4_0=x&float_enabled=1"},
    {"cgi/save_inputs.cgi", "type_1_8=1&label_1_8=x&float_enabled=1"},
    {"cgi/save_inputs.cgi", "float_enabled=2"},
    {"cgi/panel.cgi", ""},
    {"cgi/panel.cgi", "w=16&w=new_1"},
    {"cgi/panel.cgi", "w=0&w=format"},
    {"cgi/panel.cgi", "w=0%3Breboot&w=new_1"},
    {"cgi/panel.cgi", "w=0&w=delete_sat&w=9"},
    {"cgi/reset_user_offset.cgi", ""},
    {"cgi/reset_user_offset.cgi", "r=R"},
    {"cgi/reset_user_offset.cgi", "x=r"},
    {"command-to-plugin.php", ""},
    {"command-to-plugin.php", "cmd=%20-s"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=../ai/linear.cgi"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=/ai/linear.cgi"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=ai/sub/linear.cgi"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=ai/..%2F..%2F..%2Fbin%2Fsh"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=ai/linear.cgi%00x"},
    {"command-to-plugin.php", "cmd=%20-s&plugin_name=ai/lin%20ear.cgi"},
    // An unbalanced quote. (A save with too few values is the plug-in's: it takes them as 0.)
    {"command-to-plugin.php", "cmd=%20-s%20junk%20%22&plugin_name=ai/linear.cgi"},
    {"cgi/overview.cgi", "w=0&w=delete_sat&w=0"},
};

TEST(WebBadRequests, ChangeNoFile) {
    Device dev(DeviceOptions().with_hardware().with_scenario_file(SAMPLE_SCENARIO));
    const auto before = snapshot(dev);
    ASSERT_FALSE(before.empty());
    for (const BadRequest& bad : BAD) {
        const std::string program = std::string("/var/www/") + bad.program;
        ASSERT_TRUE(dev.file_exists(program)) << program;
        // As a GET with the query, as a POST with the body, and as a POST whose body ends
        // before its announced length.
        StartOptions get;
        get.env = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", bad.request}};
        StartOptions post;
        post.env = {{"REQUEST_METHOD", "POST"},
                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                    {"CONTENT_LENGTH", std::to_string(std::string(bad.request).size())}};
        StartOptions cut = post;
        cut.env["CONTENT_LENGTH"] = std::to_string(std::string(bad.request).size() + 7);
        for (const auto& [how, opts, body] :
             {std::tuple{"GET", get, std::string()},
              std::tuple{"POST", post, std::string(bad.request)},
              std::tuple{"cut POST", cut, std::string(bad.request)}}) {
            const RunResult r = dev.run({program}, body, 20s, opts);
            EXPECT_TRUE(r.status) << how << " " << program << "?" << bad.request;
            EXPECT_EQ(r.out.find("no such page"), std::string::npos) << program;
            const auto after = snapshot(dev);
            EXPECT_TRUE(after == before)
                << how << " " << program << "?" << bad.request << " changed a file:\n"
                << r.output;
            if (after != before) {
                for (const auto& [path, bytes] : after)
                    if (!before.contains(path) || before.at(path) != bytes) ADD_FAILURE() << path;
                for (const auto& [path, bytes] : before)
                    if (!after.contains(path)) ADD_FAILURE() << path << " removed";
                return;
            }
        }
    }
}

}  // namespace
}  // namespace omu::harness
