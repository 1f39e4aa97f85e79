// The stream's transfers on POSIX: what moves bytes and positions on an open file, and what
// hands written bytes to the disk as a job goes.
#include "toolkit/filestream.h"

#include "toolkit/filecalls_posix.h"
#include "toolkit/replace_posix.h"

#include <cerrno>
#include <algorithm>
#include <utility>

NativeHandle TFileStream::Handle() const
{
    return handle_;
}

bool TFileStream::LetBlock()
{
    return std::exchange(nonBlocking_, false) && sys::fcntl(handle_, F_SETFL, 0) == 0;
}

int64_t TFileStream::Size() const
{
    if (const int64_t known = std::exchange(sizeAtOpen_, -1); known >= 0)
        return known;
    struct stat st {};
    if (sys::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return st.st_size;
}

int64_t TFileStream::SizeAtOpen() const
{
    return sizeAtOpen_ >= 0 ? sizeAtOpen_ : Size();
}

FileIdentity TFileStream::Identity() const
{
    struct stat st {};
    if (sys::fstat(handle_, &st) != 0)
        RaiseInOutError(errno);
    return IdentityFrom(st);
}

void TFileStream::SeekToStart()
{
    if (sys::lseek(handle_, 0, SEEK_SET) < 0)
        RaiseInOutError(errno);
    position_ = 0;
}

int64_t TFileStream::ReadSome(void* buffer, int64_t count, int& error)
{
    ssize_t got = 0;
    do
        got = sys::Retried([&] { return sys::read(handle_, buffer, static_cast<size_t>(count)); });
    while (got < 0 && errno == EAGAIN && LetBlock());
    if (got < 0)
        error = errno;
    return got;
}

int64_t TFileStream::WriteSome(const void* buffer, int64_t count, int& error)
{
    const ssize_t put = sys::Retried([&] { return sys::write(handle_, buffer, static_cast<size_t>(count)); });
    // A regular file takes no bytes without an errno only when it has no room for them.
    if (put <= 0)
        error = put < 0 ? errno : ENOSPC;
    return put;
}

bool TFileStream::Unwrite(int64_t count)
{
    const off_t end = sys::lseek(handle_, -count, SEEK_CUR);
    if (end >= 0)
        position_ = end;
    return end >= 0 && sys::ftruncate(handle_, end) == 0;
}

namespace {

// A call that pushes or waits for written data failed for the data's sake, not because the file
// is of a kind the call does not serve (a device, a volume without it).
bool WriteBackFailed(int error)
{
    return error != EINVAL && error != ESPIPE && error != ENOSYS && error != EOPNOTSUPP && error != EINTR;
}

} // namespace

void TFileStream::PushWritten()
{
    // The kernel tells a failed write-back once, to the first call that waits for it on this
    // handle: here, so the flush at the close would hear nothing of it.
    if (pushed_ > waited_ &&
        sys::sync_file_range(handle_, waited_, pushed_ - waited_,
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        WriteBackFailed(errno))
        RaiseWriteError(errno);
    waited_ = pushed_;
    if (position_ > pushed_ && sys::sync_file_range(handle_, pushed_, position_ - pushed_, SYNC_FILE_RANGE_WRITE) != 0 &&
        WriteBackFailed(errno))
        RaiseWriteError(errno);
    pushed_ = std::max(pushed_, position_);
}

void TFileStream::Unread(int64_t count)
{
    // Read on from anywhere else, the copy would go wrong.
    const off_t at = sys::lseek(handle_, -count, SEEK_CUR);
    if (at < 0)
        RaiseReadError(errno);
    position_ = at;
}
