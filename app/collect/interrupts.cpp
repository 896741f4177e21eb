#include "app/collect/interrupts.h"

#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t secondInterruptExit = 130;
int interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t interruptCount = 0;

void onInterrupt(int)
{
    // A second Ctrl-C does not wait for the page being taken in.
    if (++interruptCount > 1)
        _exit(secondInterruptExit);
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

Interrupts::Interrupts(int exitCode)
{
    secondInterruptExit = exitCode;
    if (::pipe(interruptPipe) != 0)
        return;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // A closed terminal or SSH session: stopped as by Ctrl-C, so the summary is printed and the run resumes later.
    std::signal(SIGHUP, onInterrupt);
    m_notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto n = ::read(interruptPipe[0], &byte, 1);
        m_interrupted = true;
        if (m_handler)
            m_handler();
    });
}
