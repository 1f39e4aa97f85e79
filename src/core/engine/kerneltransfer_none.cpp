#include "engine/kerneltransfer.h"

// No kernel copy here: the first span is refused before a byte moves, and the job goes on with
// the chunk ladder.
bool ClonesCopies(const TFileStream&)
{
    return false;
}

Transfer TransferSpan(TFileStream&, TFileStream&, int64_t, bool, bool, int64_t& moved, int&, int64_t&, std::unique_ptr<char[]>&)
{
    moved = 0;
    return Transfer::KernelRefused;
}
