/*
 * Checks the text FormatSize gives for a size in bytes, Kbytes or Mbytes, chosen by 0, 1 or 2. The
 * caller divides first; bytes then show no decimals, Kbytes one and Mbytes two, after a comma,
 * while zero is a bare 0 in each unit.
 */
#include "split/sizedisplay.h"

#include <QCoreApplication>
#include <QTest>

class TestFormatSize : public QObject {
    Q_OBJECT

private slots:
    void units_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("inBytes");
        QTest::addColumn<QString>("inKBytes");
        QTest::addColumn<QString>("inMBytes");
        QTest::newRow("0") << 0.0 << "0" << "0" << "0";
        QTest::newRow("1") << 1.0 << "1" << "0,0" << "0,00";
        // 256 / 1024 is 0.25, a tie that goes up to 0,3.
        QTest::newRow("256") << 256.0 << "256" << "0,3" << "0,00";
        QTest::newRow("1000") << 1000.0 << "1000" << "1,0" << "0,00";
        QTest::newRow("1536") << 1536.0 << "1536" << "1,5" << "0,00";
        QTest::newRow("131072") << 131072.0 << "131072" << "128,0" << "0,13";
        QTest::newRow("1048576") << 1048576.0 << "1048576" << "1024,0" << "1,00";
        // 2^60 is 1152921504606846976; the expected text keeps 18 significant digits and ends in a
        // 0, so 6976 at the end becomes 6980.
        QTest::newRow("2^60") << 1152921504606846976.0 << "1152921504606846980" << "1125899906842624,0"
                              << "1099511627776,00";
    }
    void units()
    {
        QFETCH(double, bytes);
        QFETCH(QString, inBytes);
        QFETCH(QString, inKBytes);
        QFETCH(QString, inMBytes);
        QCOMPARE(FormatSize(0, bytes), inBytes);
        QCOMPARE(FormatSize(1, bytes / 1024), inKBytes);
        QCOMPARE(FormatSize(2, bytes / 1024 / 1024), inMBytes);
    }
};

// The application object sets the C library's locale from the environment, as the program's does.
QTEST_GUILESS_MAIN(TestFormatSize)
#include "tst_formatsize.moc"
