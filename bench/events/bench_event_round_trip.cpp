// Round trips between two processes through the event memory: this process raises event 0, an
// echo process that polls with read_event answers by raising event 1, and this process polls
// for that answer. Each iteration is one set_event + read_event exchange each way.
//
// Runs in a private IPC namespace (root), so that the device's fixed keys are its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/events.h"
#include "event_bench.h"

using namespace omu;

namespace {

event_record attached(int id) {
    event_record ev{};
    init_event(&ev);
    ev.id = id;
    attach_event(&ev);
    return ev;
}

[[noreturn]] void echo(event_record request, event_record answer) {
    for (;;) {
        read_event(&request);
        if (request.status == 1) {
            answer.new_event = 1;
            set_event(&answer);
        }
    }
}

void BM_SetReadRoundTrip(benchmark::State& state) {
    test::TempDir dir;
    const std::string error =
        bench::make_event_memory(dir, "0,bench,REQ,0,1,bench_REQ\n1,bench,ANS,1,1,bench_ANS\n", 2);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }

    // Both sides attach before the first raise, so that the echo sees it as new.
    event_record request = attached(0);
    event_record answer = attached(1);
    const pid_t child = ::fork();
    if (child == 0) echo(request, answer);
    for (auto _ : state) {
        request.new_event = 1;
        set_event(&request);
        do {
            read_event(&answer);
        } while (answer.status != 1);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetReadRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
