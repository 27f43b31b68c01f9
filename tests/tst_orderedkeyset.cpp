// A set's keys in their order, on a real register: a row placed, moved or
// found lands where the engine's own ORDER BY puts it, in every order and
// by both ways of finding a place (the engine naming the follower, halving),
// across the borders of small blocks.

#include "Engine.h"
#include "Exception.h"
#include "OrderedKeySet.h"
#include "RegisterSchema.h"
#include "TSession.h"
#include "TestRegister.h"

#include <QTest>
#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(OrderedKeySet::Extent)

namespace {

using Extent = OrderedKeySet::Extent;

// Blocks of four keys: two dozen students make six blocks, and every case
// below meets a border between them somewhere.
constexpr int smallBlocks = 4;

struct Student
{
    int shifr;
    QVariant fio;   // invalid: no name
    QVariant gr;
};

// Ties in every order: two of one name, groups of several, a row without a
// name or group (empty values come first), "е" and "ё" apart.
const QVector<Student> &seed()
{
    static const QVector<Student> students = [] {
        const QStringList names{
            QStringLiteral("Абрамов А"), QStringLiteral("Борисов Б"), QStringLiteral("Васильев В"),
            QStringLiteral("Григорьев Г"), QStringLiteral("Дмитриев Д"), QStringLiteral("Ежов Е"),
            QStringLiteral("Ёлкин Ё"), QStringLiteral("Жуков Ж"), QStringLiteral("Зайцев З"),
            QStringLiteral("Иванов И"), QStringLiteral("Иванов И"), QStringLiteral("Козлов К"),
            QStringLiteral("Лебедев Л"), QStringLiteral("Морозов М"), QStringLiteral("Новиков Н"),
            QStringLiteral("Орлов О"), QStringLiteral("Павлов П"), QStringLiteral("Романов Р"),
            QStringLiteral("Семёнов С"), QStringLiteral("Тихонов Т"), QStringLiteral("Ульянов У"),
            QStringLiteral("Фёдоров Ф"), QStringLiteral("Широков Ш"), QStringLiteral("Яковлев Я"),
        };
        QVector<Student> all;
        for (int i = 0; i < names.size(); ++i)   // codes out of the names' order: 1, 8, 15, ...
            all.append({(i * 7) % 50 + 1, names.at(i), 2000 + (i % 5) * 100});
        all.append({60, QVariant(), QVariant()});
        return all;
    }();
    return students;
}

TRow rowOf(const Student &S)
{
    TRow row(RegisterSchema::Spisok().fields.size());
    row[0] = S.shifr;
    row[1] = S.fio;
    row[2] = S.gr;
    return row;
}

void store(TestRegister &R, const Student &S)
{
    R.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\") VALUES (?, ?, ?)"), {S.shifr, S.fio, S.gr});
}

// The register seeded, its engine, and the set of spisok in one order, read
// from the engine into small blocks; a cache of two rows, so that halving
// and the fences read rows from the engine.
struct Fixture
{
    Fixture(const QString &Engine, const QString &Index, Extent X)
        : reg(Engine), cache(2), set(cache)
    {
        for (const Student &s : seed())
            store(reg, s);
        engine = TSession::Default().EngineFor(QStringLiteral("Vedomost"));
        index = Index.isEmpty() ? nullptr : def.findIndex(Index);
        set.setTable(engine.get(), &def);
        set.setIndex(index);
        set.setExtent(X);
        set.assign(inSmallBlocks(engine->SelectKeys(def, index, std::nullopt)));
    }

    static KeySet inSmallBlocks(const KeySet &Keys)
    {
        KeySet small(smallBlocks);
        for (int i = 0; i < Keys.size(); ++i)
            small.append(Keys.at(i));
        return small;
    }

    QVector<qint64> list() const
    {
        QVector<qint64> keys;
        for (int i = 0; i < set.size(); ++i)
            keys.append(set.at(i));
        return keys;
    }

    // The engine's own order of the table as it is stored now.
    QVector<qint64> truth() const
    {
        const KeySet keys = engine->SelectKeys(def, index, std::nullopt);
        QVector<qint64> all;
        for (int i = 0; i < keys.size(); ++i)
            all.append(keys.at(i));
        return all;
    }

    // Every key is found at its position, with its row or without, and
    // from any hint.
    bool findsEveryKey()
    {
        const QVector<qint64> keys = list();
        QHash<qint64, TRow> rows;
        for (const auto &[k, row] : engine->FetchRows(def, keys))
            rows.insert(k, row);
        for (int i = 0; i < keys.size(); ++i) {
            const TRow row = rows.value(keys.at(i));
            if (set.find(keys.at(i), &row) != i || set.find(keys.at(i)) != i
                || set.findNear(keys.at(i), keys.size() - 1 - i) != i)
                return false;
        }
        return set.find(-1) == -1;
    }

    TestRegister reg;
    const TableDef &def = RegisterSchema::Spisok();
    const IndexDef *index = nullptr;
    std::shared_ptr<Engine> engine;
    RowCache cache;
    OrderedKeySet set;
};

const QVector<std::pair<const char *, QString>> &orders()
{
    static const QVector<std::pair<const char *, QString>> all{
        {"codes", QString()}, {"iFio", QStringLiteral("iFio")}, {"iGr", QStringLiteral("iGr")}};
    return all;
}

void addOrderColumns()
{
    QTest::addColumn<QString>("index");   // "": the codes' own order
    QTest::addColumn<OrderedKeySet::Extent>("extent");
}

// One row per order and extent for each case: "iFio: table: case" (on
// each engine: "sqlite:iFio: table: case"). In the table's extent, with an
// index, the engine names the follower; in a part, or in the codes' own
// order, the place is halved.
template <class AddCase> void addRows(AddCase &&Add)
{
    for (const auto &[orderName, index] : orders())
        for (const Extent x : {Extent::Table, Extent::Part})
            Add(QStringLiteral("%1: %2: ").arg(QLatin1String(orderName),
                                               x == Extent::Table ? QStringLiteral("table") : QStringLiteral("part")),
                index, x);
}

} // namespace

class TestOrderedKeySet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void placedRowTakesTheEnginesPlace_data();
    void placedRowTakesTheEnginesPlace();
    void movedRowTakesItsNewPlace_data();
    void movedRowTakesItsNewPlace();
    void followerNotInTheSetIsHalvedPast_data();
    void followerNotInTheSetIsHalvedPast();
    void failedMoveKeepsTheKeyWhereItStood_data();
    void failedMoveKeepsTheKeyWhereItStood();
    void removedKeysLeaveTheOrder_data();
    void removedKeysLeaveTheOrder();
    void sortAgreesWithTheEngine_data();
    void sortAgreesWithTheEngine();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestOrderedKeySet::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void TestOrderedKeySet::placedRowTakesTheEnginesPlace_data()
{
    addOrderColumns();
    QTest::addColumn<int>("shifr");
    QTest::addColumn<QVariant>("fio");
    QTest::addColumn<QVariant>("gr");
    const QVector<std::pair<const char *, Student>> cases{
        {"before every row", {100, QStringLiteral("Аа"), 1000}},
        {"after every row", {101, QStringLiteral("Яя"), 9999}},
        {"among equals, by code", {2, QStringLiteral("Иванов И"), 2100}},
        {"no name or group: among the empty", {102, QVariant(), QVariant()}},
        {"yo after ye", {103, QStringLiteral("Ёжиков Ё"), 2300}},
        {"in the middle", {104, QStringLiteral("Петров П"), 2200}},
    };
    addRows([&](const QString &Prefix, const QString &Index, Extent X) {
        for (const auto &[name, s] : cases)
            QTest::newRow(qPrintable(Prefix + QLatin1String(name))) << Index << X << s.shifr << s.fio << s.gr;
    });
}

void TestOrderedKeySet::placedRowTakesTheEnginesPlace()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(Extent, extent);
    QFETCH(int, shifr);
    QFETCH(QVariant, fio);
    QFETCH(QVariant, gr);
    Fixture f(engine, index, extent);
    const Student added{shifr, fio, gr};
    store(f.reg, added);

    const int pos = f.set.place(shifr, rowOf(added));
    QCOMPARE(f.list(), f.truth());
    QCOMPARE(f.set.at(pos), qint64(shifr));
    QVERIFY(f.findsEveryKey());
}

void TestOrderedKeySet::movedRowTakesItsNewPlace_data()
{
    addOrderColumns();
    QTest::addColumn<int>("from");     // the code of the row changed
    QTest::addColumn<int>("shifr");
    QTest::addColumn<QVariant>("fio");
    QTest::addColumn<QVariant>("gr");
    // Seeded: 1 "Абрамов А" 2000, 8 "Борисов Б" 2100, 15 "Васильев В" 2200,
    // 43 "Ёлкин Ё" 2100, 12 "Яковлев Я" 2300, 60 with no name or group.
    const QVector<std::tuple<const char *, int, Student>> cases{
        {"the last goes first", 12, {12, QStringLiteral("Аааа"), 1000}},
        {"the first goes last", 1, {1, QStringLiteral("Яяя"), 9000}},
        {"a step within its block", 15, {15, QStringLiteral("Вб"), 2201}},
        {"a new code, the same name", 43, {44, QStringLiteral("Ёлкин Ё"), 2100}},
        {"the empty row gets a name", 60, {60, QStringLiteral("Мамонтов М"), 2200}},
        {"a name emptied", 8, {8, QVariant(), QVariant()}},
    };
    addRows([&](const QString &Prefix, const QString &Index, Extent X) {
        for (const auto &[name, from, s] : cases)
            QTest::newRow(qPrintable(Prefix + QLatin1String(name)))
                << Index << X << from << s.shifr << s.fio << s.gr;
    });
}

void TestOrderedKeySet::movedRowTakesItsNewPlace()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(Extent, extent);
    QFETCH(int, from);
    QFETCH(int, shifr);
    QFETCH(QVariant, fio);
    QFETCH(QVariant, gr);
    Fixture f(engine, index, extent);
    const int pos = f.set.find(from);
    QVERIFY(pos >= 0);
    const TRow original = f.engine->FetchRows(f.def, {from}).first().second;
    const TRow changed = rowOf({shifr, fio, gr});

    // As a Post does: where the engine names the follower, the statement
    // that changes the row names it too.
    int moved = -1;
    if (f.set.asksFollower()) {
        const auto next = f.engine->StoreRow(f.def, from, original, changed, f.index).next;
        moved = f.set.moveBefore(pos, next, shifr, changed);
    } else {
        f.engine->UpdateRow(f.def, from, original, changed);
        moved = f.set.move(pos, shifr, changed);
    }
    QCOMPARE(f.list(), f.truth());
    QCOMPARE(f.set.at(moved), qint64(shifr));
    QCOMPARE(f.set.find(from), from == shifr ? moved : -1);
    QVERIFY(f.findsEveryKey());
}

void TestOrderedKeySet::followerNotInTheSetIsHalvedPast_data()
{
    addOrderColumns();
    // Where the engine names the follower.
    for (const QString &index : {QStringLiteral("iFio"), QStringLiteral("iGr")})
        QTest::newRow(qPrintable(index + QStringLiteral(": table: another program's row follows"))) << index << Extent::Table;
}

void TestOrderedKeySet::followerNotInTheSetIsHalvedPast()
{
    // A row another program stored, not read into the set yet, is the one
    // the engine names as following ours: the place is found without it.
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(Extent, extent);
    Fixture f(engine, index, extent);
    const Student others{106, QStringLiteral("Петров Пб"), 2201};
    const Student ours{105, QStringLiteral("Петров Па"), 2201};
    store(f.reg, others);
    store(f.reg, ours);
    QVector<qint64> expected = f.truth();
    expected.removeOne(others.shifr);

    f.set.place(ours.shifr, rowOf(ours));
    QCOMPARE(f.list(), expected);
}

void TestOrderedKeySet::failedMoveKeepsTheKeyWhereItStood_data()
{
    addOrderColumns();
    QTest::newRow("iFio: table: the follower cannot be asked") << QStringLiteral("iFio") << Extent::Table;
    QTest::newRow("iFio: part: a row cannot be read") << QStringLiteral("iFio") << Extent::Part;
}

void TestOrderedKeySet::failedMoveKeepsTheKeyWhereItStood()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(Extent, extent);
    Fixture f(engine, index, extent);
    QVector<qint64> expected = f.list();
    const int pos = f.set.find(15);
    expected[pos] = 16;
    // The table is gone under the set: nothing can be asked or read.
    f.cache.clear();
    f.reg.exec(QStringLiteral("DROP TABLE spisok"));

    QVERIFY_THROWS_EXCEPTION(EDatabaseError, f.set.move(pos, 16, rowOf({16, QStringLiteral("Яяя"), 9000})));
    QCOMPARE(f.list(), expected);
}

void TestOrderedKeySet::removedKeysLeaveTheOrder_data()
{
    addOrderColumns();
    addRows([](const QString &Prefix, const QString &Index, Extent X) {
        QTest::newRow(qPrintable(Prefix + QStringLiteral("first keys of blocks, then placed again")))
            << Index << X;
    });
}

void TestOrderedKeySet::removedKeysLeaveTheOrder()
{
    // Removing a block's first key changes the fences; the places found
    // after it must not lean on the rows of keys no longer first.
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(Extent, extent);
    Fixture f(engine, index, extent);
    for (int pos : {0, 4, 8, 8, 0}) {
        f.reg.exec(QStringLiteral("DELETE FROM spisok WHERE \"Shifr\" = ?"), {f.set.at(pos)});
        f.set.remove(pos);
        QCOMPARE(f.list(), f.truth());
    }
    for (const Student &s : {Student{1, QStringLiteral("Абрамов А"), 2000}, Student{70, QStringLiteral("Борисов Б"), 2100},
                             Student{71, QStringLiteral("Ааа"), 1500}}) {
        store(f.reg, s);
        f.set.place(s.shifr, rowOf(s));
        QCOMPARE(f.list(), f.truth());
    }
    QVERIFY(f.findsEveryKey());
}

void TestOrderedKeySet::sortAgreesWithTheEngine_data()
{
    QTest::addColumn<QString>("index");
    for (const auto &[orderName, index] : orders())
        QTest::newRow(orderName) << index;
}

void TestOrderedKeySet::sortAgreesWithTheEngine()
{
    // How rows brought along in no order are put in the set's.
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    Fixture f(engine, index, Extent::Part);
    const QVector<qint64> truth = f.truth();
    auto rows = f.engine->FetchRows(f.def, truth);
    std::reverse(rows.begin(), rows.end());
    f.set.sort(rows);
    QVector<qint64> sorted;
    for (const auto &[k, row] : rows)
        sorted.append(k);
    QCOMPARE(sorted, truth);
}

QTEST_GUILESS_MAIN(TestOrderedKeySet)
#include "tst_orderedkeyset.moc"
