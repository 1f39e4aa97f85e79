// The thread class's one way to own a worker: it frees itself. Its end call runs OnTerminate on
// the UI thread after every call the worker queued, sends what that raises to the failure hook,
// and destroys the object only once its thread has ended.
#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <mutex>

namespace {

constexpr int QueuedCalls = 50;

// What the test saw of one worker, on whichever thread saw it.
struct Seen {
    std::mutex mutex;
    QList<int> queued;          // the queued calls, in the order they ran
    int queuedBeforeEnd = -1;   // how many had run when the end call came
    int endCalls = 0;
    bool endOnUiThread = false;
    bool destroyed = false;
    bool threadEndedFirst = false;
};

// Queues its calls, then returns or raises; notes at its destruction whether its thread had ended.
class Watched : public TThread {
public:
    Watched(bool raises, std::shared_ptr<Seen> seen) : raises_(raises), seen_(std::move(seen)) {}
    ~Watched() override
    {
        std::lock_guard<std::mutex> hold(seen_->mutex);
        seen_->threadEndedFirst = thread_ && thread_->isFinished();
        seen_->destroyed = true;
    }

protected:
    void Execute() override
    {
        thread_ = QThread::currentThread();
        for (int n = 0; n < QueuedCalls; ++n)
            TThread::Queue([seen = seen_, n] { seen->queued << n; });
        if (raises_)
            throw Exception(QStringLiteral("the body failed"));
    }

private:
    bool raises_;
    std::shared_ptr<Seen> seen_;
    QThread* thread_ = nullptr;
};

} // namespace

class TestThread : public QObject {
    Q_OBJECT

    QStringList hooked;

private slots:
    void initTestCase()
    {
        TThread::SetFailureHook([this](const std::exception& e) { hooked << ExceptionMessage(e); });
    }

    void aWorkerFreesItselfOnceItsThreadHasEnded_data()
    {
        QTest::addColumn<bool>("bodyRaises");
        QTest::addColumn<bool>("endRaises");
        QTest::newRow("body returns") << false << false;
        QTest::newRow("body raises") << true << false;
        QTest::newRow("body returns, OnTerminate raises") << false << true;
        QTest::newRow("body raises, OnTerminate raises") << true << true;
    }
    void aWorkerFreesItselfOnceItsThreadHasEnded()
    {
        QFETCH(bool, bodyRaises);
        QFETCH(bool, endRaises);
        hooked.clear();
        auto seen = std::make_shared<Seen>();
        auto* worker = new Watched(bodyRaises, seen);
        QString fatal;
        worker->OnTerminate = [seen, endRaises, &fatal](TThread& ended) {
            seen->endOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            seen->queuedBeforeEnd = static_cast<int>(seen->queued.size());
            ++seen->endCalls;
            if (ended.FatalException()) {
                try {
                    std::rethrow_exception(ended.FatalException());
                } catch (const std::exception& e) {
                    fatal = ExceptionMessage(e);
                }
            }
            if (endRaises)
                throw Exception(QStringLiteral("the end call failed"));
        };
        worker->Start();
        QTRY_VERIFY_WITH_TIMEOUT(seen->destroyed, 10000);

        QCOMPARE(seen->endCalls, 1);
        QVERIFY(seen->endOnUiThread);
        QVERIFY(seen->threadEndedFirst);
        QCOMPARE(fatal, bodyRaises ? QStringLiteral("the body failed") : QString());
        QCOMPARE(hooked, endRaises ? QStringList{"the end call failed"} : QStringList());
        // Every call the worker queued ran before its end call, in the order queued.
        QCOMPARE(seen->queuedBeforeEnd, QueuedCalls);
        QList<int> inOrder;
        for (int n = 0; n < QueuedCalls; ++n)
            inOrder << n;
        QCOMPARE(seen->queued, inOrder);
        QCOMPARE(TThread::Running(), 0);
    }

    // A worker never started is its creator's: deleting it ends nothing and calls nothing.
    void aWorkerNeverStartedIsDeletedByItsCreator()
    {
        auto seen = std::make_shared<Seen>();
        auto* worker = new Watched(false, seen);
        worker->OnTerminate = [seen](TThread&) { ++seen->endCalls; };
        delete worker;
        QVERIFY(seen->destroyed);
        QCoreApplication::processEvents();
        QCOMPARE(seen->endCalls, 0);
        QCOMPARE(TThread::Running(), 0);
    }
};

QTEST_GUILESS_MAIN(TestThread)
#include "tst_thread.moc"
