#include "RestoreCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Exception.h"
#include "RegisterHistory.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "UsageError.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <map>

namespace {

// What is brought back: students by code, marks in the order they were
// made (their old hidden keys), each as its last values; and, a line each,
// what was deleted since but is not brought back.
struct Restored
{
    QMap<qint64, TRow> students;
    std::map<qint64, TRow> marks;   // old key -> values
    QStringList left;
};

// Everything deleted since Since: a student deleted and added again since
// is not deleted, nor a mark brought back already (added again under its
// key, or with the same values for the same student). A code that another
// student took after a deletion parts the deleted from what came after:
// the student deleted before (unless the one added is he, every value the
// same) and the marks deleted before are left, each named; a student
// deleted later with that code comes back with his own marks alone.
Restored deletedSince(Engine &Db, const QString &Since)
{
    Restored r;
    Engine::HistoryQuery query;
    query.since = Since;
    query.oldestFirst = true;
    const TableDef &sp = RegisterSchema::Spisok();
    const int shifr = RegisterSchema::Ocenki().fieldIndex(QStringLiteral("Shifr"));
    QHash<qint64, QVector<qint64>> byStudent;   // the old keys of the deleted marks of each code
    QHash<qint64, qint64> deletedBy;            // the change that deleted each student of r.students
    Db.ForEachChange(query, [&](const TRow &Row) {
        const Change c(Row);
        const TableDef *def = c.table();
        if (!def)
            return;
        if (def == &sp) {
            if (c.action() == QLatin1String("DELETE")) {
                r.students.insert(c.key(), c.values(true));
                deletedBy.insert(c.key(), c.number());
            } else if (c.action() == QLatin1String("INSERT")) {
                const auto deleted = r.students.constFind(c.key());
                const bool same = deleted != r.students.constEnd() && RegisterHistory::Same(*deleted, c.values(false));
                if (!same) {
                    qsizetype marks = 0;
                    for (const qint64 key : byStudent.take(c.key()))
                        marks += qsizetype(r.marks.erase(key));
                    if (deleted != r.students.constEnd())
                        r.left << QStringLiteral("студент %1 %2 (удалён изменением №%3) и его удалённые оценки (%4): "
                                                 "шифр %1 потом получил другой студент (изменение №%5)")
                                      .arg(c.key()).arg(RegisterHistory::ValueText(deleted->value(1)))
                                      .arg(deletedBy.value(c.key())).arg(marks).arg(c.number());
                    else if (marks > 0)
                        r.left << QStringLiteral("оценки шифра %1, удалённые до того, как этот шифр получил "
                                                 "студент (изменение №%2): %3")
                                      .arg(c.key()).arg(c.number()).arg(marks);
                }
                r.students.remove(c.key());
            }
            return;
        }
        if (c.action() == QLatin1String("DELETE")) {
            const TRow deleted = c.values(true);
            r.marks[c.key()] = deleted;
            byStudent[deleted.at(shifr).toLongLong()] << c.key();
        } else if (const auto back = r.marks.find(c.key()); c.action() == QLatin1String("INSERT") && back != r.marks.end()
                   && RegisterHistory::Same(back->second, c.values(false))) {
            // Back under its own key (SQLite gives a key again once the
            // highest has gone: the values tell it from another mark's).
            byStudent[back->second.at(shifr).toLongLong()].removeOne(c.key());
            r.marks.erase(back);
        } else if (c.action() == QLatin1String("INSERT")) {
            const TRow added = c.values(false);
            QVector<qint64> &keys = byStudent[added.at(shifr).toLongLong()];
            for (qsizetype i = 0; i < keys.size(); ++i) {
                const auto it = r.marks.find(keys.at(i));
                if (it != r.marks.end() && RegisterHistory::Same(it->second, added)) {
                    r.marks.erase(it);
                    keys.remove(i);
                    break;
                }
            }
        }
    });
    // A pruning that removed history recorded since Since took with it what
    // was deleted then: said, not passed over.
    Engine::HistoryQuery prunes;
    prunes.table = RegisterSchema::History().name;
    prunes.action = QStringLiteral("PRUNE");
    Db.ForEachChange(prunes, [&](const TRow &Row) {
        const Change c(Row);
        const QString before = c.at("Primechanie").toString();
        if (before > Since)
            r.left << QStringLiteral("удалённое с %1 до %2: история до %2 удалена изменением №%3 (записей %4)")
                          .arg(RegisterHistory::Shown(Since), RegisterHistory::Shown(before))
                          .arg(c.number())
                          .arg(c.key());
    });
    return r;
}

// How many students and marks were deleted in the ZoneHours hours before
// Since: what a moment meant in another time zone would have found.
constexpr int ZoneHours = 14;
std::pair<qint64, qint64> deletedJustBefore(Engine &Db, const QString &Since)
{
    Engine::HistoryQuery query;
    query.until = Since;
    query.since = RegisterHistory::HistoryTime(
        QDateTime::fromString(Since, Qt::ISODateWithMs).addSecs(-qint64(ZoneHours) * 3600));
    query.action = QStringLiteral("DELETE");
    std::pair<qint64, qint64> deleted{0, 0};
    Db.ForEachChange(query, [&deleted](const TRow &Row) {
        const TableDef *def = Change(Row).table();
        if (def == &RegisterSchema::Spisok())
            ++deleted.first;
        else if (def)
            ++deleted.second;
    });
    return deleted;
}

// The student Code as a deletion left him (the change At, or his last
// deletion), with the marks deleted in the same transaction (PostgreSQL
// names it; on SQLite, where one writer at a time records, they are the
// changes just before his). Another deletion of the code is named, with
// the way to pick it.
Restored oneStudent(Engine &Db, qint64 Code, std::optional<qint64> At)
{
    Restored r;
    Engine::HistoryQuery query;
    query.student = Code;
    std::optional<Change> deletion;
    qint64 expected = 0;
    bool marksDone = false;
    QStringList others;
    Db.ForEachChange(query, [&](const TRow &Row) {
        const Change c(Row);
        const bool deletes = c.table() == &RegisterSchema::Spisok() && c.action() == QLatin1String("DELETE")
            && c.key() == Code;
        if (deletes && (deletion || (At && *At != c.number()))) {
            others << QStringLiteral("студент %1 %2, удалённый изменением №%3 (его вернёт restore --student %1 --at %3)")
                          .arg(Code).arg(RegisterHistory::ValueText(c.values(true).value(1))).arg(c.number());
            if (deletion)
                marksDone = true;
            return;
        }
        if (!deletion) {
            if (deletes) {
                deletion.emplace(Row);
                expected = c.number() - 1;
                r.students.insert(Code, c.values(true));
            }
            return;
        }
        if (marksDone)
            return;
        const bool mark = c.table() == &RegisterSchema::Ocenki() && c.action() == QLatin1String("DELETE");
        const QVariant transaction = deletion->at("Tranzakciya");
        const bool together = transaction.isValid() && !transaction.isNull()
            ? c.at("Tranzakciya") == transaction
            : c.number() == expected;
        if (!mark || !together) {
            marksDone = true;
            return;
        }
        r.marks[c.key()] = c.values(true);
        --expected;
    });
    if (!deletion && At)
        throw Exception(QStringLiteral("Изменение №%1 не удаление студента %2 (все изменения студента: "
                                       "studreg-admin history --student %2)")
                            .arg(*At)
                            .arg(Code));
    if (!deletion)
        throw Exception(QStringLiteral("В истории нет удаления студента %1").arg(Code));
    r.left = others;
    return r;
}

} // namespace

QString RestoreCommand::name() const
{
    return QStringLiteral("restore");
}

QString RestoreCommand::summary() const
{
    return QStringLiteral("вернуть удалённых студентов с их оценками из истории");
}

QString RestoreCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin restore --student ШИФР [--at НОМЕР] [ИМЯ] [--dry-run]\n"
        "       studreg-admin restore --deleted-since ВРЕМЯ [ИМЯ] [--dry-run]\n"
        "\n"
        "Возвращает в реестр псевдонима ИМЯ (по умолчанию «Vedomost») удалённое, по\n"
        "истории изменений (studreg-admin history):\n"
        "  --student ШИФР        студента, удалённого последним с этим шифром, с\n"
        "                        оценками, которые были у него при удалении;\n"
        "                        других студентов, удалённых с тем же шифром,\n"
        "                        команда называет\n"
        "  --at НОМЕР            с --student: студента, удалённого изменением\n"
        "                        НОМЕР (номера — в studreg-admin history)\n"
        "  --deleted-since ВРЕМЯ всех студентов и все оценки, удалённые с этого\n"
        "                        времени (например, по ошибке нажатое «Очистить»):\n"
        "                        2026-12-25 14:30 или 25.12.2026 14:30 — местное\n"
        "                        время, 2026-12-25T14:30+03:00 — со смещением\n"
        "                        (все формы: studreg-admin history --help); взятое\n"
        "                        время команда печатает первой строкой\n"
        "Значения возвращаются в точности как были. Всё делается одной транзакцией;\n"
        "если шифр возвращаемого студента сейчас занят, не меняется ничего.\n"
        "Возвращённое само записывается в историю. --dry-run только говорит, что\n"
        "было бы возвращено.");
}

AdminCommand::ExitCode RestoreCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("student"), QStringLiteral("at"), QStringLiteral("deleted-since")},
                         {QStringLiteral("dry-run")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    if (args.has(QStringLiteral("student")) == args.has(QStringLiteral("deleted-since")))
        throw UsageError(QStringLiteral("укажите одно из --student ШИФР и --deleted-since ВРЕМЯ"));
    if (args.has(QStringLiteral("at")) && !args.has(QStringLiteral("student")))
        throw UsageError(QStringLiteral("--at НОМЕР выбирает одно из удалений студента: укажите и --student ШИФР"));
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 0));
    Engine &db = *reg.db;
    const TableDef &sp = RegisterSchema::Spisok();
    const TableDef &oc = RegisterSchema::Ocenki();

    TWork work(db, Engine::Work::Writing);
    db.HoldWaysBack();
    Restored r;
    QString since;
    if (args.has(QStringLiteral("student"))) {
        bool ok = false;
        const qint64 code = args.value(QStringLiteral("student")).toLongLong(&ok);
        if (!ok)
            throw UsageError(QStringLiteral("--student: «%1» не шифр студента").arg(args.value(QStringLiteral("student"))));
        std::optional<qint64> at;
        if (args.has(QStringLiteral("at"))) {
            at = args.value(QStringLiteral("at")).toLongLong(&ok);
            if (!ok)
                throw UsageError(QStringLiteral("--at: «%1» не номер изменения").arg(args.value(QStringLiteral("at"))));
        }
        r = oneStudent(db, code, at);
    } else {
        since = RegisterHistory::TimeOption(args.value(QStringLiteral("deleted-since")),
                                                          QStringLiteral("deleted-since"));
        Console::Print(RegisterHistory::MomentLine(QStringLiteral("deleted-since"), since));
        r = deletedSince(db, since);
    }

    // A code taken now refuses all of it.
    const QVector<qint64> codes(r.students.keyBegin(), r.students.keyEnd());
    QVector<qint64> taken;
    for (qsizetype start = 0; start < codes.size(); start += 5000)
        for (const auto &row : db.FetchRows(sp, codes.mid(start, 5000)))
            taken << row.first;
    if (!taken.isEmpty()) {
        std::sort(taken.begin(), taken.end());
        QStringList first;
        for (qsizetype i = 0; i < taken.size() && i < 10; ++i)
            first << QString::number(taken.at(i));
        throw Exception(QStringLiteral("Ничего не возвращено: шифры заняты сейчас (%1): %2%3")
                            .arg(taken.size())
                            .arg(first.join(QStringLiteral(", ")))
                            .arg(taken.size() > 10 ? QStringLiteral(", …") : QString()));
    }
    const QString what = QStringLiteral("студентов %1, оценок %2").arg(r.students.size()).arg(r.marks.size());
    for (const QString &line : std::as_const(r.left))
        Console::Print(QStringLiteral("Не возвращено: ") + line);
    if (r.students.isEmpty() && r.marks.empty()) {
        Console::Print(QStringLiteral("Возвращать нечего: всё удалённое уже в реестре"));
        if (!since.isEmpty()) {
            const auto [students, marks] = deletedJustBefore(db, since);
            if (students + marks > 0)
                Console::Print(QStringLiteral("Но за %1 ч до этого момента удалено студентов %2, оценок %3: если время "
                                              "задано не в том поясе, укажите смещение от UTC (например "
                                              "2026-12-25T14:30+03:00)")
                                   .arg(ZoneHours)
                                   .arg(students)
                                   .arg(marks));
        }
        return Success;
    }
    if (args.has(QStringLiteral("dry-run"))) {
        int shown = 0;
        for (auto it = r.students.cbegin(); it != r.students.cend() && shown < 20; ++it, ++shown)
            Console::Print(QStringLiteral("  студент %1 %2").arg(it.key()).arg(RegisterHistory::ValueText(it.value().value(1))));
        Console::Print(QStringLiteral("Было бы возвращено: %1. Ничего не изменено (--dry-run).").arg(what));
        return Success;
    }
    constexpr qsizetype chunk = 5000;
    const auto store = [&db](const TableDef &Def, const QVector<TRow> &Rows, const QVector<qint64> &Keys) {
        for (qsizetype start = 0; start < Rows.size(); start += chunk) {
            Console::Progress(QStringLiteral("Запись %1: %2 из %3").arg(Def.name).arg(start).arg(Rows.size()));
            db.InsertRows(Def, Rows.mid(start, chunk), Keys.mid(start, chunk));
        }
        Console::EndProgress();
    };
    store(sp, QVector<TRow>(r.students.cbegin(), r.students.cend()), {});
    // A mark comes back under the key it had, which the listing and a
    // later undo name it by; one whose key another mark holds now (stored
    // by another tool) comes back under a new one.
    QVector<qint64> oldKeys;
    oldKeys.reserve(qsizetype(r.marks.size()));
    for (const auto &m : r.marks)
        oldKeys << m.first;
    QSet<qint64> keysTaken;
    for (qsizetype start = 0; start < oldKeys.size(); start += chunk)
        for (const auto &row : db.FetchRows(oc, oldKeys.mid(start, chunk)))
            keysTaken.insert(row.first);
    QVector<TRow> keyed, renumbered;
    QVector<qint64> keys;
    keyed.reserve(qsizetype(r.marks.size()));
    keys.reserve(qsizetype(r.marks.size()));
    for (const auto &m : r.marks) {
        if (keysTaken.contains(m.first)) {
            renumbered << m.second;
        } else {
            keyed << m.second;
            keys << m.first;
        }
    }
    store(oc, keyed, keys);
    store(oc, renumbered, {});
    work.Commit();
    Console::Print(QStringLiteral("Возвращено в реестр «%1»: %2").arg(reg.def.name, what));
    return Success;
}
