#include "engine/kerneltransfer.h"

#include "toolkit/diagnostics.h"
#include "toolkit/filecalls_windows.h"
#include "toolkit/filestream.h"

#include <algorithm>

#include <windows.h>

namespace {

// What one read and one write move: enough that the calls cost nothing beside the bytes, small
// enough to stay in the processor's caches between the read and the write.
constexpr int64_t BlockSize = 1 << 20;

} // namespace

bool ClonesCopies(const TFileStream&)
{
    return false;
}

// A file held without sharing does not grow on Windows: no byte past the span is asked for.
Transfer TransferSpan(TFileStream& source, TFileStream& destination, int64_t bytes, bool, bool, int64_t& moved,
                    int& error, int64_t& calls, std::unique_ptr<char[]>& block)
{
    if (!block)
        block = std::make_unique<char[]>(BlockSize);
    moved = 0;
    while (moved < bytes) {
        const auto ask = static_cast<DWORD>(std::min(bytes - moved, BlockSize));
        DWORD got = 0;
        ++calls;
        CountFileCalls(1);
        // A failed read is told apart by the plain path, which reads again.
        if (!::ReadFile(source.Handle(), block.get(), ask, &got, nullptr))
            return Transfer::KernelRefused;
        source.Advance(got);
        if (got == 0)
            return Transfer::SourceShort;
        DWORD put = 0;
        ++calls;
        CountFileCalls(1);
        const bool wrote = win::WriteFile(destination.Handle(), block.get(), got, &put) != 0;
        const DWORD writeError = wrote ? 0 : ::GetLastError();
        destination.Advance(put);
        moved += put;
        // Both positions stand where the bytes moved end.
        if (put < got)
            source.Unread(got - put);
        if (!wrote || put == 0) {
            error = static_cast<int>(writeError ? writeError : ERROR_DISK_FULL);
            return Transfer::WriteRefused;
        }
        if (put == got && got < ask)
            return Transfer::SourceShort;
    }
    return Transfer::Complete;
}
