// The runtime's conversions and code tables.

#include "Exception.h"
#include "KeySet.h"
#include "RowCache.h"
#include "RussianCollation.h"
#include "SysUtils.h"
#include "Win1251.h"

#include <QStringDecoder>
#include <QTest>

#include <algorithm>
#include <random>

// Checks the runtime's number conversions, its Windows-1251 table, the sort keys for Russian text
// and two containers, RowCache and KeySet, against expected results written out or computed here.
// A slot whose name ends in _data fills a table, and Qt Test then runs the slot of the same name
// without that ending once for each row, so both names must change together. QFETCH reads the
// row's columns by name and type. The container tests instead carry state through a chain of
// steps, where each expectation depends on the calls before it. Refusals are expected as
// EConvertError, and the tables fix part of the Russian message as well.
class TestRuntime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strToIntAccepts_data();
    void strToIntAccepts();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void intToStrRoundTrips();
    void floatTextBothWays_data();
    void floatTextBothWays();
    void strToFloatRefuses_data();
    void strToFloatRefuses();
    void win1251Codes_data();
    void win1251Codes();
    void win1251RoundTripsEveryCode();
    void sortKeyBothWays_data();
    void sortKeyBothWays();
    void prefixUpperBound_data();
    void prefixUpperBound();
    void codePointOrderAboveBmp();
    void rowCacheDropsTheLeastRecentlyUsed();
    void keySetPositionsSurviveChanges_data();
    void keySetPositionsSurviveChanges();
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
    // 2147483648 does not fit in an int, so the literal is written as long long and negated before
    // the cast.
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
    // The last character is a Cyrillic а, so the digits before it must not be accepted as 12.
    QTest::newRow("letters") << "12а" << "«12а»";
    QTest::newRow("space before") << " 12" << "не является";
    QTest::newRow("space after") << "12 " << "не является";
    QTest::newRow("fraction") << "1.5" << "не является";
    QTest::newRow("hex") << "$FF" << "не является";
    // The text is well formed here and only the size is wrong, so the message must differ from the
    // one for text that is no number.
    QTest::newRow("one past largest") << "2147483648" << "вне допустимых пределов";
    QTest::newRow("one past smallest") << "-2147483649" << "вне допустимых пределов";
    QTest::newRow("many digits") << "99999999999999999999999" << "вне допустимых пределов";
    // Unicode counts these as decimal digits, so a parser that asks only whether a character is a
    // digit would let them through.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢") << "не является";
}

void TestRuntime::strToIntRefuses()
{
    QFETCH(QString, text);
    QFETCH(QString, says);
    try {
        StrToInt(text);
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // fails the test too.
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QVERIFY2(e.Message().contains(says), qPrintable(e.Message()));
    }
}

void TestRuntime::intToStrRoundTrips()
{
    for (qint32 v : {0, 1, -1, 42, 2147483647, int(-2147483648LL)})
        QCOMPARE(StrToInt(IntToStr(v)), v);
    // The round trip alone would also pass if both functions shared the same mistake, so the text
    // itself is compared for two values.
    QCOMPARE(IntToStr(-5), QStringLiteral("-5"));
    QCOMPARE(IntToStr(25), QStringLiteral("25"));
}

void TestRuntime::floatTextBothWays_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 5.0 << "5";
    QTest::newRow("half") << 2.5 << "2,5";
    // The text keeps 15 significant digits, fewer than the double needs to be restored exactly.
    QTest::newRow("thirteen thirds") << 13.0 / 3.0 << "4,33333333333333";
    QTest::newRow("negative") << -0.25 << "-0,25";
}

void TestRuntime::floatTextBothWays()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FloatToStr(value), text);
    // Reading 4,33333333333333 gives the double nearest to that text, not 13/3, so this row has
    // its own expected value. The others come back exactly.
    QCOMPARE(StrToFloat(text), text == "4,33333333333333" ? 4.33333333333333 : value);
    // A point is accepted in place of the comma and must give the same number, although FloatToStr
    // writes the comma.
    QCOMPARE(StrToFloat(QString(text).replace(u',', u'.')), StrToFloat(text));
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToFloat(text + QStringLiteral("x")));
}

void TestRuntime::strToFloatRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("NaN") << "NaN";
    QTest::newRow("nan") << "nan";
    QTest::newRow("inf") << "inf";
    QTest::newRow("-inf") << "-inf";
    QTest::newRow("+Infinity") << "+Infinity";
    // Well formed, but too large for a double: it must be refused and not turned into infinity.
    QTest::newRow("past the range") << "1e999";
    QTest::newRow("two commas") << "4,5,1";
}

// Text that is no finite number never becomes a mark.
void TestRuntime::strToFloatRefuses()
{
    QFETCH(QString, text);
    try {
        StrToFloat(text);
        QFAIL("accepted");
    } catch (const EConvertError &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("не является числом")), qPrintable(e.Message()));
    }
}

void TestRuntime::win1251Codes_data()
{
    QTest::addColumn<uint>("unicode");
    // The expected code is 0 to 255, or -1 for a character that Windows-1251 does not have.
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
        // This also proves that no two codes share a character, since one of them would then come
        // back as the other. Codes above 127 must return as positive numbers: 0xC0 becomes U+0410
        // and then 192, even where AnsiChar is signed.
        QCOMPARE(Win1251::FromUnicode(Win1251::ToUnicode(AnsiChar(c))), c);
    }
}

void TestRuntime::sortKeyBothWays_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("key");
    // Ё is keyed as Е followed by the highest code point. It therefore sorts after Е with any
    // ordinary letter behind it, yet before Ж, whereas its own code U+0401 would put it before А.
    const QString afterE = QStringLiteral("Е") + QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("small letters become capitals") << QByteArray("де Голль") << "ДЕ ГОЛЛЬ";
    QTest::newRow("Ё and ё after every Е") << QByteArray("Ёлкин ёжиков") << afterE + "ЛКИН " + afterE + "ЖИКОВ";
    QTest::newRow("every letter а..я") << QByteArray("абвгдежзийклмнопрстуфхцчшщъыьэюя")
                                       << "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    QTest::newRow("Latin, digits and signs stay") << QByteArray("O'Brien-2 %_*") << "O'Brien-2 %_*";
    // These include U+0400 and U+0450, which lie right beside the converted letters, so a range
    // that is one too wide shows up here.
    QTest::newRow("other Cyrillic letters stay") << QByteArray("Ѐђіўѐ") << "Ѐђіўѐ";
    // The 2 counts code points; the resulting string has three UTF-16 units, because the first
    // character takes a surrogate pair.
    QTest::newRow("above U+FFFF") << QByteArray("\xF0\x9F\x98\x80я") << QString::fromUcs4(U"\U0001F600Я", 2);
    QTest::newRow("a leading U+FEFF stays") << QByteArray("\xEF\xBB\xBFив") << QStringLiteral("\uFEFFИВ");
    QTest::newRow("invalid bytes") << QByteArray("\xFFя") << QStringLiteral("\uFFFDЯ");
    QTest::newRow("cut off after a lead byte") << QByteArray("я\xD1") << QStringLiteral("Я\uFFFD");
    // The number of U+FFFD matters: a decoder that replaces the whole broken sequence with one
    // would give a different key for the same stored bytes.
    QTest::newRow("a sequence cut short: one U+FFFD a byte") << QByteArray("\xE2\x82я") << QStringLiteral("\uFFFD\uFFFDЯ");
    QTest::newRow("an overlong form") << QByteArray("\xC0\xAF") << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("an encoded surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
}

// The key made in the program (UTF-16) and in SQLite's function (UTF-8)
// is one key: of valid text as the program holds it (a leading U+FEFF
// kept), of stored bytes that are no valid UTF-8 as the program holds
// them (raw), and of a lone surrogate as Qt stores it ("?").
void TestRuntime::sortKeyBothWays()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, key);
    const auto decoder = [] {
        // ConvertInitialBom keeps a leading U+FEFF as a character instead of dropping it.
        // Stateless makes a sequence cut off at the end an error at once, instead of holding it
        // for a next call.
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    };
    QStringDecoder decodeKey = decoder();
    QCOMPARE(QString(decodeKey(RussianCollation::SortKeyUtf8(utf8.constData(), utf8.size()))), key);
    QVERIFY(!decodeKey.hasError());   // a key is always valid UTF-8
    // A decoder of its own, so that its error flag tells about the input alone; the flag chooses
    // the branch below.
    QStringDecoder decode = decoder();
    const QString text = decode(utf8);
    if (!decode.hasError()) {
        QCOMPARE(RussianCollation::SortKey(text), key);
        QCOMPARE(RussianCollation::SortKeyOfStored(text), key);
        // No row's text begins with a low surrogate, so the added high surrogate stays unpaired.
        const QString lone = QChar(0xD800) + text;
        QCOMPARE(RussianCollation::SortKey(lone).toUtf8(),
                 RussianCollation::SortKeyUtf8(lone.toUtf8().constData(), lone.toUtf8().size()));
    } else {
        QCOMPARE(RussianCollation::SortKeyOfStored(utf8), key);
    }
}

void TestRuntime::prefixUpperBound_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("bound");
    // The last letter moves up by one code point, В to Г, which gives the first string past
    // everything that begins with ИВ.
    QTest::newRow("plain") << "ИВ" << "ИГ";
    QTest::newRow("empty: no bound") << "" << "";
    // The key is ПЕ followed by U+10FFFF. Nothing comes after that code point, so the bound must
    // come from raising the Е before it: ПЖ.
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
    // In UTF-16 the first character starts with the unit 0xD83D, which is below 0xFF5E, so
    // comparing unit by unit would give the opposite order.
    QVERIFY(RussianCollation::CompareCodePoints(high, QString(QChar(0xFF5E))) > 0);
    QVERIFY(RussianCollation::CompareCodePoints(QStringLiteral("Е") + high, QStringLiteral("Ж")) < 0);
    QCOMPARE(RussianCollation::CompareCodePoints(QStringLiteral("абв"), QStringLiteral("абв")), 0);
}

// A cache of three rows, read and changed: the row used longest ago goes
// first, a read counts as a use, and removed rows make room of their own.
void TestRuntime::rowCacheDropsTheLeastRecentlyUsed()
{
    RowCache cache(3);
    const auto row = [](int V) { return TRow{QVariant(V)}; };
    // Lists the keys present with their right value, in ascending order and not in order of use.
    // Each find counts as a use, so calling this in the middle of the steps would change which row
    // goes next.
    const auto held = [&cache] {
        QList<int> keys;
        for (int k = 1; k <= 9; ++k)
            if (const TRow *r = cache.find(k); r && r->value(0).toInt() == k * 10)
                keys << k;
        return keys;
    };
    for (int k : {1, 2, 3})
        cache.insert(k, row(k * 10));
    QVERIFY(cache.find(1));                 // 2 is now the least recently used
    // The order of use was 2, 3, 1, so 2 goes and 3, 1, 4 remain.
    cache.insert(4, row(40));
    QCOMPARE(cache.size(), 3);
    QVERIFY(!cache.find(2));
    // Leaves 1, 4, 3. If storing again were no use, 3 would be the oldest when 6 arrives and would
    // go instead of 4.
    cache.insert(3, row(30));               // a row stored again is a use
    cache.remove(1);
    cache.insert(5, row(50));               // into the room left by 1
    QCOMPARE(cache.size(), 3);
    cache.insert(6, row(60));               // 4 goes: used longest ago
    QCOMPARE(held(), (QList<int>{3, 5, 6}));
    cache.clear();
    QCOMPARE(cache.size(), 0);
    // A cleared cache must still take rows, so nothing of the old order may linger.
    cache.insert(7, row(70));
    QCOMPARE(held(), (QList<int>{7}));
}

void TestRuntime::keySetPositionsSurviveChanges_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("inserts");   // per 10 changes; the rest remove
    QTest::addColumn<int>("wideFrom");  // the change from which new keys need 64 bits; -1: never
    QTest::newRow("a read register, edited: records leave and come back") << 5000 << 5 << -1;
    QTest::newRow("growing from nothing: full blocks split") << 0 << 9 << -1;
    QTest::newRow("shrinking to nothing: emptied blocks go") << 3000 << 0 << -1;
    QTest::newRow("a key beyond 32 bits arrives: every key stays") << 3000 << 5 << 1000;
    QTest::newRow("keys beyond 32 bits from the start") << 3000 << 5 << 0;
}

// A set of several blocks kept in an order of its own (by a value made from
// the key, then the key), changed at random: every key must be found where
// it stands, through any block, and the blocks' first keys must point to
// the block that holds it.
void TestRuntime::keySetPositionsSurviveChanges()
{
    QFETCH(int, initial);
    QFETCH(int, inserts);
    QFETCH(int, wideFrom);
    const qint64 wide = qint64(1) << 40;
    // Scatters neighbouring keys: 1, 4 and 7 give 7919, 1655 and 5398, so they stand as 4, 7, 1.
    // Keys that differ by 10007 get equal values, and then the key decides. With keys near 2^40
    // the product still fits in 64 bits.
    const auto value = [](qint64 K) { return (K * 7919) % 10007; };
    const auto before = [&](qint64 A, qint64 B) { return std::pair(value(A), A) < std::pair(value(B), B); };
    // The fixed seed makes each run repeat the same changes, so a failure can be reproduced.
    std::mt19937 random(20261222);
    QVector<qint64> expected;
    for (int i = 0; i < initial; ++i)
        expected << qint64(i) * 3 + 1 + (wideFrom == 0 ? wide : 0);
    std::sort(expected.begin(), expected.end(), before);
    KeySet set;
    // The set is not told the order; append only adds at the end, so the keys must be sorted
    // first.
    for (qint64 k : std::as_const(expected))
        set.append(k);
    // Above every initial key, which keeps all keys distinct.
    qint64 nextKey = 1000000;

    const auto check = [&](int Step) {
        const QString where = QStringLiteral("after %1 changes").arg(Step);
        QCOMPARE(set.size(), int(expected.size()));
        int block = 0;
        for (int i = 0; i < expected.size(); ++i) {
            const qint64 k = expected.at(i);
            QCOMPARE(set.at(i), k);
            // Keys are unique, so meeting the next block's first key means that the walk has
            // entered that block.
            if (block + 1 < set.blockCount() && set.blockFirst(block + 1) == k)
                ++block;
            // The callback tells where k stands relative to a block's first key: -1 before, 0
            // equal, 1 after. The answer must be the last block whose first key does not come
            // after k.
            const int found = set.blockFor([&](qint64 F) { return before(k, F) ? -1 : (k == F ? 0 : 1); });
            QVERIFY2(found == block, qPrintable(where));
            if (i % 97 == 0) {
                // The second argument is a random block, then a random position: whatever the
                // starting hint, the result must be the same. max avoids a modulo by zero.
                QVERIFY2(set.indexOf(k, int(random() % std::max(1, set.blockCount()))) == i, qPrintable(where));
                QVERIFY2(set.indexOfNear(k, int(random() % expected.size())) == i, qPrintable(where));
            }
        }
        QCOMPARE(set.indexOf(-5), -1);
        QCOMPARE(set.indexOfNear(-5, 3), -1);
        // The initial keys are 1, 4, 7, 10 and so on, with 2^40 added when wide, so an offset of 8
        // is never among them.
        QCOMPARE(set.indexOf(wide + 8), -1);   // between the first keys, below the new ones
    };
    check(0);
    // With no inserts the loop ends as soon as the last key is gone.
    for (int step = 1; step <= 4000 && !(inserts == 0 && expected.isEmpty()); ++step) {
        // An empty set forces an insert, so the random picks below always have a key to take.
        const bool insert = expected.isEmpty() || int(random() % 10) < inserts;
        if (insert || (inserts > 0 && step % 3 == 0)) {
            // A new record, or one edited to another place: placed in order.
            qint64 k = nextKey++ + (wideFrom >= 0 && step >= wideFrom ? wide : 0);
            if (!insert) {
                const int from = int(random() % expected.size());
                k = expected.takeAt(from);
                set.removeAt(from);
            }
            // Searched after the removal above, so the index fits both shortened lists. The vector
            // and the set must get the same changes at the same positions.
            const int to = int(std::lower_bound(expected.cbegin(), expected.cend(), k, before) - expected.cbegin());
            expected.insert(to, k);
            set.insert(to, k);
        } else {
            const int at = int(random() % expected.size());
            expected.removeAt(at);
            set.removeAt(at);
        }
        if (step % 500 == 0)
            check(step);
    }
    check(-1);
    // An emptied set must not keep an empty block, which would have no first key to search by.
    if (inserts == 0)
        QCOMPARE(set.blockCount(), 0);
}

// No application object is created, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
