// Control lines and scenario loading of the simulated satellite bus.
#include <algorithm>
#include <functional>
#include <map>
#include <type_traits>

#include "satellite_bus_impl.h"
#include "sim_text.h"

namespace omu::sim {

namespace {

using Words = std::vector<std::string>;

// Changes the simulated bus from outside, either by one text command at a time or by a whole
// scenario read through libconfig. SatelliteBus::control splits a line into words, handles the
// commands that need no module first, then looks up the addressed module and edits its
// configuration, faults or parameters in place. SatelliteBus::load builds a new bus group by
// group, filling one SatelliteConfig through a table of handlers keyed by setting name before it
// adds the module. Both routes meet in apply_fault, so a fault is written the same way in a
// command and in a scenario. The helpers report a problem as text, with an empty string for
// success, and control puts "error: " before it.
std::string err(const std::string& what) {
    return "error: " + what;
}

// Accepts three spellings per type, and nothing else: "Ai", for example, gives no value. The
// callers turn that into their own error text.
std::optional<SatType> parse_type(const std::string& w) {
    if (w == "AI" || w == "ai" || w == "1") return SatType::ai;
    if (w == "PT100" || w == "pt100" || w == "2") return SatType::pt100;
    if (w == "OUT" || w == "out" || w == "3") return SatType::out;
    return {};
}

// "KIND[=ARG] [count=N] [cmd=C]" applied to a module; returns an error text or "".
std::string apply_fault(Module& mod, const Words& w, std::size_t first) {
    // Reading starts at word `first`, because the control line has "fault ADDR" in front (first is
    // 2) while a scenario string begins with the kind itself (first is 0).
    if (first >= w.size()) return "fault kind missing";
    std::string kind = w[first];
    std::string arg;
    // A kind without '=' leaves arg empty. "truncate=5 count=2" gives kind "truncate", arg "5" and
    // then f.count 2.
    if (const auto kv = key_value(kind)) std::tie(kind, arg) = *kv;
    Fault f{FaultKind::silent};
    // The options are read before the module is touched, so a bad one returns with the module
    // unchanged.
    for (std::size_t i = first + 1; i < w.size(); ++i) {
        const auto kv = key_value(w[i]);
        // Both options share the range 0..255. A count of 0 equals the default and so means "until
        // cleared", while a cmd of 0 is a real command number, since "all commands" is -1.
        const auto v = kv ? parse_long(kv->second, 0, 255) : std::nullopt;
        if (!kv || !v || (kv->first != "count" && kv->first != "cmd"))
            return "bad fault option \"" + w[i] + "\" (count=N, cmd=C)";
        (kv->first == "count" ? f.count : f.cmd) = static_cast<int>(*v);
    }
    // These two are states of the satellite itself and not entries in mod.faults. They have
    // nowhere to keep a count or a command, so both are refused here.
    if (kind == "activity" || kind == "stuck") {
        if (f.count != 0 || f.cmd >= 0) return kind + " takes no count or cmd";
        if (kind == "activity") {
            mod.sat.activity_fault = true;
            return "";
        }
        const auto ch = parse_long(arg, 0, 7);
        if (!ch) return "stuck needs a channel: stuck=0..7";
        // Channels add up over several calls: stuck=0 followed by stuck=3 gives the mask 0x09. The
        // shift binds tighter than the |, so no brackets are needed.
        mod.sat.stuck_mask = static_cast<std::uint8_t>(mod.sat.stuck_mask | 1u << *ch);
        return "";
    }
    // The names here and in the table of clear_faults must stay the same, otherwise a fault could
    // be set by name but not cleared by name.
    static const std::map<std::string, FaultKind> kinds{
        {"silent", FaultKind::silent},   {"nack", FaultKind::nack},
        {"badcrc", FaultKind::badcrc},   {"wrongaddr", FaultKind::wrongaddr},
        {"staleec", FaultKind::staleec}, {"truncate", FaultKind::truncate}};
    const auto it = kinds.find(kind);
    if (it == kinds.end())
        return "unknown fault \"" + kind +
               "\" (silent nack badcrc wrongaddr staleec truncate[=N] activity stuck=CH)";
    f.kind = it->second;
    // Plain "truncate" keeps the default of 22 from Fault. An explicit 0 is allowed.
    if (f.kind == FaultKind::truncate && !arg.empty()) {
        const auto n = parse_long(arg, 0, 22);
        if (!n) return "truncate=N needs 0..22 bytes";
        f.arg = static_cast<int>(*n);
    } else if (!arg.empty()) {
        return kind + " takes no value";
    }
    // Faults are appended without looking for an earlier one of the same kind, so the same fault
    // can be in the list twice, each with its own count and cmd.
    mod.faults.push_back(f);
    return "";
}

// Undoes what apply_fault sets. "all" has to reset three places: the fault list, the activity flag
// and the stuck mask. Clearing "stuck" frees all channels at once, as there is no form for a
// single one.
std::string clear_faults(Module& mod, const std::string& kind) {
    auto drop = [&](FaultKind k) {
        // Removes each entry of the kind, whatever its count or cmd. Finding none is not an error,
        // so clearing twice succeeds.
        std::erase_if(mod.faults, [&](const Fault& f) { return f.kind == k; });
    };
    static const std::map<std::string, FaultKind> kinds{
        {"silent", FaultKind::silent},   {"nack", FaultKind::nack},
        {"badcrc", FaultKind::badcrc},   {"wrongaddr", FaultKind::wrongaddr},
        {"staleec", FaultKind::staleec}, {"truncate", FaultKind::truncate}};
    if (kind == "all") {
        mod.faults.clear();
        mod.sat.activity_fault = false;
        mod.sat.stuck_mask = 0;
    } else if (kind == "activity") {
        mod.sat.activity_fault = false;
    } else if (kind == "stuck") {
        mod.sat.stuck_mask = 0;
    } else if (const auto it = kinds.find(kind); it != kinds.end()) {
        drop(it->second);
    } else {
        return "unknown fault \"" + kind + "\"";
    }
    return "";
}

// Reads exactly N integers in 0..hi from word `first` to the end of the line. Too few words, too
// many words or one bad value all give false.
template <std::size_t N, typename T>
bool parse_values(const Words& w, std::size_t first, std::array<T, N>& out, long hi) {
    if (w.size() != first + N) return false;
    // The values are collected in a local array and copied out only when all are good, so a
    // failure at the last word leaves the target as it was.
    std::array<T, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto x = parse_long(w[first + i], 0, hi);
        if (!x) return false;
        v[i] = static_cast<T>(*x);
    }
    out = v;
    return true;
}

// "set ADDR KEY VALUES..." on a module's stored parameters.
std::string set_param(Satellite& s, const Words& w) {
    // Four words are the least any key needs: "set", the address, the key and one value. This also
    // makes w[3] valid for all the branches below.
    if (w.size() < 4) return "set ADDR KEY VALUE...";
    const std::string& key = w[2];
    auto& c = s.cfg;
    std::array<long, 1> one{};
    // Holds the value as a long until its range is checked. parse_values starts at word 3, so a
    // second value on the line is refused as well.
    auto single = [&](long hi) { return parse_values(w, 3, one, hi); };
    if (key == "label") {
        // The line was split into words, so the label is joined again with single spaces, then cut
        // or padded to 16 characters. "set 3 label Pump A" stores "Pump A" and ten spaces.
        c.label.clear();
        for (std::size_t i = 3; i < w.size(); ++i) c.label += (i > 3 ? " " : "") + w[i];
        c.label.resize(16, ' ');
        return "";
    }
    if (key == "page") {
        // Pages are numbered from 1 on the line and from 0 in the array, so page 9 is pages[8].
        // The 16 bytes start at word 4, which makes a valid line exactly 20 words long.
        const auto n = parse_long(w[3], 1, 9);
        std::array<std::uint8_t, 16> page{};
        if (!n || !parse_values(w, 4, page, 255)) return "set ADDR page 1..9 B0 .. B15";
        c.pages[static_cast<std::size_t>(*n - 1)] = page;
        return "";
    }
    // A single value stored as the parameter's own type.
    const auto store = [&](auto& to, long hi) {
        if (!single(hi)) return false;
        to = static_cast<std::remove_reference_t<decltype(to)>>(one[0]);
        return true;
    };
    bool ok = true;
    if (key == "delay")
        ok = store(c.delay_ms, 255);
    else if (key == "samples")
        ok = store(c.samples, 255);
    else if (key == "pr6")
        ok = store(c.pr6, 255);
    else if (key == "freq")
        ok = store(c.freq, 255);
    else if (key == "switch")
        ok = store(c.switch_id, 255);
    else if (key == "serial")
        ok = store(c.serial, 65535);
    else if (key == "build")
        ok = store(c.build, 65535);
    else if (key == "first_start")
        ok = store(s.first_start, 1);
    else if (key == "fw")
        ok = parse_values(w, 3, c.fw, 255);
    else if (key == "hw")
        ok = parse_values(w, 3, c.hw, 255);
    else if (key == "rope")
        ok = parse_values(w, 3, c.rope, 65535);
    else if (key == "rolling") {
        // Length and gap are separate fields, so the pair is read into a local array first and
        // both are assigned together or not at all.
        std::array<std::uint16_t, 2> v{};
        ok = parse_values(w, 3, v, 65535);
        if (ok) std::tie(c.rolling_length, c.rolling_gap) = std::pair{v[0], v[1]};
    } else if (key == "defaults")
        ok = parse_values(w, 3, c.defaults, 2);
    else if (key == "outputs") {
        // Sets what the outputs were told to do. The actual state follows below only where the
        // channel is not stuck.
        ok = parse_values(w, 3, s.commanded, 1);
        if (ok) {
            // A channel whose bit is set in stuck_mask keeps its actual state. With the mask 0x08,
            // channel 3 stays as it was while the other seven take the new command.
            for (std::size_t ch = 0; ch < 8; ++ch)
                if ((s.stuck_mask >> ch & 1) == 0) s.actual[ch] = s.commanded[ch];
        }
    } else
        return "unknown parameter \"" + key + "\"";
    // Also the place where a wrong number of values ends up, since parse_values does not tell that
    // apart from a value out of range.
    return ok ? "" : "bad value for " + key;
}

}  // namespace

// Carries out one command line and returns its answer: "ok", the requested text, or a line
// starting with "error: ". now_s is the bus time from which boot and power-off delays are counted.
// The order of the tests matters: commands without an address come first, then those that may name
// an empty address, then those that need a module.
std::string SatelliteBus::control(const std::string& line, double now_s) {
    auto& m = *impl_;
    const Words w = split_words(line);
    if (w.empty()) return err("empty command");
    const std::string& cmd = w[0];

    if (cmd == "log") return log_command(*this, w);
    if (cmd == "list") {
        std::string out;
        // Slot i holds address i + 1, and empty slots are skipped. A bus without modules gives an
        // empty text.
        for (std::size_t i = 0; i < m.modules.size(); ++i)
            if (m.modules[i])
                out += (out.empty() ? "" : " ") + std::to_string(i + 1) + ":" +
                       type_name(m.modules[i]->sat.cfg.type);
        return out;
    }
    // This has to come before the address is parsed, because "all" is no number and would be
    // refused there. The fraction is 0.1 when left out.
    if (cmd == "holes" && w.size() >= 3 && w[1] == "all") {
        const auto thr = parse_double(w[2]);
        const auto frac = w.size() == 4 ? parse_double(w[3]) : std::optional<double>(0.1);
        if (!thr || !frac || w.size() > 4 || *frac < 0 || *frac > 1)
            return err("holes ADDR|all THRESHOLD_MS [FRACTION 0..1]");
        // Reached only with both values checked, so either all plugged modules change or none
        // does. An empty bus also answers "ok".
        for (auto& mod : m.modules)
            if (mod) {
                mod->sat.cfg.hole_threshold_ms = *thr;
                mod->sat.cfg.hole_fraction = *frac;
            }
        return "ok";
    }

    if (w.size() < 2) return err("unknown command \"" + line + "\"");
    const auto addr = parse_long(w[1], 1, 16);
    if (!addr) return err("address 1..16 expected, got \"" + w[1] + "\"");
    const int a = static_cast<int>(*addr);

    if (cmd == "add" || cmd == "replace") {
        SatelliteConfig cfg;
        // "add" starts from the default configuration even when the address is in use. "replace"
        // needs a module there and takes over what belongs to the place rather than to the unit.
        if (const Module* old = m.module(a); old != nullptr && cmd == "replace") {
            // Another module on the same field wiring and line.
            cfg.inputs = old->sat.cfg.inputs;
            cfg.hole_threshold_ms = old->sat.cfg.hole_threshold_ms;
            cfg.hole_fraction = old->sat.cfg.hole_fraction;
            cfg.boot_s = old->sat.cfg.boot_s;
            cfg.type = old->sat.cfg.type;
            // A new unit has a new serial number, one above the old. The cast makes 65535 wrap to
            // 0. A serial=N option overrides this, because the options are read afterwards.
            cfg.serial = static_cast<std::uint16_t>(old->sat.cfg.serial + 1);
        } else if (cmd == "replace") {
            return err("no satellite at " + w[1]);
        }
        cfg.address = static_cast<std::uint8_t>(a);
        // An invalid value, such as type=XYZ or serial=70000, fails its condition and so ends in
        // the same error as an unknown option. Nothing is plugged in that case.
        for (std::size_t i = 2; i < w.size(); ++i) {
            const auto kv = key_value(w[i]);
            if (kv && kv->first == "type" && parse_type(kv->second)) {
                cfg.type = *parse_type(kv->second);
            } else if (kv && kv->first == "serial" && parse_long(kv->second, 0, 65535)) {
                cfg.serial = static_cast<std::uint16_t>(*parse_long(kv->second, 0, 65535));
            } else {
                return err("bad option \"" + w[i] + "\" (type=AI|PT100|OUT serial=N)");
            }
        }
        // The module is plugged with the time it is up, one boot time from now. With now_s at 100
        // and boot_s at 1.5 that is 101.5.
        m.plug(cfg, now_s + cfg.boot_s);
        return "ok";
    }

    Module* mod = m.module(a);
    if (mod == nullptr) return err("no satellite at " + w[1]);
    Satellite& sat = mod->sat;

    if (cmd == "remove" && w.size() == 2) {
        // This destroys the module that mod and sat refer to, so neither may be used after it.
        m.modules[static_cast<std::size_t>(a - 1)].reset();
        return "ok";
    }
    if (cmd == "state" && w.size() == 2) {
        std::string s = sat.state_text();
        // The satellite's own text knows nothing of the bus time, so the boot phase is added here
        // from deaf_until.
        if (now_s < mod->deaf_until) s += " booting=1";
        return s;
    }
    if (cmd == "powercycle" && w.size() <= 3) {
        const auto off = w.size() == 3 ? parse_double(w[2]) : std::optional<double>(0.0);
        if (!off || *off < 0) return err("powercycle ADDR [OFF_SECONDS]");
        // The module is deaf for the off time plus the boot time: at now_s 100, with 2 s off and a
        // boot time of 1.5 s, until 103.5. Its state is reset at once, not when that time is over.
        mod->deaf_until = now_s + *off + sat.cfg.boot_s;
        sat.power_up();
        // Answers still waiting to be sent would otherwise go out although the module has lost
        // power. They are found by their third byte, compared with the address; answers with other
        // addresses stay queued.
        std::erase_if(m.pending,
                      [&](const Answer& ans) { return ans.bytes.size() > 2 && ans.bytes[2] == a; });
        return "ok";
    }
    if (cmd == "input" && w.size() >= 4)
        return input_command(sat.cfg.inputs, w, now_s, "channel 0..7 or all expected");
    if (cmd == "fault") {
        const auto e = apply_fault(*mod, w, 2);
        return e.empty() ? "ok" : err(e);
    }
    // Without a kind everything is cleared, just as with "all".
    if (cmd == "clear" && w.size() <= 3) {
        const auto e = clear_faults(*mod, w.size() == 3 ? w[2] : "all");
        return e.empty() ? "ok" : err(e);
    }
    // The same rules as for "holes all", but for one module. Both values are checked before either
    // is stored.
    if (cmd == "holes" && (w.size() == 3 || w.size() == 4)) {
        const auto thr = parse_double(w[2]);
        const auto frac = w.size() == 4 ? parse_double(w[3]) : std::optional<double>(0.1);
        if (!thr || !frac || *frac < 0 || *frac > 1)
            return err("holes ADDR|all THRESHOLD_MS [FRACTION 0..1]");
        sat.cfg.hole_threshold_ms = *thr;
        sat.cfg.hole_fraction = *frac;
        return "ok";
    }
    if (cmd == "set") {
        const auto e = set_param(sat, w);
        return e.empty() ? "ok" : err(e);
    }
    // A known command with the wrong number of words also ends here: "remove 3 now" matches no
    // branch above.
    return err("unknown command \"" + line + "\"");
}

// Scenario: one group per module in the `satellites` list.
std::optional<SatelliteBus> SatelliteBus::load(const config_setting_t* satellites,
                                               std::uint64_t seed, std::string& error) {
    // The bus is built locally, and each error returns nothing together with a text in `error`, so
    // a caller does not get a partly filled bus.
    SatelliteBus bus(seed);
    // No `satellites` setting at all is valid and gives an empty bus.
    if (satellites == nullptr) return bus;
    // A libconfig array can hold only scalars, so an empty one counts as no satellites, while a
    // filled one fails at the group test below.
    if (!config_setting_is_list(satellites) && !config_setting_is_array(satellites)) {
        error = setting_path(satellites) + ": a list of satellite groups is needed";
        return {};
    }
    const int n = config_setting_length(satellites);
    for (int i = 0; i < n; ++i) {
        const config_setting_t* g = config_setting_get_elem(satellites, static_cast<unsigned>(i));
        if (!config_setting_is_group(g)) {
            error = setting_path(g) + ": a satellite group is needed";
            return {};
        }
        // The address is read ahead of the other settings so that a duplicate is reported before
        // the rest of the group is looked at, wherever it stands in the group.
        const config_setting_t* as = config_setting_get_member(g, "address");
        if (as == nullptr) {
            error = setting_path(g) + ": address missing";
            return {};
        }
        const auto address = setting_long(as, 1, 16, error);
        if (!address) return {};
        // Sees the groups before this one, because each is added to the bus at the end of its
        // turn.
        if (bus.impl_->module(static_cast<int>(*address)) != nullptr) {
            error =
                setting_path(as) + ": a second satellite at address " + std::to_string(*address);
            return {};
        }
        // Both are new for each group, so nothing carries over from one satellite to the next. The
        // handlers below refer to them, which is why the table is built anew for each group.
        SatelliteConfig c;
        c.address = static_cast<std::uint8_t>(*address);
        std::vector<std::string> faults;

        // Like the helpers after it, this writes the target only when the setting is valid. On
        // failure the setting_ function has put its message in `error`, so false is all that needs
        // to be returned.
        auto byte = [&](const config_setting_t* s, std::uint8_t& out, long hi = 255) {
            const auto v = setting_long(s, 0, hi, error);
            if (v) out = static_cast<std::uint8_t>(*v);
            return v.has_value();
        };
        auto word = [&](const config_setting_t* s, std::uint16_t& out) {
            const auto v = setting_long(s, 0, 65535, error);
            if (v) out = static_cast<std::uint16_t>(*v);
            return v.has_value();
        };
        auto number = [&](const config_setting_t* s, double& out) {
            const auto v = setting_double(s, error);
            if (v) out = *v;
            return v.has_value();
        };
        // The size of the target sets how many integers are needed: a two-element array takes
        // exactly two, neither fewer nor more.
        auto bytes = [&](const config_setting_t* s, auto& out, long hi = 255) {
            const auto v = setting_longs(s, out.size(), true, 0, hi, error);
            if (v)
                std::ranges::transform(*v, out.begin(), [](long x) {
                    return static_cast<std::remove_reference_t<decltype(out[0])>>(x);
                });
            return v.has_value();
        };
        using Handler = std::function<bool(const config_setting_t*)>;
        // One handler for each setting a group may have. A handler returns false only with `error`
        // set. "address" was read above, and its entry is there so that the loop below does not
        // call it unknown.
        const std::map<std::string, Handler> keys{
            {"address", [](const config_setting_t*) { return true; }},
            {"type",
             [&](const config_setting_t* s) {
                 // The type may be a name or a number. A number from 1 to 3 is cast straight to
                 // SatType, so the enum's values must match that range.
                 std::optional<SatType> t;
                 if (config_setting_type(s) == CONFIG_TYPE_STRING)
                     t = parse_type(config_setting_get_string(s));
                 else if (const auto v = setting_long(s, 1, 3, error))
                     t = static_cast<SatType>(*v);
                 // setting_long has already explained a bad number, so this text is used only when
                 // no error is set yet, as with an unknown name.
                 if (!t && error.empty())
                     error = setting_path(s) + ": type is \"AI\", \"PT100\" or \"OUT\"";
                 if (t) c.type = *t;
                 return t.has_value();
             }},
            {"serial", [&](const config_setting_t* s) { return word(s, c.serial); }},
            {"fw", [&](const config_setting_t* s) { return bytes(s, c.fw); }},
            {"hw", [&](const config_setting_t* s) { return bytes(s, c.hw); }},
            {"build", [&](const config_setting_t* s) { return word(s, c.build); }},
            {"samples", [&](const config_setting_t* s) { return byte(s, c.samples); }},
            {"pr6", [&](const config_setting_t* s) { return byte(s, c.pr6); }},
            {"freq", [&](const config_setting_t* s) { return byte(s, c.freq); }},
            {"delay", [&](const config_setting_t* s) { return byte(s, c.delay_ms); }},
            {"switch", [&](const config_setting_t* s) { return byte(s, c.switch_id); }},
            {"label",
             [&](const config_setting_t* s) {
                 const auto v = setting_string(s, error);
                 if (v) c.label = *v;
                 return v.has_value();
             }},
            {"first_start",
             [&](const config_setting_t* s) {
                 const auto v = setting_long(s, 0, 1, error);
                 if (v) c.first_start = *v == 1;
                 return v.has_value();
             }},
            {"pages",
             [&](const config_setting_t* s) {
                 // Pages fill the array from the first one on. A list shorter than nine leaves the
                 // remaining pages at their defaults.
                 if (!config_setting_is_list(s) || config_setting_length(s) > 9) {
                     error = setting_path(s) + ": a list of at most 9 pages is needed";
                     return false;
                 }
                 for (int p = 0; p < config_setting_length(s); ++p) {
                     const auto v =
                         setting_longs(config_setting_get_elem(s, static_cast<unsigned>(p)), 16,
                                       true, 0, 255, error);
                     if (!v) return false;
                     std::ranges::transform(*v, c.pages[static_cast<std::size_t>(p)].begin(),
                                            [](long x) { return static_cast<std::uint8_t>(x); });
                 }
                 return true;
             }},
            {"rolling",
             [&](const config_setting_t* s) {
                 // A temporary array lets the two separate fields use the same length and range
                 // check as the others.
                 std::array<std::uint16_t, 2> v{};
                 if (!bytes(s, v, 65535)) return false;
                 c.rolling_length = v[0];
                 c.rolling_gap = v[1];
                 return true;
             }},
            {"rope", [&](const config_setting_t* s) { return bytes(s, c.rope, 65535); }},
            {"outputs", [&](const config_setting_t* s) { return bytes(s, c.outputs, 1); }},
            {"defaults", [&](const config_setting_t* s) { return bytes(s, c.defaults, 2); }},
            {"relay_fw", [&](const config_setting_t* s) { return bytes(s, c.relay_fw); }},
            {"relay_build", [&](const config_setting_t* s) { return word(s, c.relay_build); }},
            {"daughter_hw", [&](const config_setting_t* s) { return bytes(s, c.daughter_hw); }},
            {"hole_threshold",
             [&](const config_setting_t* s) { return number(s, c.hole_threshold_ms); }},
            {"hole_fraction",
             [&](const config_setting_t* s) { return number(s, c.hole_fraction); }},
            {"boot", [&](const config_setting_t* s) { return number(s, c.boot_s); }},
            {"inputs",
             [&](const config_setting_t* s) {
                 // The position in the list is the channel number. Channels beyond the end of the
                 // list keep their default signal.
                 if (!config_setting_is_aggregate(s) || config_setting_length(s) > 8) {
                     error = setting_path(s) + ": a list of at most 8 input strings is needed";
                     return false;
                 }
                 for (int k = 0; k < config_setting_length(s); ++k) {
                     const auto* e = config_setting_get_elem(s, static_cast<unsigned>(k));
                     const auto text = setting_string(e, error);
                     if (!text) return false;
                     std::string why;
                     // The signal is parsed with time 0, the start of the scenario, where the
                     // control command passes the current time.
                     const auto sig = parse_signal(*text, 0, why);
                     if (!sig) {
                         error = setting_path(e) + ": " + why;
                         return false;
                     }
                     c.inputs[static_cast<std::size_t>(k)] = *sig;
                 }
                 return true;
             }},
            {"faults",
             [&](const config_setting_t* s) {
                 if (!config_setting_is_aggregate(s)) {
                     error = setting_path(s) + ": a list of fault strings is needed";
                     return false;
                 }
                 for (int k = 0; k < config_setting_length(s); ++k) {
                     const auto text = setting_string(
                         config_setting_get_elem(s, static_cast<unsigned>(k)), error);
                     if (!text) return false;
                     // Only collected here: the module does not exist until the whole group has
                     // been read, and its text is checked when it is applied.
                     faults.push_back(*text);
                 }
                 return true;
             }},
        };
        // The settings may come in any order, since each handler fills only its own part of the
        // configuration.
        for (int k = 0; k < config_setting_length(g); ++k) {
            const config_setting_t* s = config_setting_get_elem(g, static_cast<unsigned>(k));
            const auto it = keys.find(config_setting_name(s));
            if (it == keys.end()) {
                error = setting_path(s) + ": unknown setting";
                return {};
            }
            if (!it->second(s)) return {};
        }
        // Checked after the loop because the number handler has no range check of its own.
        if (c.hole_fraction < 0 || c.hole_fraction > 1 || c.boot_s < 0) {
            error = setting_path(g) + ": hole_fraction is 0..1 and boot is not negative";
            return {};
        }
        // The module has to be on the bus before its faults are applied, because apply_fault
        // changes a plugged Module and not a configuration.
        bus.add(c);
        Module& mod = *bus.impl_->module(c.address);
        for (const auto& f : faults) {
            // Each string is written as after "fault ADDR" on a control line, for example "nack
            // count=2".
            const auto e = apply_fault(mod, split_words(f), 0);
            if (!e.empty()) {
                error = setting_path(g) + ": " + e;
                return {};
            }
        }
    }
    return bus;
}

}  // namespace omu::sim
