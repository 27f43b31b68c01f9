// The runtime's conversions and code tables.

#include "Exception.h"
#include "KeySet.h"
#include "RussianCollation.h"
#include "SysUtils.h"
#include "Win1251.h"

#include <QTest>

#include <algorithm>
#include <random>

class TestRuntime : public QObject
{
    Q_OBJECT

private slots:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void intToStrRoundTrips();
    void floatTextBothWays_data();
    void floatTextBothWays();
    void win1251Codes_data();
    void win1251Codes();
    void win1251RoundTripsEveryCode();
    void prefixUpperBound_data();
    void prefixUpperBound();
    void codePointOrderAboveBmp();
    void keySetPositionsSurviveMoves_data();
    void keySetPositionsSurviveMoves();
};

void TestRuntime::strToIntAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("year") << "2001" << 2001;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("minus") << "-15" << -15;
    QTest::newRow("plus") << "+15" << 15;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << int(-2147483648LL);
}

void TestRuntime::strToIntAccepts()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
}

void TestRuntime::strToIntRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << "" << "Пустая строка";
    QTest::newRow("sign only") << "-" << "«-»";
    QTest::newRow("letters") << "12а" << "«12а»";
    QTest::newRow("space before") << " 12" << "не является";
    QTest::newRow("space after") << "12 " << "не является";
    QTest::newRow("fraction") << "1.5" << "не является";
    QTest::newRow("hex") << "$FF" << "не является";
    QTest::newRow("one past largest") << "2147483648" << "вне допустимых пределов";
    QTest::newRow("one past smallest") << "-2147483649" << "вне допустимых пределов";
    QTest::newRow("many digits") << "99999999999999999999999" << "вне допустимых пределов";
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢") << "не является";
}

void TestRuntime::strToIntRefuses()
{
    QFETCH(QString, text);
    QFETCH(QString, says);
    try {
        StrToInt(text);
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QVERIFY2(e.Message().contains(says), qPrintable(e.Message()));
    }
}

void TestRuntime::intToStrRoundTrips()
{
    for (qint32 v : {0, 1, -1, 42, 2147483647, int(-2147483648LL)})
        QCOMPARE(StrToInt(IntToStr(v)), v);
    QCOMPARE(IntToStr(-5), QStringLiteral("-5"));
    QCOMPARE(IntToStr(25), QStringLiteral("25"));
}

void TestRuntime::floatTextBothWays_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 5.0 << "5";
    QTest::newRow("half") << 2.5 << "2,5";
    QTest::newRow("thirteen thirds") << 13.0 / 3.0 << "4,33333333333333";
    QTest::newRow("negative") << -0.25 << "-0,25";
}

void TestRuntime::floatTextBothWays()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FloatToStr(value), text);
    QCOMPARE(StrToFloat(text), text == "4,33333333333333" ? 4.33333333333333 : value);
    QCOMPARE(StrToFloat(QString(text).replace(u',', u'.')), StrToFloat(text));
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToFloat(text + QStringLiteral("x")));
}

void TestRuntime::win1251Codes_data()
{
    QTest::addColumn<uint>("unicode");
    QTest::addColumn<int>("code");
    QTest::newRow("А") << 0x0410u << 0xC0;
    QTest::newRow("Я") << 0x042Fu << 0xDF;
    QTest::newRow("а") << 0x0430u << 0xE0;
    QTest::newRow("я") << 0x044Fu << 0xFF;
    QTest::newRow("Ё") << 0x0401u << 0xA8;
    QTest::newRow("ё") << 0x0451u << 0xB8;
    QTest::newRow("Ukrainian Є") << 0x0404u << 0xAA;
    QTest::newRow("numero") << 0x2116u << 0xB9;
    QTest::newRow("euro") << 0x20ACu << 0x88;
    QTest::newRow("backspace") << 0x08u << 0x08;
    QTest::newRow("Latin é: none") << 0x00E9u << -1;
    QTest::newRow("CJK: none") << 0x4E2Du << -1;
    QTest::newRow("replacement char: none") << 0xFFFDu << -1;
}

void TestRuntime::win1251Codes()
{
    QFETCH(uint, unicode);
    QFETCH(int, code);
    QCOMPARE(Win1251::FromUnicode(char32_t(unicode)), code);
}

void TestRuntime::win1251RoundTripsEveryCode()
{
    for (int c = 0; c < 256; ++c) {
        if (c == 0x98)
            continue;   // unassigned
        QCOMPARE(Win1251::FromUnicode(Win1251::ToUnicode(AnsiChar(c))), c);
    }
}

void TestRuntime::prefixUpperBound_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("bound");
    QTest::newRow("plain") << "ИВ" << "ИГ";
    QTest::newRow("empty: no bound") << "" << "";
    QTest::newRow("ends in the Ё marker") << RussianCollation::SortKey(QStringLiteral("Пё")) << "ПЖ";
}

void TestRuntime::prefixUpperBound()
{
    QFETCH(QString, key);
    QFETCH(QString, bound);
    QCOMPARE(RussianCollation::PrefixUpperBound(key), bound);
    // Every string that begins with the key sorts below the bound.
    if (!bound.isEmpty())
        for (const QString &tail : {QStringLiteral(""), QStringLiteral("Я"), QString::fromUcs4(U"\U0010FFFF", 1)})
            QVERIFY(RussianCollation::CompareCodePoints(key + tail, bound) < 0);
}

void TestRuntime::codePointOrderAboveBmp()
{
    const QString high = QString::fromUcs4(U"\U0001F600", 1);   // above every BMP character
    QVERIFY(RussianCollation::CompareCodePoints(high, QString(QChar(0xFF5E))) > 0);
    QVERIFY(RussianCollation::CompareCodePoints(QStringLiteral("Е") + high, QStringLiteral("Ж")) < 0);
    QCOMPARE(RussianCollation::CompareCodePoints(QStringLiteral("абв"), QStringLiteral("абв")), 0);
}

void TestRuntime::keySetPositionsSurviveMoves_data()
{
    QTest::addColumn<bool>("ascending");
    QTest::newRow("keys in no order (an index other than the primary)") << false;
    QTest::newRow("keys in key order (the primary index)") << true;
}

// A set large enough for its position index, moved and changed at random:
// every key must still be found where it stands.
void TestRuntime::keySetPositionsSurviveMoves()
{
    QFETCH(bool, ascending);
    QVector<qint64> keys;
    for (int i = 0; i < 2000; ++i)
        keys << qint64(i) * 7 + 3;
    std::mt19937 random(20261222);
    if (!ascending)
        std::shuffle(keys.begin(), keys.end(), random);
    KeySet set;
    set.assign(keys);
    const auto check = [&set](const QVector<qint64> &Expected) {
        for (int i = 0; i < Expected.size(); ++i) {
            if (set.indexOf(Expected.at(i)) != i || set.indexOfNear(Expected.at(i), (i * 37) % Expected.size()) != i)
                return false;
        }
        return set.indexOf(-1) == -1 && set.indexOfNear(-1, 5) == -1;
    };
    QVERIFY(check(keys));
    for (int step = 0; step < 200; ++step) {
        const int from = int(random() % keys.size());
        const int to = ascending ? from : int(random() % keys.size());
        const qint64 key = step % 50 == 0 ? 100000 + step : keys.at(from);   // now and then a changed key
        const qint64 moved = keys.at(from);
        keys.removeAt(from);
        keys.insert(to, step % 50 == 0 ? key : moved);
        if (ascending && step % 50 == 0) {
            // a changed key in key order goes to its own place
            keys.removeAt(to);
            const auto place = std::lower_bound(keys.begin(), keys.end(), key);
            const int at = int(place - keys.begin());
            keys.insert(at, key);
            set.move(from, at, key);
        } else {
            set.move(from, to, step % 50 == 0 ? key : moved);
        }
        if (step % 20 == 0)
            QVERIFY2(check(keys), qPrintable(QStringLiteral("after %1 moves").arg(step + 1)));
    }
    QVERIFY(check(keys));
}

QTEST_APPLESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
