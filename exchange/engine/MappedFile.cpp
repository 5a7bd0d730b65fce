#include "MappedFile.h"

#include <QMutex>

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace pay {

namespace {

// The mappings the handler knows. A slot is free while `begin` is 0 and being
// filled while it is 1; the handler reads it without a lock (a signal handler
// may take none), so every field is an atomic of its own.
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> lost{0};
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];
struct sigaction g_previous; // the handler before ours, to pass other faults on to
QMutex g_install;
uintptr_t g_page = 4096;

void onBus(int sig, siginfo_t* info, void* context)
{
    // A fault (si_code > 0) inside one of our mappings: zeros from that page to
    // the mapping's end, so that the reading ends normally and finds lost().
    if (info != nullptr && info->si_code > 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
        for (Slot& s : g_slots) {
            const uintptr_t b = s.begin.load(std::memory_order_acquire);
            if (b <= 1 || at < b)
                continue;
            const uintptr_t e = s.end.load(std::memory_order_acquire);
            if (at >= e)
                continue;
            const uintptr_t page = at & ~(g_page - 1);
            if (::mmap(reinterpret_cast<void*>(page), e - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
                != MAP_FAILED) {
                s.lost.store(1, std::memory_order_relaxed);
                return;
            }
            break;
        }
    }
    // Anything else is what it was before us.
    const struct sigaction& p = g_previous;
    if (p.sa_flags & SA_SIGINFO) {
        if (p.sa_sigaction != nullptr) {
            p.sa_sigaction(sig, info, context);
            return;
        }
    } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
        p.sa_handler(sig);
        return;
    }
    // The default action: the fault happens again on return and ends the
    // program as it would have without us; a signal sent is sent again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0)
        ::raise(SIGBUS);
}

// Ours is the SIGBUS handler from here on; a handler another library put in
// its place since is kept as the one to pass other faults on to.
void installHandler()
{
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onBus)
        return;
    g_page = uintptr_t(::sysconf(_SC_PAGESIZE));
    g_previous = now;
    struct sigaction ours {};
    ours.sa_sigaction = onBus;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    ::sigaction(SIGBUS, &ours, nullptr);
}

} // namespace

MappedFile::MappedFile(int fd, qint64 size)
{
    if (size <= 0 || fd < 0)
        return;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        uintptr_t free = 0;
        if (g_slots[i].begin.compare_exchange_strong(free, 1, std::memory_order_acq_rel))
            slot = i;
    }
    if (slot < 0)
        return; // as many files mapped as the handler knows: read this one by copies
    {
        QMutexLocker lock(&g_install);
        installHandler();
    }
    void* m = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
        g_slots[slot].begin.store(0, std::memory_order_release);
        return;
    }
    ::madvise(m, size_t(size), MADV_SEQUENTIAL);
    Slot& s = g_slots[slot];
    const uintptr_t b = reinterpret_cast<uintptr_t>(m);
    s.lost.store(0, std::memory_order_relaxed);
    s.end.store(b + ((uintptr_t(size) + g_page - 1) & ~(g_page - 1)), std::memory_order_release);
    s.begin.store(b, std::memory_order_release);
    m_data = static_cast<const uchar*>(m);
    m_size = size;
    m_lost = &s.lost;
    m_slot = slot;
}

MappedFile::~MappedFile()
{
    if (m_slot < 0)
        return;
    g_slots[m_slot].begin.store(1, std::memory_order_release); // no longer ours to mend, not yet free
    ::munmap(const_cast<uchar*>(m_data), size_t(m_size));
    g_slots[m_slot].begin.store(0, std::memory_order_release);
}

} // namespace pay
