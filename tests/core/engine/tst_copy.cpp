/*
 * Tests the copying of one stream into another in chunks picked from a ladder of sizes, with the
 * percent display, the grouping of chunks into spans, and what is left when a read, a write or a
 * transfer call fails. A typical test writes a pattern to a source, hands CopyRun two streams, a
 * ladder, a callable bound and a JobProgress, then compares the destination and the job's counters
 * with what it expects. The planning functions are also checked without any copying, by calling
 * them with plain numbers. The displays of all jobs land in one shared list, so a test that checks
 * them has it cleared before the job begins.
 */
#include "engine/copy.h"
#include "engine/kerneltransfer.h"
#include "engine/progress.h"
#include "support/fixture.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#ifdef Q_OS_WIN
#include <windows.h>
#endif


namespace {

uint8_t percent = 0;
RecordingView shown;
// Another name for the view's own list: clearing it empties the record that the next job's
// displays go into.
QList<int>& displayed = shown.bar;

// The chunk sizes a run of `bytes` takes, by the same choice the copy makes.
QList<int> Chunks(Ladder ladder, int64_t bytes)
{
    QList<int> chunks;
    // Ends only if ChooseChunk gives at least 1 and no more than what is left; a run of 0 bytes
    // gives an empty list.
    for (int64_t left = bytes; left > 0;) {
        chunks << ChooseChunk(ladder, left);
        left -= chunks.back();
    }
    return chunks;
}

// The parentheses matter: QList's constructor takes the count first and the value second, while
// braces would make a list of the two numbers.
QList<int> Repeat(int size, int times) { return QList<int>(times, size); }

} // namespace

// Lets a list of replies be a test data column, as spanCallsCutShort uses it. The macro has to
// stand outside any namespace or class, and before that use.
Q_DECLARE_METATYPE(TransferReply)

class TestCopy : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Copies `bytes` of a pattern in one run and gives the bar's displays.
    QList<int> CopyOneRun(qint64 bytes, Ladder ladder, JobProgress& job)
    {
        WriteBytes(dir.filePath("src"), Pattern(bytes));
        TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
        TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
        // Cleared before Begin, which displays the opening 0 that the expected lists start with.
        displayed.clear();
        job.Total = bytes;
        job.Begin();
        CopyRun(src, dst, ladder, [bytes] { return bytes; }, job);
        dst.Close();
        // Returned by value, so a later clear of the shared list leaves the caller's result as it
        // was.
        return displayed;
    }

private slots:
    void ladders_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QList<int>>("chunks");
        // 300 takes 128 twice, which leaves 44; there is no rung between 128 and 1, so those go
        // one byte at a time. Both ladders agree below 4096.
        QTest::newRow("300 full") << true << qint64(300) << (QList<int>{128, 128} + Repeat(1, 44));
        QTest::newRow("300 short") << false << qint64(300) << (QList<int>{128, 128} + Repeat(1, 44));
        // 4000 - 2048 - 1024 - 512 leaves 416; three chunks of 128 leave 32 single bytes.
        QTest::newRow("4000 full") << true << qint64(4000) << (QList<int>{2048, 1024, 512, 128, 128, 128} + Repeat(1, 32));
        // One byte short of the top rung, so the choice walks down the whole ladder: 7680 bytes in
        // the four large chunks, 384 in the three of 128, then 127 single bytes.
        QTest::newRow("8191 full") << true << qint64(8191)
                                   << (QList<int>{4096, 2048, 1024, 512, 128, 128, 128} + Repeat(1, 127));
        QTest::newRow("8192 full") << true << qint64(8192) << QList<int>{8192};
        QTest::newRow("8192 short") << false << qint64(8192) << QList<int>{4096, 4096};
        // Two chunks of 8192 leave 3616, which is below 4096, so that rung is passed over; 2048,
        // 1024 and 512 then leave 32.
        QTest::newRow("20000 full") << true << qint64(20000)
                                    << (QList<int>{8192, 8192, 2048, 1024, 512} + Repeat(1, 32));
        QTest::newRow("20000 short") << false << qint64(20000)
                                     << (Repeat(4096, 4) + QList<int>{2048, 1024, 512} + Repeat(1, 32));
        QTest::newRow("1 MiB full") << true << qint64(1048576) << Repeat(8192, 128);
        QTest::newRow("1 MiB short") << false << qint64(1048576) << Repeat(4096, 256);
    }
    void ladders()
    {
        QFETCH(bool, full);
        QFETCH(qint64, bytes);
        QFETCH(QList<int>, chunks);
        // Both arms are turned into a Ladder so that the conditional has a single type, whatever
        // the types of the two tables.
        const Ladder ladder = full ? Ladder(FullLadder) : Ladder(ShortLadder);
        QCOMPARE(Chunks(ladder, bytes), chunks);

        // The real run moves the same chunks: as many rounds, the same count on each rung,
        // and the destination equal to the source.
        JobProgress job(percent, shown);
        CopyOneRun(bytes, ladder, job);
        QCOMPARE(job.Rounds(), chunks.size());
        // The job counts by the full ladder's rungs with either ladder. A run on the short one
        // must therefore show 0 at the 8192 rung, and this loop checks that too.
        for (size_t rung = 0; rung < FullLadder.size(); ++rung)
            QCOMPARE(job.ChunksPerRung()[rung], chunks.count(FullLadder[rung]));
        int64_t counted = 0;
        for (int64_t n : job.ChunksPerRung())
            counted += n;
        QCOMPARE(counted, job.Rounds()); // no chunk of a size off the ladder
        QCOMPARE(ReadBytes(dir.filePath("dst")), ReadBytes(dir.filePath("src")));
    }

    void percentRule_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        // 12.5 is as near to 12 as to 13 and goes to the even 12; in the next row 37.5 goes to 38
        // for the same reason.
        QTest::newRow("1/8 half to even down") << qint64(1) << qint64(8) << 12;
        QTest::newRow("3/8 half to even up") << qint64(3) << qint64(8) << 38;
        QTest::newRow("5/8 half to even down") << qint64(5) << qint64(8) << 62;
        QTest::newRow("7/8") << qint64(7) << qint64(8) << 88;
        // 0.4999 % is under the half and goes to 0. The next row is exactly 0.5 %, and goes to 0
        // as well because 0 is even; 1.5 % goes to 2.
        QTest::newRow("just below a half") << qint64(4999) << qint64(1000000) << 0;
        QTest::newRow("a half of one percent") << qint64(1) << qint64(200) << 0;
        QTest::newRow("three halves of one percent") << qint64(3) << qint64(200) << 2;
        QTest::newRow("all") << qint64(123) << qint64(123) << 100;
        // The same 0.5 % as 1 of 200, with both numbers scaled by 2^25 so that the total no longer
        // fits in 32 bits. The shifts need their parentheses, since a bare << would add another
        // column to the row.
        QTest::newRow("beyond 4 GiB, a half to even down") << (qint64(1) << 25) << qint64(200) * (qint64(1) << 25) << 0;
        QTest::newRow("beyond 4 GiB, a half to even up") << qint64(3) * (qint64(1) << 25) << qint64(200) * (qint64(1) << 25) << 2;
        QTest::newRow("beyond 4 GiB") << (qint64(3) << 32) << (qint64(6) << 32) << 50;
        QTest::newRow("beyond 4 GiB, 12.5") << (qint64(1) << 33) << (qint64(1) << 36) << 12;
        // 100 is a rounded figure and does not mean that the last byte has been copied. The minus
        // binds tighter than the streaming <<, so the first value is 2^43 - 1.
        QTest::newRow("8 TiB, one byte short") << (qint64(1) << 43) - 1 << (qint64(1) << 43) << 100;
    }
    void percentRule()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        // Hides the file-level percent inside this function; it is the expected result here.
        QFETCH(int, percent);
        QCOMPARE(int(PercentDone(done, total)), percent);
    }

    void percentsOfRuns_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QList<int>>("displays");
        // Eight single-byte chunks of 12.5 % each: the halves 12.5, 37.5, 62.5 and 87.5 go to 12,
        // 38, 62 and 88.
        QTest::newRow("8 bytes") << qint64(8) << true << QList<int>{0, 12, 25, 38, 50, 62, 75, 88, 100};
        QTest::newRow("16384 full") << qint64(16384) << true << QList<int>{0, 50, 100};
        QTest::newRow("16384 short") << qint64(16384) << false << QList<int>{0, 25, 50, 75, 100};
    }
    void percentsOfRuns()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, full);
        QFETCH(QList<int>, displays);
        JobProgress job(percent, shown);
        QCOMPARE(CopyOneRun(bytes, full ? Ladder(FullLadder) : Ladder(ShortLadder), job), displays);
    }

    void boundOfZeroCopiesAndReportsNothing()
    {
        JobProgress job(percent, shown);
        CopyOneRun(0, FullLadder, job);
        // The one display is the 0 from Begin. The total is 0 as well here, and no chunk follows
        // that could move the percent.
        QCOMPARE(displayed, QList<int>{0});
        QCOMPARE(job.Rounds(), 0);
    }

    void displayOnlyWhenThePercentChanges()
    {
        // Percents 0, 0, 1, 1, 1, 2 after six chunks: displays at the start, after the third
        // chunk and after the sixth.
        JobProgress job(percent, shown);
        displayed.clear();
        job.Total = 1000;
        job.Begin();
        // Done is set by hand before each call because the percent comes from Done and Total; the
        // size given to Chunked does not advance it. With a total of 1000, 10 is the first value
        // here that shows 1 %, and 20 the first that shows 2 %.
        for (int64_t done : {1, 2, 10, 11, 12, 20}) {
            job.Done = done;
            job.Chunked(1);
        }
        QCOMPARE(displayed, (QList<int>{0, 1, 2}));
    }

    void countersBeyond4GiB()
    {
        // The cast comes before the shift: 6 << 30 does not fit in an int.
        const int64_t total = int64_t(6) << 30;
        JobProgress job(percent, shown);
        displayed.clear();
        job.Total = total;
        job.Begin();
        // An eighth is 12.5 % and shows 12. One byte short of the total already rounds to 100, so
        // the last step, at the full total, adds no second 100.
        for (int64_t done : {total / 8, total / 2, total - 1, total}) {
            job.Done = done;
            job.Chunked(8192);
        }
        QCOMPARE(displayed, (QList<int>{0, 12, 50, 100}));
        // A span of such a job runs to its first percent: 1 % of 6 GiB, in whole 8 KiB chunks.
        const Span span = PlanSpan(FullLadder, total, 0, 0, total, 0);
        QCOMPARE(span.percentAfter, uint8_t(1));
        // The percent becomes 1 just past 0.5 %, as exactly 0.5 % still rounds to 0. 6 GiB / 200
        // is 32212254, which holds 3932 whole chunks; one more crosses the half, so the span is
        // 3933 chunks or 32219136 bytes.
        QCOMPARE(span.bytes, (total / 200 / 8192 + 1) * 8192);
        // Index 0 is the 8192 rung: every round of the span is of that size.
        QCOMPARE(span.chunks[0], span.rounds);
    }

    void percentStaysInRangeWhenBytesOutrunTheTotal()
    {
        JobProgress job(percent, shown);
        displayed.clear();
        // With a total of 0 the percent stays at the 0 already on display, so the first Chunked
        // adds nothing. With 30 bytes done of 10 the percent is held at 100 and not shown as 300.
        job.Total = 0;
        job.Begin();
        job.Done = 5;
        job.Chunked(1); // a total of 0 is never divided by
        job.Total = 10;
        job.Done = 30;
        job.Chunked(1);
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(displayed, (QList<int>{0, 100}));
    }

    void shortSourceFailsAtTheChunkItCannotFill()
    {
        WriteBytes(dir.filePath("src"), Pattern(10000));
        JobProgress job(percent, shown);
        job.Total = 20000;
        TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
        TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
        try {
            // The bound promises 20000 bytes while the source holds 10000. After the first 8192
            // the ladder looks at the 11808 still promised and picks 8192 again, with only 1808
            // left to read.
            CopyRun(src, dst, FullLadder, [] { return int64_t(20000); }, job);
            QFAIL("the run went past the end of the source");
        } catch (const EReadError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Stream read error"));
        }
        // 8192 went through; the second 8192 could not be filled and nothing of it was written.
        QCOMPARE(job.Done, 8192);
        // The size must agree with Done, so that a caller can tell from the counter what the
        // destination holds.
        QCOMPARE(dst.Size(), 8192);
    }

    void spansEndWherePercentsChange()
    {
        // 8 MiB in one run, 1024 chunks planned: a transfer ending at each of the 100 percent
        // changes, and one for the rest after 100 (reached at 99.5 %).
        JobProgress job(percent, shown);
        QList<int> every;
        for (int n = 0; n <= 100; ++n)
            every << n;
        // One chunk is under 0.1 % of the run, so no percent from 0 to 100 may be skipped.
        QCOMPARE(CopyOneRun(8 << 20, FullLadder, job), every);
        QCOMPARE(job.Rounds(), 1024);
        // Still set at the end, so the spans were moved by transfers throughout and the copy did
        // not fall back to plain reads and writes.
        QVERIFY(job.TransferSpans);
        // 1019 chunks are the first to pass 99.5 % and show 100; the remaining 5 of the 1024
        // change no percent and go in the 101st transfer.
        QCOMPARE(job.Transfers(), 101);
    }

    void spansAreTheChunksOneByOne_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("runCopied");
        QTest::addColumn<qint64>("jobDone");
        QTest::addColumn<qint64>("jobTotal");
        QTest::addColumn<int>("shown");
        // 0.5 % of 3 GiB is a little over 1966 chunks of 8192, so chunk 1967 brings the first 1 %
        // and ends the span long before the bound.
        QTest::newRow("start of a big job") << true << (qint64(1) << 30) << qint64(0) << qint64(0) << (qint64(3) << 30) << 0;
        // 8000 bytes are left, so the first chunk is 4096. It brings the job to 16096 of 20000,
        // which shows 80 in place of 60 and ends the span after one chunk.
        QTest::newRow("tail of a run") << true << qint64(20000) << qint64(12000) << qint64(12000) << qint64(20000) << 60;
        QTest::newRow("short ladder, tiny total") << false << qint64(300) << qint64(0) << qint64(0) << qint64(300) << 0;
        // The run's own count starts at 0 while the job's stands at 7000. The chunk size must come
        // from the first and the percent from the second.
        QTest::newRow("second run of a join") << true << qint64(5000) << qint64(0) << qint64(7000) << qint64(12000) << 58;
        // The percent cannot move past 100, so the span goes on to the bound: 8192, 512, two of
        // 128 and 40 single bytes, 44 rounds in all.
        QTest::newRow("already 100") << true << qint64(9000) << qint64(0) << qint64(9000) << qint64(9000) << 100;
        QTest::newRow("total of 0") << true << qint64(9000) << qint64(0) << qint64(0) << qint64(0) << 0;
        // 100 bytes done of 40 is held at 100, so here too the bound ends the span, not the
        // percent.
        QTest::newRow("grown past the total") << true << qint64(50000) << qint64(0) << qint64(100) << qint64(40) << 100;
        QTest::newRow("beyond 4 GiB") << true << (qint64(9) << 30) << qint64(77) << (qint64(5) << 30) + 77
                                      << (qint64(9) << 30) << 56;
        // 12.5 % goes to 12 and 37.5 % to 38: a half ends a span only where it rounds up.
        QTest::newRow("half rounded down") << false << qint64(8) << qint64(1) << qint64(1) << qint64(8) << 12;
        QTest::newRow("half rounded up") << false << qint64(8) << qint64(2) << qint64(2) << qint64(8) << 25;
        // 8192 more bytes take the job from 30.3 % to 30.9 %, which rounds to 31: one chunk. The
        // total is no multiple of 100 or of a chunk, so the change falls inside a chunk and the
        // span still ends on a whole one.
        QTest::newRow("odd total") << true << qint64(999983) << qint64(0) << qint64(434779) << qint64(1434762) << 30;
        // 5000 of 10000 is 50 % while the display still says 20. The span is measured against the
        // percent displayed, so its first chunk ends it.
        QTest::newRow("shown behind the bytes") << true << qint64(4096) << qint64(0) << qint64(5000) << qint64(10000) << 20;
    }
    void spansAreTheChunksOneByOne()
    {
        // Choosing the chunks one at a time with a percent after each gives the same span.
        QFETCH(bool, full);
        QFETCH(qint64, bound);
        QFETCH(qint64, runCopied);
        QFETCH(qint64, jobDone);
        QFETCH(qint64, jobTotal);
        // Hides the file-level recording view in this function; it is the percent on display when
        // the span starts.
        QFETCH(int, shown);
        const Ladder ladder = full ? Ladder(FullLadder) : Ladder(ShortLadder);
        // Counted up in place, which relies on a default Span having all its counts at zero.
        Span expected;
        // The tests for the end come after the chunk is taken, so a span holds at least one. Each
        // row must therefore have a bound above runCopied.
        for (int64_t copied = runCopied, done = jobDone;;) {
            const int32_t chunk = ChooseChunk(ladder, bound - copied);
            copied += chunk;
            done += chunk;
            ++expected.chunks[ChunkBuffers::RungIndex(chunk)];
            ++expected.rounds;
            expected.bytes += chunk;
            expected.percentAfter = JobPercent(done, jobTotal);
            // A changed percent ends the span because the display is due there; the bound ends it
            // because nothing is left to plan.
            if (expected.percentAfter != shown || copied >= bound)
                break;
        }
        const Span span = PlanSpan(ladder, bound, runCopied, jobDone, jobTotal, shown);
        QCOMPARE(span.bytes, expected.bytes);
        QCOMPARE(span.rounds, expected.rounds);
        QCOMPARE(int(span.percentAfter), int(expected.percentAfter));
        for (size_t rung = 0; rung < span.chunks.size(); ++rung)
            QCOMPARE(span.chunks[rung], expected.chunks[rung]);
    }

    void kernelCallsStartOnTheirOwnAlignment_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("left");
        QTest::addColumn<bool>("clones");
        QTest::addColumn<QList<qint64>>("calls");
        const qint64 K = 1024, M = 1024 * 1024;
        QTest::newRow("from a 2 MiB boundary") << 4 * M << 3 * M << false << QList<qint64>{3 * M};
        // 4.5 MiB is a multiple of 512 KiB, so the first call takes that much and reaches 5 MiB.
        // From there 1 MiB reaches 6 MiB, a multiple of 2 MiB, and the remaining 1.5 MiB go in one
        // call.
        QTest::newRow("4.5 MiB to 7.5 MiB") << 4 * M + 512 * K << 3 * M << false
                                            << QList<qint64>{512 * K, M, 3 * M / 2};
        // Each call doubles the alignment of the next position. The eight calls from 8 KiB to 1
        // MiB add up to 2040 KiB and land on 4 MiB, where the rest goes at once.
        QTest::newRow("from 8 KiB past a boundary")
            << 2 * M + 8 * K << 4 * M << false
            << QList<qint64>{8 * K, 16 * K, 32 * K, 64 * K, 128 * K, 256 * K, 512 * K, M, 2 * M + 8 * K};
        QTest::newRow("short span before the boundary") << 8 * K << 24 * K << false << QList<qint64>{8 * K, 16 * K};
        // 3996 bytes bring position 100 to 4096, the start of a page. The calls of 4 KiB and 8 KiB
        // then reach 16 KiB, and 100 of the 16384 bytes are left.
        QTest::newRow("off a page: to the next one first") << qint64(100) << 16 * K << false
                                                           << QList<qint64>{3996, 4 * K, 8 * K, 100};
        // The same position and length as the row split into nine calls above; with cloning the
        // whole length is asked for at once.
        QTest::newRow("a file system that clones") << 2 * M + 8 * K << 4 * M << true << QList<qint64>{4 * M};
        QTest::newRow("at most 1 GiB a call") << qint64(0) << 2500 * M << false
                                              << QList<qint64>{1024 * M, 1024 * M, 452 * M};
    }
    void kernelCallsStartOnTheirOwnAlignment()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, left);
        QFETCH(bool, clones);
        QFETCH(QList<qint64>, calls);
        QList<qint64> made;
        // Feeds each answer back as the next position, as a copy would. It ends only if each size
        // is above 0 and no larger than what is left.
        while (left > 0) {
            made << KernelCallSize(position, left, clones);
            position += made.back();
            left -= made.back();
        }
        QCOMPARE(made, calls);
    }

    void failuresInTheMiddleOfATransfer_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<bool>("shortSource");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("failingChunk");
        // Spans of 128 chunks (1 % of 100 MiB); the failure comes 100 bytes into chunk 192.
        const qint64 small = 100 << 20;
        QTest::newRow("short source, kernel") << true << true << small << qint64(192);
        QTest::newRow("short source, plain") << false << true << small << qint64(192);
        QTest::newRow("file-size limit, kernel") << true << false << small << qint64(192);
        QTest::newRow("file-size limit, plain") << false << false << small << qint64(192);
        // Spans of 3 MiB from 4.5 MiB on: the one the failure is in moves in calls that end at
        // 5 MiB, 6 MiB and 7.5 MiB, and chunk 800 lies in the last of them.
        const qint64 large = 300 << 20;
        QTest::newRow("short source past a span's first call") << true << true << large << qint64(800);
        QTest::newRow("file-size limit past a span's first call") << true << false << large << qint64(800);
    }
    void failuresInTheMiddleOfATransfer()
    {
        QFETCH(bool, kernel);
        QFETCH(bool, shortSource);
        QFETCH(qint64, total);
        QFETCH(qint64, failingChunk);
        if (!shortSource && !FileSizeLimit::Supported())
            QSKIP("no file-size limit on this system");
        // The count of chunks starts at 0, so failingChunk is also the number of whole chunks
        // before the failure. For 800 that is 6553600 bytes, or 6.25 MiB.
        const qint64 whole = failingChunk * 8192, failAt = whole + 100;
        // A short source ends exactly at the failing byte. Otherwise the source goes 1 MiB beyond
        // it, so that the write limit is met before the end of the source.
        const QByteArray bytes = Pattern(shortSource ? failAt : failAt + (1 << 20));
        WriteBytes(dir.filePath("src"), bytes);
        JobProgress job(percent, shown);
        job.TransferSpans = kernel;
        job.Total = total;
        QString error;
        TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
        TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
        {
            // Set after both files are made and lifted at the end of this block, so it covers the
            // copy and not the checks below.
            std::optional<FileSizeLimit> limit;
            if (!shortSource)
                limit.emplace(failAt);
            try {
                CopyRun(src, dst, FullLadder, [total] { return total; }, job);
            } catch (const Exception& e) {
                error = e.Message();
            }
        }
        QCOMPARE(error, QString(shortSource ? "Stream read error" : "Stream write error"));
        // Exactly the whole chunks before the failing one, counted and kept.
        QCOMPARE(job.Done, whole);
        QCOMPARE(dst.Size(), whole);
        // A failed read or write is no refusal by the kernel: the job stays on the path it was set
        // to.
        QCOMPARE(job.TransferSpans, kernel);
    }

    // A file to read keeps the O_NONBLOCK it was opened with, which a regular file's reads do not
    // heed; on a volume that heeds it, the flag goes at the first EAGAIN and the copy goes on, in
    // the kernel or the plain way.
    void aVolumeThatHeedsNonBlockingIsReadAsAnyOther_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::newRow("kernel") << true;
        QTest::newRow("plain") << false;
    }
    void aVolumeThatHeedsNonBlockingIsReadAsAnyOther()
    {
        QFETCH(bool, kernel);
        const QByteArray bytes = Pattern(100000);
        WriteBytes(dir.filePath("src"), bytes);
        JobProgress job(percent, shown);
        job.TransferSpans = kernel;
        job.Total = bytes.size();
        {
            // Made before the streams are opened and destroyed after them, so both files live
            // wholly under this condition.
            const NonBlockingHeeded heeded;
            if (!heeded.Failure().isEmpty())
                QSKIP(qPrintable(heeded.Failure()));
            TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
            TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
            QCOMPARE(Raised<Exception>([&] {
                CopyToEnd(src, dst, FullLadder, job);
                dst.Close();
            }),
                     QStringLiteral("<nothing raised>"));
        }
        QCOMPARE(job.Done, qint64(bytes.size()));
        // The EAGAIN must not count as a refusal that moves the job from the kernel to the plain
        // path.
        QCOMPARE(job.TransferSpans, kernel);
        QVERIFY(ReadBytes(dir.filePath("dst")) == bytes);
    }

    // Replies of the calls that move a span that no file system here gives: each row's calls
    // answered in turn (a reply's bytes of -1: as asked), later ones as asked. Where the copy goes
    // on, the destination must be the source byte for byte; where it fails, it keeps the whole
    // chunks before the failing one and says why, and no call is made after the failing one.
    void spanCallsCutShort_data()
    {
        QTest::addColumn<QList<TransferReply>>("replies");
        // 0 means that the copy must succeed; any other value is the system error whose text the
        // failure must carry.
        QTest::addColumn<int>("failure");
        // The number of transfer calls expected in all, or -1 where the row leaves it unchecked.
        QTest::addColumn<int>("calls");
        constexpr int64_t AsAsked = -1;
#ifdef Q_OS_WIN
        // A write that took less than it was given is no failure: the rest is read again.
        QTest::newRow("short write, then the rest") << QList<TransferReply>{{AsAsked}, {5000}} << 0 << -1;
        // A write that took nothing ends the span as a full disk does, at once.
        QTest::newRow("write of nothing") << QList<TransferReply>{{0}, {0, ERROR_WRITE_FAULT}} << int(ERROR_DISK_FULL) << 1;
        QTest::newRow("short write, then a full disk")
            << QList<TransferReply>{{AsAsked}, {5000}, {0, ERROR_DISK_FULL}} << int(ERROR_DISK_FULL) << 3;
#else
        // The kernel refuses part-way through a span: the plain path goes on from the first byte
        // not kept.
        QTest::newRow("refused part-way through a span")
            << QList<TransferReply>{{AsAsked}, {AsAsked}, {5000}, {0, EOPNOTSUPP}} << 0 << 4;
        // EXDEV is a refusal like EOPNOTSUPP: the copy goes on and succeeds, and no fourth call is
        // made. ENOSPC in the next row is a failure and ends the copy.
        QTest::newRow("refused within a span's first chunk") << QList<TransferReply>{{AsAsked}, {5000}, {0, EXDEV}} << 0 << 3;
        QTest::newRow("short, then a full disk")
            << QList<TransferReply>{{AsAsked}, {AsAsked}, {5000}, {0, ENOSPC}} << int(ENOSPC) << 4;
#endif
    }
    void spanCallsCutShort()
    {
        QFETCH(QList<TransferReply>, replies);
        QFETCH(int, failure);
        QFETCH(int, calls);
        const qint64 total = 4 << 20;
        const QByteArray bytes = Pattern(total);
        WriteBytes(dir.filePath("src"), bytes);
        int asked = 0;
        // Holds asked and replies by reference, so both are declared before it and outlive it.
        const TransferReplies answered([&](int64_t ask) {
            const TransferReply reply = asked < replies.size() ? replies[asked] : TransferReply{-1};
            ++asked;
            // A reply with an error is passed on as it is. For the others a negative count becomes
            // the size asked for, so one row fits whatever sizes the copy chooses.
            return reply.error ? reply : TransferReply{reply.bytes < 0 ? ask : reply.bytes};
        });
        JobProgress job(percent, shown);
        job.Total = total;
        QString detail;
        TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
        TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
        try {
            // Only a write error is expected here; any other exception leaves the test function
            // and fails the test.
            CopyRun(src, dst, FullLadder, [total] { return total; }, job);
        } catch (const EWriteError& e) {
            detail = e.Detail();
        }
        if (!failure) {
            QCOMPARE(detail, QString());
            QCOMPARE(job.Done, total);
            dst.Close();
            QVERIFY(ReadBytes(dir.filePath("dst")) == bytes);
        } else {
            QCOMPARE(detail, FileFailure(dir.filePath("dst"), SystemReason(failure)));
            // 4 MiB is exactly 512 chunks of 8192, so a Done that is no multiple of 8192 would
            // mean that part of a chunk was counted.
            QCOMPARE(job.Done % 8192, 0);
            QCOMPARE(dst.Size(), job.Done);
        }
        if (calls >= 0)
            QCOMPARE(asked, calls);
    }

    void plainPathWhereTheKernelRefuses()
    {
        // The kernel copies between no FUSE volume and another one: the plain reads and writes
        // take over.
#ifdef Q_OS_WIN
        QSKIP("the Windows transfer is reads and writes: no kernel call there to refuse");
#endif
        QDir(dir.path()).mkpath("fuse");
        // The source lies on this volume and the destination outside it, so the copy has to cross
        // from one volume to another.
        TestVolume fuse(dir.filePath("fuse"), FoldsCase);
        if (!fuse.Failure().isEmpty())
            QSKIP(qPrintable(fuse.Failure()));
        const QByteArray bytes = Pattern(100000);
        WriteBytes(dir.filePath("fuse/src"), bytes);
        JobProgress job(percent, shown);
        job.Total = 100000;
        {
            TFileStream src(dir.filePath("fuse/src"), TOpenMode::fmOpenRead);
            TFileStream dst(dir.filePath("dst"), TOpenMode::fmCreate);
            CopyRun(src, dst, FullLadder, [] { return int64_t(100000); }, job);
            dst.Close();
        }
        // The refusal clears the flag in the job itself, so the job remembers that the plain path
        // is the one to use.
        QVERIFY(!job.TransferSpans);
        QCOMPARE(ReadBytes(dir.filePath("dst")), bytes);
        QCOMPARE(job.Done, 100000);
        // The chunk refused by the kernel must be counted once and not again by the plain path:
        // twelve of 8192, one each of 1024, 512 and 128, and 32 single bytes make 47 rounds.
        QCOMPARE(job.Rounds(), Chunks(FullLadder, 100000).size());
    }

    void aFullVolumeFailsWithTheWriteError()
    {
        QDir(dir.path()).mkpath("small");
        // 64 KiB of room against 300000 bytes to write: the volume fills up well before the end of
        // the run.
        TestVolume small(dir.filePath("small"), "size=64k");
        if (!small.Failure().isEmpty())
            QSKIP(qPrintable(small.Failure()));
        const qint64 total = 300000;
        WriteBytes(dir.filePath("src"), Pattern(total));
        JobProgress job(percent, shown);
        job.Total = total;
        TFileStream src(dir.filePath("src"), TOpenMode::fmOpenRead);
        TFileStream full(dir.filePath("small/dst"), TOpenMode::fmCreate);
        try {
            CopyRun(src, full, FullLadder, [total] { return total; }, job);
            QFAIL("a full volume took the bytes");
        } catch (const EWriteError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Stream write error"));
            QCOMPARE(e.Detail(), FileFailure(dir.filePath("small/dst"), ReasonFor(Fault::DiskFull)));
        }
        QVERIFY(job.Done < total);
        // What was written of the failing chunk must not stay: the file is as long as the bytes
        // counted.
        QCOMPARE(full.Size(), job.Done);
    }
};

// Runs the tests without an application object, so nothing here may count on one or on its event
// loop.
QTEST_APPLESS_MAIN(TestCopy)
#include "tst_copy.moc"
