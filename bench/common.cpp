#include "common.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// The directories the bench works in, kept as plain strings so that an interrupt can still
// remove them: the handler only forks, runs rm and waits, which a signal handler may do.
constexpr int MostPlaces = 16;
char* workDirs[MostPlaces] = {};

void RemoveWorkDirsAndLeave(int signal)
{
    RemoveWorkDirs();
    ::_exit(128 + signal);
}

// In a virtual machine that hands free memory back to its host, the first touch of a page that
// went back costs a fault on the host, and whoever writes next pays for it. Touching the memory
// a run will need just before it, and freeing it again, gives every run the same start. A child
// does it, so that the figure of our own peak memory stays the program's.
void TouchMemory(qint64 bytes)
{
    const pid_t child = ::fork();
    if (child == 0) {
        void* at = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED)
            for (qint64 i = 0; i < bytes; i += 4096)
                static_cast<volatile char*>(at)[i] = 1;
        ::_exit(0);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

} // namespace

WorkDir::WorkDir(const QString& base) : dir_(base + "/tarmina-bench-XXXXXX")
{
    for (slot_ = 0; slot_ < MostPlaces && workDirs[slot_]; ++slot_) {
    }
    if (dir_.isValid() && slot_ < MostPlaces)
        workDirs[slot_] = ::strdup(QFile::encodeName(dir_.path()).constData());
}

WorkDir::~WorkDir()
{
    if (slot_ < MostPlaces && workDirs[slot_]) {
        char* kept = workDirs[slot_];
        workDirs[slot_] = nullptr;
        ::free(kept);
    }
}

void RemoveWorkDirs()
{
    const char* argv[MostPlaces + 3] = {"rm", "-rf", "--"};
    int n = 3;
    for (char* dir : workDirs)
        if (dir)
            argv[n++] = dir;
    argv[n] = nullptr;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv("/bin/rm", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

void RemoveWorkDirsOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, RemoveWorkDirsAndLeave);
}

void Settle(qint64 warm)
{
    ::sync();
    TouchMemory(warm);
}

void Clear(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

} // namespace bench
