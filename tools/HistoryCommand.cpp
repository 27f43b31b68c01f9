/*
 * Lists the register's history on the terminal or as CSV, undoes one change, and deletes old
 * entries. run chooses by the first word; each of the three methods parses its own arguments
 * before it opens the register. Listing opens it for reading, while undo and prune work inside a
 * writing transaction that they commit before announcing success. For CSV there are two matching
 * pairs: Head with Fields for people, StoredHead with CsvFields for scripts. Undo writes only if
 * the row is still as the change left it, so a later change is never overwritten.
 */
#include "HistoryCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Exception.h"
#include "RegisterHistory.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "StagedFiles.h"
#include "UsageError.h"

#include <QDateTime>
#include <QStringEncoder>

namespace {

// The history's CSV in the window's words: the time in the local time as
// a spreadsheet reads it beside the exact UTC, the action in words, the
// transaction as text (a spreadsheet keeps no 19-digit number), each
// field before and after under its title.
QStringList Head()
{
    // These eight titles stand in the order of the eight values with which Fields begins; a column
    // added to one has to be added to the other at the same place.
    QStringList head{QStringLiteral("Номер"), QStringLiteral("Время"), QStringLiteral("Время (UTC)"),
                     QStringLiteral("Кто"), QStringLiteral("Что"), QStringLiteral("Действие"),
                     QStringLiteral("Транзакция"), QStringLiteral("Примечание")};
    const TableDef &h = RegisterSchema::History();
    // The prefix is cut off to find the title of the register's own field: a column named BylFio
    // gives Fio, and StalFio, whose prefix is one letter longer, gives Fio as well. Other columns
    // of the history are skipped, as they are covered by the fixed titles.
    for (const FieldDef &f : h.fields) {
        if (f.name.startsWith(QLatin1String("Byl")))
            head << QStringLiteral("Было: ") + RegisterRows::FieldTitle(f.name.mid(3));
        else if (f.name.startsWith(QLatin1String("Stal")))
            head << QStringLiteral("Стало: ") + RegisterRows::FieldTitle(f.name.mid(4));
    }
    return head;
}

// The Z at the end of a stored time makes Qt read it as UTC: at an offset of +03:00,
// 2026-12-25T11:30:00.000Z becomes 25.12.2026 14:30:00. Text that is no ISO time is returned
// unchanged, so nothing is lost from the file.
QString SpreadsheetTime(const QString &Utc)
{
    const QDateTime time = QDateTime::fromString(Utc, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : Utc;
}

QStringList Fields(const Change &C, QChar Separator)
{
    const TableDef &h = RegisterSchema::History();
    // Holds one text per field of the history table, in the table's order, so the loop at the end
    // can take the value of field f at position f. The values come ready for CSV and must not be
    // quoted again.
    const QStringList stored = RegisterRows::CsvFields(h, C.row, Separator, QLatin1Char(','));
    const QVariant transaction = C.at("Tranzakciya");
    // An entry about pruning uses its columns differently: the note holds the moment up to which
    // history was deleted and the key holds how many entries went, so both are turned into a
    // sentence here.
    const QString note = C.action() == QLatin1String("PRUNE")
        ? QStringLiteral("удалена история до %1: записей %2").arg(SpreadsheetTime(C.at("Primechanie").toString())).arg(C.key())
        : C.at("Primechanie").toString();
    // Texts that people may have typed go through CsvText, as they can contain the separator or
    // quotes. A transaction that is null becomes an empty field, not a lone "№".
    QStringList fields{QString::number(C.number()), SpreadsheetTime(C.time()), C.time(),
                       RegisterRows::CsvText(C.at("Kto").toString(), Separator),
                       RegisterRows::CsvText(C.subject(), Separator), C.actionText(),
                       transaction.isNull() ? QString() : QStringLiteral("№") + transaction.toString(),
                       RegisterRows::CsvText(note, Separator)};
    // Uses the same two prefixes and the same field order as Head, which keeps each value under
    // its title.
    for (int f = 0; f < h.fields.size(); ++f)
        if (h.fields.at(f).name.startsWith(QLatin1String("Byl")) || h.fields.at(f).name.startsWith(QLatin1String("Stal")))
            fields << stored.at(f);
    return fields;
}

// Goes with rows written by CsvFields from the same table definition, so the names and the values
// match in number and order.
QStringList StoredHead()
{
    QStringList head;
    for (const FieldDef &f : RegisterSchema::History().fields)
        head << f.name;
    return head;
}

} // namespace

QString HistoryCommand::name() const
{
    return QStringLiteral("history");
}

QString HistoryCommand::summary() const
{
    return QStringLiteral("история изменений реестра; отмена одного изменения");
}

QString HistoryCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin history [ИМЯ] [--student ШИФР] [--since ВРЕМЯ]\n"
        "                                [--until ВРЕМЯ] [--login ИМЯ]\n"
        "                                [--csv ФАЙЛ [--column-names]]\n"
        "       studreg-admin history undo НОМЕР [ИМЯ] [--dry-run]\n"
        "       studreg-admin history prune --before ВРЕМЯ [ИМЯ]\n"
        "\n"
        "Каждое добавление, изменение и удаление студента или оценки в реестре\n"
        "псевдонима ИМЯ (по умолчанию «Vedomost») записывает сама база данных, кто бы\n"
        "его ни сделал: studreg, studreg-admin, sqlite3 или psql. Запись хранит время,\n"
        "кто изменил (на PostgreSQL — имя входа, на SQLite — учётная запись\n"
        "программы), студента или оценку и значения всех полей до и после.\n"
        "\n"
        "history печатает изменения, новые первыми, каждое с номером:\n"
        "  --student ШИФР  изменения студента и его оценок (и смену шифра — под\n"
        "                  обоими шифрами)\n"
        "  --since ВРЕМЯ   начиная с этого времени\n"
        "  --until ВРЕМЯ   до этого времени\n"
        "  --login ИМЯ     сделанные этим пользователем\n"
        "  --csv ФАЙЛ      записать их в файл CSV (UTF-8, «;»), а не печатать:\n"
        "                  номер, время по местному времени и в UTC, кто, что,\n"
        "                  действие, транзакция, значения полей до и после\n"
        "  --column-names  в CSV — имена столбцов и значения, как они хранятся\n"
        "                  (время в UTC, INSERT/UPDATE/DELETE), для сценариев\n"
        "\n"
        "history undo НОМЕР отменяет одно изменение: удаляет добавленное, возвращает\n"
        "изменённому прежние значения, возвращает удалённое. Если запись с тех пор\n"
        "изменилась или шифр занят, ничего не меняется. Отмена сама записывается в\n"
        "историю; --dry-run только говорит, что было бы сделано.\n"
        "\n"
        "history prune --before ВРЕМЯ удаляет записи старше этого времени и\n"
        "записывает, что удалило; на PostgreSQL это может только владелец таблиц.\n"
        "\n"
        "ВРЕМЯ пишется целиком: 2026-12-25 (полночь), 2026-12-25 14:30,\n"
        "2026-12-25 14:30:15, 25.12.2026 14:30 (как в списке изменений) — местное\n"
        "время; 2026-12-25T14:30+03:00 или 2026-12-25T11:30Z — со смещением от UTC.\n"
        "Местного времени, которого не было или которое было дважды (когда\n"
        "переводили часы), команда не принимает и просит указать смещение. Взятое\n"
        "время команда печатает первой строкой, по местному времени и в UTC.");
}

AdminCommand::ExitCode HistoryCommand::run(const QStringList &Words)
{
    // The two words are recognised only in first place; anything else there, an alias or an
    // option, goes to list. An alias that is itself called "undo" or "prune" therefore has to
    // follow an option.
    if (!Words.isEmpty() && Words.first() == QLatin1String("undo"))
        return undo(Words.mid(1));
    if (!Words.isEmpty() && Words.first() == QLatin1String("prune"))
        return prune(Words.mid(1));
    return list(Words);
}

AdminCommand::ExitCode HistoryCommand::list(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("student"), QStringLiteral("since"), QStringLiteral("until"),
                                 QStringLiteral("login"), QStringLiteral("csv")},
                         {QStringLiteral("column-names")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    Engine::HistoryQuery query;
    if (args.has(QStringLiteral("student"))) {
        bool ok = false;
        // The whole text must be a number: "12a" is refused as a usage error and is not read as
        // 12.
        query.student = args.value(QStringLiteral("student")).toLongLong(&ok);
        if (!ok)
            throw UsageError(QStringLiteral("--student: «%1» не шифр студента").arg(args.value(QStringLiteral("student"))));
    }
    // TimeOption raises the question of an unclear time before the register is opened. A bound
    // that was not given stays empty, which is how the printing of the moments below tells that
    // there is nothing to show.
    if (args.has(QStringLiteral("since")))
        query.since = RegisterHistory::TimeOption(args.value(QStringLiteral("since")), QStringLiteral("since"));
    if (args.has(QStringLiteral("until")))
        query.until = RegisterHistory::TimeOption(args.value(QStringLiteral("until")), QStringLiteral("until"));
    // Without the option this is an empty text.
    query.login = args.value(QStringLiteral("login"));
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 0), Engine::ConnectMode::Reading);
    // The moments taken, before what was found with them.
    if (!query.since.isEmpty())
        Console::Print(RegisterHistory::MomentLine(QStringLiteral("since"), query.since));
    if (!query.until.isEmpty())
        Console::Print(RegisterHistory::MomentLine(QStringLiteral("until"), query.until));

    // Printing and the CSV file share the query and the opened register; from here on they part,
    // and the printing branch returns by itself.
    if (!args.has(QStringLiteral("csv"))) {
        qint64 shown = 0;
        // Each change is printed as it is read and not collected first, so a long history is not
        // held in memory here; the count is known only at the end and is printed last.
        reg.db->ForEachChange(query, [&shown](const TRow &Row) {
            Console::Print(Change(Row).describe());
            ++shown;
        });
        Console::Print(QStringLiteral("Изменений: %1").arg(shown));
        return Success;
    }

    const QString path = args.value(QStringLiteral("csv"));
    // The file gets its name at Commit, so an error while the history is being read leaves no
    // half-written file under that name.
    StagedFiles staged;
    StagedDevice file(staged.Add(path), path);
    QStringEncoder utf8(QStringEncoder::Utf8);
    const TableDef &h = RegisterSchema::History();
    const QChar separator = QLatin1Char(';');
    const auto line = [&](const QStringList &Fields) {
        file.write(utf8.encode(Fields.join(separator) + QStringLiteral("\r\n")));
    };
    // Has to be the first thing written, ahead of the header. The encoder above doesn't add the
    // mark by itself.
    file.write("\xEF\xBB\xBF");
    // One flag chooses both the header and the form of the rows. They must change together, since
    // the two forms have different columns.
    const bool columnNames = args.has(QStringLiteral("column-names"));
    line(columnNames ? StoredHead() : Head());
    qint64 written = 0;
    reg.db->ForEachChange(query, [&](const TRow &Row) {
        line(columnNames ? RegisterRows::CsvFields(h, Row, separator, QLatin1Char(',')) : Fields(Change(Row), separator));
        ++written;
    });
    // The file is finished before it is given its name, and success is printed after both, so the
    // line with the count stands for a complete file.
    file.Finish();
    staged.Commit();
    Console::Print(QStringLiteral("Записано в %1: изменений %2").arg(path).arg(written));
    return Success;
}

AdminCommand::ExitCode HistoryCommand::undo(const QStringList &Words)
{
    const Arguments args(Words, {}, {QStringLiteral("dry-run")});
    args.expectPositional(1, 2, QStringLiteral("номер изменения"));
    bool ok = false;
    // Parsed as a whole number before the register is opened; anything else is a usage error.
    const qint64 number = args.positional().at(0).toLongLong(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("«%1» не номер изменения").arg(args.positional().at(0)));
    const bool dryRun = args.has(QStringLiteral("dry-run"));
    // Opened without the reading mode that list asks for, also for a dry run, because both go
    // through the same transaction and the same checks.
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 1));
    Engine &db = *reg.db;

    // Spans the reading of the change, the comparison with the present row and the write, so that
    // the decision and the write belong to one transaction. A refusal or a dry run leaves the
    // method without reaching Commit.
    TWork work(db, Engine::Work::Writing);
    db.HoldWaysBack();
    std::optional<Change> change;
    Engine::HistoryQuery query;
    query.number = number;
    // The query asks for one number, so the callback runs at most once for a number that is
    // unique; change stays empty when the history has no such entry.
    db.ForEachChange(query, [&change](const TRow &Row) { change.emplace(Row); });
    if (!change)
        throw Exception(QStringLiteral("В истории нет изменения №%1").arg(number));
    // Null for an entry that concerns the history itself and no row of the register, so there is
    // nothing to put back.
    const TableDef *def = change->table();
    if (!def)
        throw Exception(QStringLiteral("Изменение №%1 — запись самой истории, его не отменить").arg(number));
    const qint64 key = change->key();
    // The row that has this key at present: empty when there is none, otherwise its first element
    // is the one compared below.
    const QVector<std::pair<qint64, TRow>> now = db.FetchRows(*def, {key});
    // values(true) gives the fields before the change and values(false) those after it. Undoing a
    // deletion needs the first; undoing an addition or an update compares with the second.
    const TRow before = change->values(true), after = change->values(false);
    const QString action = change->action();
    const bool student = def == &RegisterSchema::Spisok();
    const QString row = change->subject();
    // Always throws, so the code after a call runs only when the condition for refusing was false;
    // the uses of now.first() further down depend on that. The reason is filled in last, so a
    // percent sign in it is left alone.
    const auto refuse = [number](const QString &Why) {
        throw Exception(QStringLiteral("Изменение №%1 не отменено, реестр не изменён: %2").arg(number).arg(Why));
    };
    QString done;
    if (action == QLatin1String("DELETE")) {
        // A mark comes back under the key it had, so that its deletion is
        // undone once: a second time finds it there.
        if (def->keyField >= 0 && !now.isEmpty())
            refuse(QStringLiteral("шифр %1 занят").arg(key));
        // Suppose a mark with key 7 was deleted. The first undo finds no row 7 and puts the mark
        // back under 7. A second undo finds row 7 equal to the old values and says that it is back
        // already. If row 7 holds other values, the key has gone to a different mark, which must
        // not be overwritten.
        if (def->keyField < 0 && !now.isEmpty())
            refuse(RegisterHistory::Same(now.first().second, before)
                       ? QStringLiteral("%1 уже в реестре: удаление уже отменено или оценка возвращена").arg(row)
                       : QStringLiteral("ключ оценки %1 занят другой оценкой (SQLite дал его снова); вернуть её "
                                        "можно командой restore --deleted-since")
                             .arg(key));
        // A table without a key field needs the old key handed over beside the row; in the other
        // case the key is one of the row's own fields.
        if (!dryRun) {
            if (def->keyField < 0)
                db.InsertRows(*def, {before}, {key});
            else
                db.InsertRow(*def, before);
        }
        done = QStringLiteral("возвращена удалённая запись: %1").arg(row);
    } else {
        // This test has to precede the comparison below, which takes the first row found.
        if (now.isEmpty())
            refuse(QStringLiteral("%1 с тех пор %2").arg(row, student ? QStringLiteral("удалён") : QStringLiteral("удалена")));
        // Say a change set a mark from 4 to 5 and a later one set it to 3. Undoing the first would
        // expect 5 and finds 3, so it is refused: going back to 4 would silently discard the later
        // change.
        if (!RegisterHistory::Same(now.first().second, after))
            refuse(QStringLiteral("%1 с тех пор %2").arg(row, student ? QStringLiteral("изменён") : QStringLiteral("изменена")));
        if (action == QLatin1String("INSERT")) {
            if (student) {
                // A student who has been given marks since he was added is not deleted, as the
                // marks refer to him by this key. The marks are counted inside the same
                // transaction as the deletion.
                const TableDef &oc = RegisterSchema::Ocenki();
                const KeySet marks = db.SelectKeys(oc, nullptr, RowFilter{oc.fieldIndex(QStringLiteral("Shifr")), key});
                if (marks.size() > 0)
                    refuse(QStringLiteral("у студента %1 есть оценки (%2)").arg(key).arg(marks.size()));
            }
            if (!dryRun)
                db.DeleteRow(*def, key);
            done = QStringLiteral("удалена добавленная запись: %1").arg(row);
        } else {
            // Reached for an action that is neither DELETE nor INSERT. The present row is passed
            // along with the old values; the comparison above has shown it to equal what the
            // change left.
            if (!dryRun)
                db.UpdateRow(*def, key, now.first().second, before);
            done = QStringLiteral("возвращены прежние значения: %1").arg(row);
        }
    }
    // By now a dry run has passed every check that a real undo passes before it writes, and the
    // text in done is built the same way for both. Only the writes were left out, so an error that
    // the database would raise on writing is not foreseen.
    if (dryRun) {
        Console::Print(QStringLiteral("Отмена изменения №%1 возможна: %2. Ничего не изменено (--dry-run).").arg(number).arg(done));
        return Success;
    }
    // Comes before the message, so that an undo whose commit fails is not announced as done.
    work.Commit();
    Console::Print(QStringLiteral("Изменение №%1 отменено: %2").arg(number).arg(done));
    return Success;
}

AdminCommand::ExitCode HistoryCommand::prune(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("before")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    // There is no default moment: without --before nothing is deleted, and the register is not
    // even opened.
    if (!args.has(QStringLiteral("before")))
        throw UsageError(QStringLiteral("не указано, до какого времени удалить историю (--before ВРЕМЯ)"));
    const QString before = RegisterHistory::TimeOption(args.value(QStringLiteral("before")), QStringLiteral("before"));
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 0));
    // Printed before the deletion starts, so the person sees which moment was understood even if
    // the deletion then fails.
    Console::Print(RegisterHistory::MomentLine(QStringLiteral("before"), before));
    TWork work(*reg.db, Engine::Work::Writing);
    // The number returned is kept for the closing line, which is printed only after the commit.
    const qint64 removed = reg.db->PruneHistory(before);
    work.Commit();
    // The moment is kept in the form the query uses; Shown turns it into the form for the reader.
    Console::Print(QStringLiteral("Из истории реестра «%1» удалены записи до %2: %3")
                       .arg(reg.def.name, RegisterHistory::Shown(before))
                       .arg(removed));
    return Success;
}
