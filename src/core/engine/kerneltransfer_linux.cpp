#include "engine/kerneltransfer.h"

#include "engine/copy.h"
#include "toolkit/filecalls_posix.h"
#include "toolkit/filestream.h"

#include <cerrno>

// There each extra call is one more clone and, on btrfs, one more extent item, and the folios
// do not matter.
bool ClonesCopies(const TFileStream& destination)
{
    constexpr decltype(statfs::f_type) Xfs = 0x58465342, Btrfs = 0x9123683E;
    struct statfs fs {};
    return sys::fstatfs(destination.Handle(), &fs) == 0 && (fs.f_type == Xfs || fs.f_type == Btrfs);
}

namespace {

// Only a small last call asks a byte more: a volume whose calls move at most some amount answers
// a larger one short of the end, and no such limit is as small as this.
constexpr int64_t ProbedCallMost = 64 << 10;

} // namespace

Transfer TransferSpan(TFileStream& source, TFileStream& destination, int64_t bytes, bool clones, bool probeEnd,
                    int64_t& moved, int& error, int64_t& calls, std::unique_ptr<char[]>&)
{
    const int in = source.Handle(), out = destination.Handle();
    moved = 0;
    while (moved < bytes) {
        const int64_t ask = KernelCallSize(destination.Position(), bytes - moved, clones);
        const bool probing = probeEnd && moved + ask == bytes && ask <= ProbedCallMost;
        const ssize_t n = sys::Retried([&] {
            ++calls;
            return sys::copy_file_range(in, out, static_cast<size_t>(ask + (probing ? 1 : 0)));
        });
        if (n > 0) {
            source.Advance(n);
            destination.Advance(n);
            if (probing && n > ask) {
                // The source grew past its measured end: the byte goes back, and its size is asked.
                if (!destination.Unwrite(n - ask))
                    destination.RaiseWriteError(errno);
                source.Unread(n - ask);
                moved = bytes;
                return Transfer::Complete;
            }
            moved += n;
            if (probing && n == ask)
                return Transfer::AtSourceEnd;
            continue;
        }
        if (n == 0)
            return Transfer::SourceShort;
        if (errno == EAGAIN && source.LetBlock())
            continue;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) {
            error = errno;
            return Transfer::WriteRefused;
        }
        return Transfer::KernelRefused;
    }
    return Transfer::Complete;
}
