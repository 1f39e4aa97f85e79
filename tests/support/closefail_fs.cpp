// A small file system in memory, for the tests: it takes every write, and refuses the close of a
// file written through that open with EDQUOT, as a quota, NFS or SMB report a failed write only
// when the file is closed. Files opened only to be read close cleanly.
// Usage: tarmina_closefail_fs -s <mount point>   (libfuse's own options; it goes to the background)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

std::map<std::string, std::string> files;

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    *st = {};
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0777;
        st->st_nlink = 2;
        return 0;
    }
    const auto file = files.find(path);
    if (file == files.end())
        return -ENOENT;
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(file->second.size());
    st->st_ino = static_cast<ino_t>(std::distance(files.begin(), file) + 2);
    return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& file : files)
        fill(buffer, file.first.c_str() + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// Each open has a number of its own; the opens that have written are remembered by it (the kernel
// keeps the number that the open gave, not what a write sets).
uint64_t lastOpen = 0;
std::set<uint64_t> written;

int Create(const char* path, mode_t, fuse_file_info* info)
{
    files[path];
    info->fh = ++lastOpen;
    return 0;
}

int Open(const char* path, fuse_file_info* info)
{
    info->fh = ++lastOpen;
    return files.count(path) ? 0 : -ENOENT;
}

int Release(const char*, fuse_file_info* info)
{
    written.erase(info->fh);
    return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info*)
{
    files[path].resize(static_cast<size_t>(size));
    return 0;
}

int Write(const char* path, const char* bytes, size_t count, off_t at, fuse_file_info* info)
{
    std::string& file = files[path];
    const auto from = static_cast<size_t>(at);
    if (file.size() < from + count)
        file.resize(from + count);
    file.replace(from, count, bytes, count);
    written.insert(info->fh);
    return static_cast<int>(count);
}

int Read(const char* path, char* bytes, size_t count, off_t at, fuse_file_info*)
{
    const std::string& file = files[path];
    const auto from = static_cast<size_t>(at);
    if (from >= file.size())
        return 0;
    count = std::min(count, file.size() - from);
    std::memcpy(bytes, file.data() + from, count);
    return static_cast<int>(count);
}

int Flush(const char*, fuse_file_info* info)
{
    return written.count(info->fh) ? -EDQUOT : 0;
}

int Unlink(const char* path)
{
    return files.erase(path) ? 0 : -ENOENT;
}

} // namespace

int main(int argc, char* argv[])
{
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.create = Create;
    operations.open = Open;
    operations.truncate = Truncate;
    operations.write = Write;
    operations.read = Read;
    operations.flush = Flush;
    operations.release = Release;
    operations.unlink = Unlink;
    return fuse_main(argc, argv, &operations, nullptr);
}
