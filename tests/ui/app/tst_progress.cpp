#include "app/mainform.h"
#include "app/windowview.h"
#include "engine/progress.h"
#include "split/threadrezak.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/controls.h"

#include <QAction>
#include <QProgressBar>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// A worker that reports chunks with given bytes-done values out of 1000, then ends.
class ScriptedWorker : public TThread {
public:
    explicit ScriptedWorker(QList<int64_t> done) : done_(std::move(done)) {}

protected:
    void Execute() override
    {
        WindowView view(&ShowSplitProgress);
        JobProgress job(SplitPercent, view);
        job.Begin();
        job.Total = 1000;
        for (int64_t d : done_) {
            job.Done = d;
            job.Chunked(1);
        }
        job.End(QStringLiteral("Готово!\r\nконец"));
    }

private:
    QList<int64_t> done_;
};

// Records the order in which the job controls become enabled.
class EnableOrder : public QObject {
public:
    QStringList order;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled())
            order << watched->objectName();
        return false;
    }
};

} // namespace

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateMainForm(); }
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    void displayShowsEveryPercent()
    {
        for (int n = 0; n <= 100; ++n) {
            ShowSplitProgress(static_cast<uint8_t>(n));
            QCOMPARE(Form1->ProgressBar1->value(), n);
            QCOMPARE(Form1->Label3->text(), QStringLiteral("%1 %").arg(n));
        }
    }

    void onlyChangedPercentsReachTheWindow()
    {
        Form1->ProgressBar1->setValue(100); // left by an earlier job
        Form1->Button1->setEnabled(false);
        Form1->N1->setEnabled(false);
        Form1->N2->setEnabled(false);

        EnableOrder enabling;
        Form1->Button1->installEventFilter(&enabling);
        for (QAction* action : {Form1->N1, Form1->N2})
            connect(action, &QAction::enabledChanged, &enabling, [&enabling, action](bool on) {
                if (on)
                    enabling.order << action->objectName();
            });
        auto controlsDuringBox = std::make_shared<QList<bool>>();
        auto box = std::make_shared<BoxSeen>();
        auto answer = AnswerBox(box);

        // The percents after six chunks: 0, 0, 1, 1, 1, 2.
        auto* worker = new ScriptedWorker({1, 2, 10, 11, 12, 20});
        int barDuringBox = -1;
        // A real click on the main window while the box is open: it must not get through.
        Form1->GroupBox2->show();
        Form1->RadioButton1->setChecked(true);
        auto clickUnit = [] {
            const QPoint at = Form1->RadioButton3->mapTo(Form1, Form1->RadioButton3->rect().center());
            QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {}, at);
        };
        ModalScript script({[&, answer](QWidget* modal) {
            *controlsDuringBox = {Form1->Button1->isEnabled(), Form1->N1->isEnabled(), Form1->N2->isEnabled()};
            barDuringBox = Form1->ProgressBar1->value();
            clickUnit();
            QCoreApplication::processEvents();
            return answer(modal);
        }});
        QSignalSpy bar(Form1->ProgressBar1, &QProgressBar::valueChanged);
        const JobOutcome outcome = RunJob(worker);
        QCOMPARE(barDuringBox, 100);
        QVERIFY(Form1->RadioButton1->isChecked()); // the main window took no input
        clickUnit();
        QTRY_VERIFY(Form1->RadioButton3->isChecked()); // the same click, with no box open, does
        Form1->RadioButton1->setChecked(true);
        Form1->GroupBox2->hide();
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.failure, QString());
        QCOMPARE(BarValues(bar), (QList<int>{0, 1, 2, 100}));
        // The start and the end wait for the window; the percents do not.
        QCOMPARE(outcome.waited, 2);
        QCOMPARE(Form1->Label3->text(), QStringLiteral("100 %"));

        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Тармина"));
        QCOMPARE(box->text, QStringLiteral("Готово!\nконец"));
        QCOMPARE(box->icon, QMessageBox::NoIcon);
        QCOMPARE(box->buttons, QStringList{"OK"});
        QVERIFY(box->applicationModal); // the main window takes no input meanwhile
        QCOMPARE(*controlsDuringBox, (QList<bool>{false, false, false}));
        QCOMPARE(enabling.order, (QStringList{"Button1", "N1", "N2"}));
        Form1->Button1->removeEventFilter(&enabling);
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
