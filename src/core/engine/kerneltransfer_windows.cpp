#include "engine/kerneltransfer.h"

#include "toolkit/diagnostics.h"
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

Transfer TransferSpan(TFileStream& source, TFileStream& destination, int64_t bytes, bool, int64_t& moved, int& error,
                    int64_t& calls, std::unique_ptr<char[]>& block)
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
        DWORD put = 0;
        const bool wrote = got == 0 || ::WriteFile(destination.Handle(), block.get(), got, &put, nullptr);
        if (got > 0) {
            ++calls;
            CountFileCalls(1);
        }
        const int writeError = wrote ? 0 : static_cast<int>(::GetLastError());
        destination.Advance(put);
        moved += put;
        // Both positions stand where the bytes moved end.
        if (put < got)
            source.Unread(got - put);
        if (!wrote || (got > 0 && put == 0)) {
            error = writeError ? writeError : static_cast<int>(ERROR_DISK_FULL);
            return Transfer::WriteRefused;
        }
        if (put < got)
            continue;
        if (got < ask)
            return Transfer::SourceShort;
    }
    return Transfer::Complete;
}
