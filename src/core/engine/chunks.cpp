// The chunk ladder, the one-chunk copy and the percent rule.
#include "engine/copy.h"

#include "toolkit/filestream.h"

#include <cmath>
#include <limits>

ChunkBuffers::ChunkBuffers()
{
    for (size_t i = 0; i < RungCount; ++i)
        buffers_[i] = std::make_unique<char[]>(static_cast<size_t>(FullLadder[i]));
}

size_t ChunkBuffers::RungIndex(int32_t rung)
{
    for (size_t i = 0; i < RungCount; ++i)
        if (FullLadder[i] == rung)
            return i;
    return RungCount - 1;
}

char* ChunkBuffers::For(int32_t rung)
{
    return buffers_[RungIndex(rung)].get();
}

int32_t ChooseChunk(Ladder ladder, int64_t remaining)
{
    for (size_t i = 0; i + 1 < ladder.size(); ++i)
        if (remaining / ladder[i] > 0)
            return ladder[i];
    return ladder.back();
}

void CopyChunked(TFileStream& source, TFileStream& destination, Ladder ladder, int64_t remaining,
                 int64_t& runCopied, int64_t& jobDone, ChunkBuffers& buffers)
{
    const int32_t chunk = ChooseChunk(ladder, remaining);
    char* buffer = buffers.For(chunk);
    source.ReadBuffer(buffer, chunk);
    destination.WriteBuffer(buffer, chunk);
    runCopied += chunk;
    jobDone += chunk;
}

uint8_t PercentDone(int64_t done, int64_t total)
{
    // 100 × done in 64 bits, with no overflow check (exact below 2^63 / 100).
    const int64_t product = static_cast<int64_t>(static_cast<uint64_t>(done) * 100u);
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        // The 80-bit extended division, rounded in the default mode: to nearest, ties to even.
        // rintl rounds as nearbyintl does; it only leaves the inexact flag raised, which nobody
        // reads, instead of saving and restoring the whole floating-point state per call.
        const long double quotient = static_cast<long double>(product) / static_cast<long double>(total);
        return static_cast<uint8_t>(std::rintl(quotient));
    } else {
        // Exact integer arithmetic gives the same percents where long double is narrower.
        int64_t q = product / total;
        const int64_t r = product % total;
        if (2 * r > total || (2 * r == total && (q & 1)))
            ++q;
        return static_cast<uint8_t>(q);
    }
}

uint8_t JobPercent(int64_t done, int64_t total)
{
    return done >= total ? 100 : PercentDone(done, total);
}
