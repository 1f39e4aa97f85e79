/*
 * Checks three conversions: the Russian plural form of a count, strict parsing of a 32-bit
 * integer, and printing a double with fixed decimals. The plural test loops over lists, while the
 * other two are data driven: Qt Test runs the slot ending in _data, then calls its namesake once
 * per row. The columns declared there must match the QFETCH lines in name and type.
 */
#include "toolkit/convert.h"
#include "toolkit/exceptions.h"

#include <QTest>

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void russianPlurals()
    {
        const QList<int64_t> one{1, 21, 101, 10001, 1000001};
        const QList<int64_t> few{2, 3, 4, 22, 34, 102, 10002, 10004};
        // Endings 11 to 14 override the last digit: 21 is One and 22 is Few, but 111 and 112 are
        // Many.
        const QList<int64_t> many{0, 5, 10, 11, 12, 13, 14, 15, 20, 25, 100, 111, 112, 114, 10005, 10011, 10012};
        for (int64_t n : one)
            QVERIFY2(RussianPlural(n) == TPluralForm::One, qPrintable(QString::number(n)));
        for (int64_t n : few)
            QVERIFY2(RussianPlural(n) == TPluralForm::Few, qPrintable(QString::number(n)));
        for (int64_t n : many)
            QVERIFY2(RussianPlural(n) == TPluralForm::Many, qPrintable(QString::number(n)));
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "12" << true << 12;
        QTest::newRow("blanks before") << " 12" << true << 12;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-3" << true << -3;
        QTest::newRow("dollar hex") << "$10" << true << 16;
        QTest::newRow("0x hex") << "0x1F" << true << 31;
        QTest::newRow("X hex") << "X10" << true << 16;
        QTest::newRow("0X lower digits") << "0Xff" << true << 255;
        // The sign comes before the hex prefix, so this is minus 0x10.
        QTest::newRow("signed hex") << "-$10" << true << -16;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, and the cell must have
        // the column's type.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("zero") << "0" << true << 0;
        // Invalid rows carry 0 only to fill the column; it is not compared when parsing throws.
        QTest::newRow("one past largest") << "2147483648" << false << 0;
        QTest::newRow("letter after") << "12a" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        // Blanks are accepted before the number but not after it.
        QTest::newRow("blank after") << "12 " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("prefix only") << "$" << false << 0;
        QTest::newRow("hex digit in decimal") << "1F" << false << 0;
        QTest::newRow("word") << "abc" << false << 0;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        try {
            const int32_t got = StrToInt(text);
            QVERIFY2(valid, "accepted an invalid text");
            QCOMPARE(got, value);
        } catch (const EConvertError& e) {
            QVERIFY2(!valid, qPrintable(e.Message()));
            // The message must quote the input unchanged, blanks included.
            QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }

    void fixed_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << 1536.0 << 0 << "1536";
        // 0.25 and 0.125 are exact in binary, so these are true ties; rounding half to even would
        // give 0.2 and 0.12.
        QTest::newRow("half up, one place") << 0.25 << 1 << "0.3";
        QTest::newRow("half up, two places") << 0.125 << 2 << "0.13";
        QTest::newRow("below half") << 0.12 << 1 << "0.1";
        QTest::newRow("carry into integer") << 9.96 << 1 << "10.0";
        // 0.15 is stored as 0.1499999...: the exact expansion decides, not a rounded print.
        QTest::newRow("stored below half") << 0.15 << 1 << "0.1";
        QTest::newRow("zero with places") << 0.0 << 2 << "0.00";
        // 2^60 has 19 digits, so ...6976 is rounded to ...6980.
        QTest::newRow("18 significant digits") << 1152921504606846976.0 << 0 << "1152921504606846980";
        // The literal is 2^53 + 1, which a double cannot hold; it is already ...992 before the
        // call.
        QTest::newRow("beyond 2^53") << 9007199254740993.0 << 0 << "9007199254740992";
    }
    void fixed()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(FloatToStrFixed(value, decimals), text);
    }
};

// The application object sets the C library's locale from the environment, as the program's does.
QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
