#pragma once

#include <QString>
#include <QVector>

// The figures of one run, printed as a table and written as JSON.
//
//   field       meaning
//   ours        the program's figure: µs per action (KiB for memory rows)
//   limit       the raw engine doing the same work, same unit
//   ratio       ours / limit; the goal holds when ratio <= goalRatio
//   goalMost    the goal holds when ours <= goalMost, in the row's unit
//               (a time the user must not wait longer than, whatever raw
//               takes)
//   peer        Qt's QSqlTableModel/QSqlQueryModel doing it, or < 0
//   peerGoal    the goal holds when peer / ours >= peerGoal (< 0: none)
//   stmtsOurs   SQL statements per action by the program (< 0: not counted)
//   stmtsRaw    the same for the raw engine
struct Result
{
    QString name;
    QString engine{};
    int n = 0;
    QString unit = QStringLiteral("us");
    double ours = -1;
    double limit = -1;
    double goalRatio = -1;
    double goalMost = -1;
    double peer = -1;
    double peerGoal = -1;
    double stmtsOurs = -1;
    double stmtsRaw = -1;
    QString note{};

    double ratio() const { return ours >= 0 && limit > 0 ? ours / limit : -1; }
    // "yes", "NO" or "" when the row has no goal.
    QString verdict() const;
};

class ResultTable
{
public:
    void Add(const Result &R);
    const QVector<Result> &Rows() const { return m_rows; }

    QString Text() const;
    QByteArray Json() const;

    // How each row's figures grow with N, from the JSON files of runs at
    // several sizes: ours and raw at each N, and the growth of each
    // (flat, log or linear) from the exponent k of t ~ N^k between the
    // smallest and the largest N.
    static QString Growth(const QStringList &JsonFiles);

    // The rows of Other beside the same rows of Base (by engine and name),
    // each named by its label: ours and raw in each, Other's over Base's,
    // and the ratio ours/raw in each.
    static QString Compare(const ResultTable &Base, const QString &BaseLabel, const ResultTable &Other,
                           const QString &OtherLabel);

private:
    QVector<Result> m_rows;
};
