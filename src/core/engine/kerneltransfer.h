#pragma once

#include <cstdint>
#include <memory>

class TFileStream;

// Moving a span of chunks in as few calls as the platform allows: on Linux inside the kernel with
// copy_file_range; on Windows, which has no such call between two files, in large reads and
// writes through one block of memory that the job keeps. Elsewhere every transfer is refused and
// the chunks go the plain way.
// AtSourceEnd: the span moved whole, and the byte asked past it was not there.
enum class Transfer { Complete, AtSourceEnd, SourceShort, WriteRefused, KernelRefused };

// Whether the destination's file system clones a copy (shares the extents) rather than copies it.
bool ClonesCopies(const TFileStream& destination);

// Moves `bytes` from the source's position to the destination's; `moved` tells how far it got
// (both positions advanced alike), `error` why a write was refused, and `calls` counts the system's
// calls. Anything but a short source or a refused write is KernelRefused: the plain path then
// tells a read from a write failure itself. `block` is the job's memory for the platforms that
// move the bytes through it, made at the first transfer. With `probeEnd`, where the span ends
// at what was the source's end, the span's last call may ask for one byte more: where none comes,
// the source has ended (AtSourceEnd) and needs no look at its size; one that comes is put back.
Transfer TransferSpan(TFileStream& source, TFileStream& destination, int64_t bytes, bool clones, bool probeEnd,
                    int64_t& moved, int& error, int64_t& calls, std::unique_ptr<char[]>& block);
