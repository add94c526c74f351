// Test helper: takes the event-memory lock and keeps it until it is killed.
#include <unistd.h>

#include <cstdio>

#include "device/events.h"

int main() {
    if (omu::locate_event_memory() != 1) return 2;
    omu::event_memory_lock();
    std::puts("locked");
    std::fflush(stdout);
    for (;;) ::pause();
}
