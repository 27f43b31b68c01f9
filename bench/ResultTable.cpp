/*
 * Collects benchmark results and reports them as a padded table with goals and verdicts, as JSON,
 * as growth over several sizes, or as a comparison of two tables. Results enter through Add() and
 * stay numbers until a report is made; the local helpers then round them for display, while
 * verdict() judges the unrounded values. A negative figure stands for one that was not given.
 * Json() and Growth() form a pair across runs: Growth() reads files back by the keys that Json()
 * writes.
 */
#include "ResultTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// V is in KiB or, for any other unit, in microseconds: 5.678 gives "5.68 µs", 1234 "1.23 ms",
// 12345 "12.3 ms" and 2500000 "2.50 s". From 10240 KiB on the size is shown in MiB, starting at
// "10.0 MiB".
QString figure(double V, const QString &Unit)
{
    if (V < 0)
        return QStringLiteral("—");
    if (Unit == QLatin1String("KiB"))
        return V >= 10240 ? QStringLiteral("%1 MiB").arg(V / 1024, 0, 'f', 1)
                          : QStringLiteral("%1 KiB").arg(V, 0, 'f', 0);
    if (V < 1000)
        return QStringLiteral("%1 µs").arg(V, 0, 'f', V < 10 ? 2 : 1);
    if (V < 1e6)
        return QStringLiteral("%1 ms").arg(V / 1e3, 0, 'f', V < 1e4 ? 2 : 1);
    return QStringLiteral("%1 s").arg(V / 1e6, 0, 'f', 2);
}

QString times(double V)
{
    // Rounded for reading only: a ratio of 10.4 against a goal of 10 shows as 10× and still fails
    // in verdict().
    return V < 0 ? QStringLiteral("—") : QStringLiteral("%1×").arg(V, 0, 'f', V < 10 ? 2 : 0);
}

QString statements(double V)
{
    if (V < 0)
        return QStringLiteral("—");
    return V == qRound(V) ? QString::number(qRound(V)) : QString::number(V, 'f', 1);
}

} // namespace

// Each goal is tested only when it is set and its figures exist. One miss makes the answer NO, and
// no test at all gives an empty string. With peerGoal 5, ours 10 and peer 40 the quotient is 4, so
// the row fails even if its ratio is within goalRatio.
QString Result::verdict() const
{
    bool any = false, ok = true;
    if (goalRatio > 0 && ratio() >= 0) {
        any = true;
        ok = ok && ratio() <= goalRatio;
    }
    if (goalMost > 0 && ours >= 0) {
        any = true;
        ok = ok && ours <= goalMost;
    }
    if (peerGoal > 0 && peer > 0 && ours > 0) {
        any = true;
        ok = ok && peer / ours >= peerGoal;
    }
    return any ? (ok ? QStringLiteral("yes") : QStringLiteral("NO")) : QString();
}

void ResultTable::Add(const Result &R)
{
    m_rows.append(R);
}

QString ResultTable::Text() const
{
    const QStringList head{QStringLiteral("engine"), QStringLiteral("N"), QStringLiteral("row"),
                           QStringLiteral("ours"), QStringLiteral("raw"), QStringLiteral("ratio"),
                           QStringLiteral("goal"), QStringLiteral("Qt model"), QStringLiteral("model/ours"),
                           QStringLiteral("goal"), QStringLiteral("met"), QStringLiteral("stmts ours/raw")};
    // The heading is the first line, so it counts for the widths. A row must not have more cells
    // than head, since widths is sized by head and indexed by cell.
    QVector<QStringList> lines{head};
    for (const Result &r : m_rows) {
        QString stmts;
        if (r.stmtsOurs >= 0 || r.stmtsRaw >= 0)
            stmts = statements(r.stmtsOurs) + QLatin1Char('/') + statements(r.stmtsRaw);
        // The first goal column holds one limit: goalRatio takes it when both are set, though
        // verdict() tests both.
        lines.append({r.engine, QString::number(r.n), r.name, figure(r.ours, r.unit), figure(r.limit, r.unit),
                      times(r.ratio()),
                      r.goalRatio > 0 ? QStringLiteral("≤") + times(r.goalRatio)
                          : r.goalMost > 0 ? QStringLiteral("≤") + figure(r.goalMost, r.unit) : QString(),
                      r.peer >= 0 ? figure(r.peer, r.unit) : QString(),
                      r.peer > 0 && r.ours > 0 ? times(r.peer / r.ours) : QString(),
                      r.peerGoal > 0 ? QStringLiteral("≥") + times(r.peerGoal) : QString(), r.verdict(), stmts});
    }
    QVector<int> widths(head.size(), 0);
    for (const QStringList &l : lines)
        for (int i = 0; i < l.size(); ++i)
            widths[i] = qMax(widths[i], int(l.at(i).size()));
    QString out;
    for (int k = 0; k < lines.size(); ++k) {
        const QStringList &l = lines.at(k);
        QStringList cells;
        // Columns from "ours" on are right-justified, except 10, the word under "met". Inserting a
        // column shifts these numbers.
        for (int i = 0; i < l.size(); ++i)
            cells << (i >= 3 && i != 10 ? l.at(i).rightJustified(widths[i]) : l.at(i).leftJustified(widths[i]));
        out += QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
        if (k == 0) {
            QStringList rule;
            for (int w : widths)
                rule << QString(w, QLatin1Char('-'));
            out += QStringLiteral("|-") + rule.join(QStringLiteral("-|-")) + QStringLiteral("-|\n");
        }
    }
    for (const Result &r : m_rows)
        if (!r.note.isEmpty())
            out += QStringLiteral("%1 %2: %3\n").arg(r.engine, r.name, r.note);
    return out;
}

QByteArray ResultTable::Json() const
{
    QJsonArray all;
    for (const Result &r : m_rows) {
        // "ours_us" and "limit_us" hold KiB when the unit is KiB. The limit, the ratio and
        // goal_ratio are written as null when there is none; the fields added below are left out
        // instead.
        QJsonObject o{{QStringLiteral("name"), r.name},
                      {QStringLiteral("engine"), r.engine},
                      {QStringLiteral("n"), r.n},
                      {QStringLiteral("unit"), r.unit},
                      {QStringLiteral("ours_us"), r.ours},
                      {QStringLiteral("limit_us"), r.limit >= 0 ? QJsonValue(r.limit) : QJsonValue()},
                      {QStringLiteral("ratio"), r.ratio() >= 0 ? QJsonValue(r.ratio()) : QJsonValue()},
                      {QStringLiteral("goal_ratio"), r.goalRatio > 0 ? QJsonValue(r.goalRatio) : QJsonValue()}};
        if (r.goalMost > 0)
            o.insert(QStringLiteral("goal_most"), r.goalMost);
        if (r.peer >= 0) {
            o.insert(QStringLiteral("peer_us"), r.peer);
            if (r.peerGoal > 0)
                o.insert(QStringLiteral("peer_goal"), r.peerGoal);
        }
        if (r.stmtsOurs >= 0)
            o.insert(QStringLiteral("statements"), r.stmtsOurs);
        if (r.stmtsRaw >= 0)
            o.insert(QStringLiteral("raw_statements"), r.stmtsRaw);
        // A row with no goal tested has no "met" at all, which keeps it apart from a failed one.
        if (!r.verdict().isEmpty())
            o.insert(QStringLiteral("met"), r.verdict() == QLatin1String("yes"));
        all.append(o);
    }
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}

namespace {

// The growth of a cost from its exponent k in t ~ N^k: within noise of 0
// it is flat; a logarithm's (a B-tree's depth) is below 0.2 over two
// decades; N's own is 1.
QString growthOf(double K)
{
    // A falling cost, with k below 0, also counts as flat, and a k above 1 still as linear.
    if (K < 0.08)
        return QStringLiteral("flat");
    if (K < 0.4)
        return QStringLiteral("log");
    if (K < 0.75)
        return QStringLiteral("sublinear");
    return QStringLiteral("linear");
}

} // namespace

QString ResultTable::Growth(const QStringList &JsonFiles)
{
    // engine/name -> n -> (ours, raw)
    QMap<QString, QMap<int, std::pair<double, double>>> rows;
    // QMap sorts by key, so the order in which rows first appear is kept apart.
    QStringList order;
    QList<int> sizes;
    for (const QString &file : JsonFiles) {
        QFile f(file);
        // A file that cannot be opened is passed over; one that is not JSON yields an empty array
        // and so no rows.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
            const QJsonObject o = v.toObject();
            const QString key = o.value(QStringLiteral("engine")).toString() + QStringLiteral(" | ")
                + o.value(QStringLiteral("name")).toString();
            const int n = o.value(QStringLiteral("n")).toInt();
            if (!order.contains(key))
                order << key;
            if (!sizes.contains(n))
                sizes << n;
            // A null limit becomes -1 here, which the exponent later rejects. When two files have
            // the same engine, name and N, the later one wins.
            rows[key][n] = {o.value(QStringLiteral("ours_us")).toDouble(-1),
                            o.value(QStringLiteral("limit_us")).toDouble(-1)};
        }
    }
    std::sort(sizes.begin(), sizes.end());
    QString out = QStringLiteral("| engine | row |");
    for (int n : std::as_const(sizes))
        out += QStringLiteral(" ours N=%1 | raw N=%1 |").arg(n);
    out += QStringLiteral(" ours k | ours growth | raw k | raw growth |\n|---|---|");
    for (int i = 0; i < sizes.size(); ++i)
        out += QStringLiteral("---|---|");
    out += QStringLiteral("---|---|---|---|\n");
    // The slope between the smallest and the largest N of all files, ignoring those between: from
    // N=1000 to 100000 a cost going from 10 to 40 gives ln 4 / ln 100 = 0.30, a "log". A row
    // lacking either end has no exponent. It is called only for a row that was read, so sizes is
    // not empty.
    const auto exponent = [&](const QMap<int, std::pair<double, double>> &R, bool Ours) -> std::optional<double> {
        const int lo = sizes.first(), hi = sizes.last();
        if (!R.contains(lo) || !R.contains(hi) || lo == hi)
            return std::nullopt;
        const double a = Ours ? R[lo].first : R[lo].second, b = Ours ? R[hi].first : R[hi].second;
        if (a <= 0 || b <= 0)
            return std::nullopt;
        return std::log(b / a) / std::log(double(hi) / lo);
    };
    for (const QString &key : std::as_const(order)) {
        const auto &r = rows[key];
        out += QStringLiteral("| ") + key + QStringLiteral(" |");
        for (int n : std::as_const(sizes)) {
            // A size the row was not measured at leaves two blank cells, which keeps the columns
            // in line.
            const auto it = r.constFind(n);
            out += it == r.cend() ? QStringLiteral(" | |")
                                  : QStringLiteral(" %1 | %2 |").arg(it->first, 0, 'f', 1).arg(it->second, 0, 'f', 1);
        }
        for (bool ours : {true, false}) {
            const std::optional<double> k = exponent(r, ours);
            out += k ? QStringLiteral(" %1 | %2 |").arg(*k, 0, 'f', 2).arg(growthOf(*k)) : QStringLiteral(" | |");
        }
        out += QLatin1Char('\n');
    }
    return out;
}

// Rows follow Other and pair with the first row of Base that has the same engine and name; N is
// not compared. Rows present on one side only are left out.
QString ResultTable::Compare(const ResultTable &Base, const QString &BaseLabel, const ResultTable &Other,
                             const QString &OtherLabel)
{
    QString out = QStringLiteral("| engine | row | ours, %1 | ours, %2 | × | raw, %1 | raw, %2 | × | ratio, %1 | ratio, %2 |\n"
                                 "|---|---|---|---|---|---|---|---|---|---|\n")
                      .arg(BaseLabel, OtherLabel);
    // The change from base to other: 200 to 100 gives 0.50×, so below 1 means less. A base of 0 or
    // below allows no quotient and shows a dash.
    const auto over = [](double A, double B) { return A > 0 && B >= 0 ? times(B / A) : QStringLiteral("—"); };
    for (const Result &o : Other.m_rows) {
        const auto base = std::find_if(Base.m_rows.cbegin(), Base.m_rows.cend(), [&o](const Result &B) {
            return B.engine == o.engine && B.name == o.name;
        });
        if (base == Base.m_rows.cend())
            continue;
        // The first call fills %1 to %9 and the second the %10 that is left. Both sides are shown
        // in the unit of Other's row.
        out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |\n")
                   .arg(o.engine, o.name, figure(base->ours, o.unit), figure(o.ours, o.unit), over(base->ours, o.ours),
                        figure(base->limit, o.unit), figure(o.limit, o.unit), over(base->limit, o.limit), times(base->ratio()))
                   .arg(times(o.ratio()));
    }
    return out;
}
