/*
 * Carries a signal's number as one byte from the handler through Pair[0] to Pair[1], where the
 * notifier's callback emits Received. Pair is file-wide because a plain handler function has no
 * object to reach, and it must be open before sigaction installs the handler.
 */
#include "common/QuitSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Pair[2] = {-1, -1};

void OnSignal(int Signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(Pair[0], &number, 1);
    errno = saved;
}

} // namespace

TQuitSignals::TQuitSignals(std::initializer_list<int> Signals, QObject* Parent) : QObject(Parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Pair) != 0) return;
    Notifier = new QSocketNotifier(Pair[1], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        // Non-blocking, so the loop drains all waiting numbers and then ends.
        while (::read(Pair[1], &number, 1) == 1)
            emit Received(number);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : Signals)
        ::sigaction(s, &action, nullptr);
}

TQuitSignals::~TQuitSignals() {
    delete Notifier;
    Notifier = nullptr;
}
