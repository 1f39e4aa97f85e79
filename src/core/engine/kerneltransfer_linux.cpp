/*
 * Moves a span by looping over copy_file_range, since one call may move less than asked, and sorts
 * a failed call into a refused write or a refusal of the kernel copy itself.
 */
#include "engine/kerneltransfer.h"

#include "engine/copy.h"
#include "toolkit/diagnostics.h"
#include "toolkit/filestream.h"

#include <cerrno>
#include <sys/vfs.h>
#include <unistd.h>

// There each extra call is one more clone and, on btrfs, one more extent item, and the folios
// do not matter.
bool ClonesCopies(const TFileStream& destination)
{
    constexpr decltype(statfs::f_type) Xfs = 0x58465342, Btrfs = 0x9123683E;
    struct statfs fs {};
    CountFileCalls(1);
    // A failed fstatfs counts as not cloning.
    return ::fstatfs(destination.Handle(), &fs) == 0 && (fs.f_type == Xfs || fs.f_type == Btrfs);
}

Transfer TransferSpan(TFileStream& source, TFileStream& destination, int64_t bytes, bool clones, int64_t& moved,
                    int& error, int64_t& calls, std::unique_ptr<char[]>&)
{
    const int in = source.Handle(), out = destination.Handle();
    moved = 0;
    while (moved < bytes) {
        const TransferReply reply = ReplyTo(KernelCallSize(destination.Position(), bytes - moved, clones));
        // A test's error stands in for the call's errno, so both meet the same checks below.
        errno = reply.error;
        // With null offsets the kernel works at the descriptors' own positions and moves them on.
        const ssize_t n = reply.error ? -1 : ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(reply.bytes), 0);
        ++calls;
        CountFileCalls(1);
        if (n > 0) {
            moved += n;
            source.Advance(n);
            destination.Advance(n);
            continue;
        }
        // Zero means the source ended before the span did.
        if (n == 0)
            return Transfer::SourceShort;
        if (errno == EINTR)
            continue;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) {
            error = errno;
            return Transfer::WriteRefused;
        }
        return Transfer::KernelRefused;
    }
    return Transfer::Complete;
}
