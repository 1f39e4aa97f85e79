#pragma once

#include <cstdint>

class TFileStream;

// Moving a span of chunks inside the kernel, where the platform can: on Linux with
// copy_file_range. Elsewhere every transfer is refused and the chunks go the plain way.
enum class Transfer { Complete, SourceShort, WriteRefused, KernelRefused };

// Whether the destination's file system clones a copy (shares the extents) rather than copies it.
bool ClonesCopies(const TFileStream& destination);

// Moves `bytes` from the source's position to the destination's; `moved` tells how far it got,
// `error` why a write was refused, and `calls` counts the kernel's calls. Anything but a short
// source or a refused write is KernelRefused: the plain path then tells a read from a write
// failure itself.
Transfer KernelCopy(TFileStream& source, TFileStream& destination, int64_t bytes, bool wholeSpans, int64_t& moved,
                    int& error, int64_t& calls);
