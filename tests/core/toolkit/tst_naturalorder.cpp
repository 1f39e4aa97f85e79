// The order the open dialog lists names in, and in which a join takes them: numbers by value,
// letters without regard to case.
#include "toolkit/naturalorder.h"

#include <QTest>

#include <algorithm>

class TestNaturalOrder : public QObject {
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QStringList>("shuffled");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("part numbers") << QStringList{"10_x", "2_x", "0_x", "11_x", "1_x"}
                                      << QStringList{"0_x", "1_x", "2_x", "10_x", "11_x"};
        QTest::newRow("case does not count") << QStringList{"b.bin", "A.bin", "a2.bin", "B1.bin"}
                                             << QStringList{"A.bin", "a2.bin", "b.bin", "B1.bin"};
        QTest::newRow("numbers inside a name") << QStringList{"disk10part2", "disk2part10", "disk2part9"}
                                               << QStringList{"disk2part9", "disk2part10", "disk10part2"};
        QTest::newRow("leading zeros by value") << QStringList{"010_x", "9_x", "08_x"}
                                                << QStringList{"08_x", "9_x", "010_x"};
        QTest::newRow("a name before its longer ones") << QStringList{"film.avi.1", "film.avi", "film"}
                                                       << QStringList{"film", "film.avi", "film.avi.1"};
        QTest::newRow("Cyrillic") << QStringList{"Фильм 10", "фильм 2", "Фильм 1"}
                                  << QStringList{"Фильм 1", "фильм 2", "Фильм 10"};
        QTest::newRow("beyond 64 bits") << QStringList{"123456789012345678901234567890_x", "99_x"}
                                        << QStringList{"99_x", "123456789012345678901234567890_x"};
    }
    void names()
    {
        QFETCH(QStringList, shuffled);
        QFETCH(QStringList, listed);
        std::stable_sort(shuffled.begin(), shuffled.end(), NaturalLess);
        QCOMPARE(shuffled, listed);
    }

    // A strict order, so that sorting is well defined: names equal but for case or zeros still
    // come in one order, and no name comes before itself.
    void aStrictOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("case") << "A.bin" << "a.bin";
        QTest::newRow("zeros") << "01_x" << "1_x";
    }
    void aStrictOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QVERIFY(NaturalLess(a, b) != NaturalLess(b, a));
        QVERIFY(!NaturalLess(a, a));
    }
};

QTEST_APPLESS_MAIN(TestNaturalOrder)
#include "tst_naturalorder.moc"
