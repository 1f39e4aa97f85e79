// A small file system in memory, for the tests, with one fault or quirk chosen by its first
// argument:
//   close-fails  takes every write and refuses the close of a file written through that open with
//                EDQUOT, as a quota, NFS or SMB report a failed write only when the file is closed;
//   fsync-fails  takes every write and fails every flush to the disk (fsync) with EIO, as a volume
//                whose write-back fails;
//   folds-case   ignores case in names as a FAT or exFAT stick does, refuses the characters they
//                refuse in a name (EINVAL), and makes hard links. Like
//                exfat-fuse and sshfs it leaves inode numbers to libfuse (no use_ino), which
//                numbers each name on its own: one file shows two numbers under two names;
//   stat-fails   fails every look at a file while it is open (fstat) with EIO, as a network
//                volume that lost its server; nothing is cached, so every look asks.
// Usage: tarmina_test_fs <mode> -s <mount point>   (libfuse's own options; it goes to the background)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <csignal>
#include <unistd.h>
#include <sys/stat.h>
#include <ctime>

namespace {

enum class Mode { CloseFails, FsyncFails, FoldsCase, StatFails };
Mode mode = Mode::CloseFails;

// A name in the directory, and the bytes it reaches (shared by hard links).
timespec Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

struct Entry {
    std::string name;
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    // When the bytes were last written, as every real volume keeps it (the sweep reads it).
    std::shared_ptr<timespec> modified = std::make_shared<timespec>(Now());
    mode_t permissions = 0644;
};
std::map<std::string, Entry> files; // by the name as the volume compares names

std::string Key(const char* path)
{
    std::string key(path);
    if (mode == Mode::FoldsCase)
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

Entry* Find(const char* path)
{
    const auto entry = files.find(Key(path));
    return entry == files.end() ? nullptr : &entry->second;
}

// What a FAT or exFAT volume takes in no name: control characters and "*:<>?\|.
bool Refused(const char* path)
{
    if (mode != Mode::FoldsCase)
        return false;
    for (const char* c = path; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\"*:<>?\\|", *c))
            return true;
    return false;
}

// How many opens each name has (stat-fails).
std::map<std::string, int> opens;

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    *st = {};
    if (mode == Mode::StatFails && opens[Key(path)] > 0)
        return -EIO;
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0777;
        st->st_nlink = 2;
        return 0;
    }
    const Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    st->st_mode = S_IFREG | entry->permissions;
    st->st_nlink = static_cast<nlink_t>(entry->bytes.use_count());
    st->st_size = static_cast<off_t>(entry->bytes->size());
    st->st_mtim = st->st_ctim = *entry->modified;
    return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& file : files)
        fill(buffer, file.second.name.c_str() + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// Each open has a number of its own; the opens that have written are remembered by it (the kernel
// keeps the number that the open gave, not what a write sets).
uint64_t lastOpen = 0;
std::set<uint64_t> written;

int Create(const char* path, mode_t permissions, fuse_file_info* info)
{
    if (Refused(path))
        return -EINVAL;
    Entry& entry = files[Key(path)];
    entry.name = path;
    entry.permissions = permissions & 07777;
    info->fh = ++lastOpen;
    return 0;
}

int Open(const char* path, fuse_file_info* info)
{
    info->fh = ++lastOpen;
    if (!Find(path))
        return -ENOENT;
    ++opens[Key(path)];
    return 0;
}

int Release(const char* path, fuse_file_info* info)
{
    written.erase(info->fh);
    if (opens[Key(path)] > 0)
        --opens[Key(path)];
    return 0;
}

// The program that mounted the volume (a test, the mounter of the Windows suite): once it is
// gone, however it ended, so is the volume, and with it this daemon.
pid_t owner = 0;

void* Init(fuse_conn_info*, fuse_config* config)
{
    if (mode == Mode::StatFails)
        config->attr_timeout = config->entry_timeout = config->negative_timeout = 0;
    std::thread([volume = fuse_get_context()->fuse] {
        while (::kill(owner, 0) == 0 || errno == EPERM)
            ::usleep(200000);
        fuse_unmount(volume);
    }).detach();
    return nullptr;
}

int Truncate(const char* path, off_t size, fuse_file_info*)
{
    Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    entry->bytes->resize(static_cast<size_t>(size));
    *entry->modified = Now();
    return 0;
}

int Write(const char* path, const char* bytes, size_t count, off_t at, fuse_file_info* info)
{
    Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    std::string& file = *entry->bytes;
    const auto from = static_cast<size_t>(at);
    if (file.size() < from + count)
        file.resize(from + count);
    file.replace(from, count, bytes, count);
    *entry->modified = Now();
    written.insert(info->fh);
    return static_cast<int>(count);
}

int Read(const char* path, char* bytes, size_t count, off_t at, fuse_file_info*)
{
    const Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    const std::string& file = *entry->bytes;
    const auto from = static_cast<size_t>(at);
    if (from >= file.size())
        return 0;
    count = std::min(count, file.size() - from);
    std::memcpy(bytes, file.data() + from, count);
    return static_cast<int>(count);
}

int Flush(const char*, fuse_file_info* info)
{
    return mode == Mode::CloseFails && written.count(info->fh) ? -EDQUOT : 0;
}

int Fsync(const char*, int, fuse_file_info*)
{
    return mode == Mode::FsyncFails ? -EIO : 0;
}

int Unlink(const char* path)
{
    return files.erase(Key(path)) ? 0 : -ENOENT;
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0 || Refused(to))
        return -EINVAL;
    const auto source = files.find(Key(from));
    if (source == files.end())
        return -ENOENT;
    Entry moved = source->second;
    moved.name = to;
    files.erase(source);
    files[Key(to)] = moved;
    return 0;
}

int Link(const char* from, const char* to)
{
    const Entry* source = Find(from);
    if (!source)
        return -ENOENT;
    if (Refused(to))
        return -EINVAL;
    if (Find(to))
        return -EEXIST;
    Entry link = *source;
    link.name = to;
    files[Key(to)] = link;
    return 0;
}

int Chmod(const char* path, mode_t permissions, fuse_file_info*)
{
    Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    entry->permissions = permissions & 07777;
    return 0;
}

int Chown(const char* path, uid_t, gid_t, fuse_file_info*)
{
    return Find(path) ? 0 : -ENOENT;
}

int Utimens(const char* path, const struct timespec* times, fuse_file_info*)
{
    Entry* entry = Find(path);
    if (!entry)
        return -ENOENT;
    if (!times || times[1].tv_nsec == UTIME_NOW)
        *entry->modified = Now();
    else if (times[1].tv_nsec != UTIME_OMIT)
        *entry->modified = times[1];
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    const std::string chosen = argv[1];
    if (chosen == "fsync-fails")
        mode = Mode::FsyncFails;
    else if (chosen == "folds-case")
        mode = Mode::FoldsCase;
    else if (chosen == "stat-fails")
        mode = Mode::StatFails;
    else if (chosen != "close-fails")
        return 2;
    argv[1] = argv[0];
    owner = ::getppid();
    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.create = Create;
    operations.open = Open;
    operations.truncate = Truncate;
    operations.write = Write;
    operations.read = Read;
    operations.flush = Flush;
    operations.fsync = Fsync;
    operations.release = Release;
    operations.unlink = Unlink;
    operations.rename = Rename;
    operations.link = Link;
    operations.chmod = Chmod;
    operations.chown = Chown;
    operations.utimens = Utimens;
    return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
