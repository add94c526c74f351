#include "held_signals.h"

namespace omu::satpanel {

namespace {

volatile sig_atomic_t noted = 0;

void note(int sig) {
    if (noted == 0) noted = sig;
}

}  // namespace

HeldSignals::HeldSignals() {
    noted = 0;
    struct sigaction sa {};
    sa.sa_handler = note;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < HELD.size(); ++i) ::sigaction(HELD[i], &sa, &previous_[i]);
}

HeldSignals::~HeldSignals() {
    for (std::size_t i = 0; i < HELD.size(); ++i) ::sigaction(HELD[i], &previous_[i], nullptr);
    if (const int sig = noted; sig != 0) {
        noted = 0;
        ::raise(sig);
    }
}

}  // namespace omu::satpanel
