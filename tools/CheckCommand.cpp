/*
 * Runs a series of checks on one register, printing a result for each and collecting what fails in
 * a single list that decides the exit code. The alias is resolved and the database opened in
 * Reading mode first; then come the engine's own check, each table, the version, the history, and
 * finally the marks without a student. Later stages depend on earlier ones: a table that fails its
 * field check rules out everything after the table loop, and a failed version check rules out the
 * history check. Warnings and unmatched marks are printed but never counted.
 */
#include "CheckCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Engine.h"
#include "Exception.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"

QString CheckCommand::name() const
{
    return QStringLiteral("check");
}

QString CheckCommand::summary() const
{
    return QStringLiteral("проверить базу данных и таблицы реестра");
}

QString CheckCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin check [ИМЯ]\n"
        "\n"
        "Проверяет реестр псевдонима ИМЯ (по умолчанию «Vedomost»): собственную\n"
        "проверку базы данных (SQLite: PRAGMA integrity_check; PostgreSQL: годность\n"
        "индексов и, если установлено расширение amcheck, их проверка), таблицы\n"
        "spisok и ocenki с их полями, первичным ключом и индексами, и что история\n"
        "изменений записывает каждое изменение (её триггеры на месте, включены и не\n"
        "изменены; на PostgreSQL и их функции). Перечисляет\n"
        "оценки, шифр которых не совпадает ни с одним студентом: реестр их хранит,\n"
        "и они ошибкой не считаются.\n"
        "Другая программа проверяет файл SQLite так же, загрузив сначала расширение\n"
        "реестра (в sqlite3: .load …/studreg/studreg, затем PRAGMA integrity_check);\n"
        "без него integrity_check сообщает «unknown function: ru_sort_key», а\n"
        "PRAGMA quick_check, который проверяет страницы, но не индексы, работает.\n"
        "Код завершения: 0 — реестр в порядке, 1 — найдены ошибки.");
}

AdminCommand::ExitCode CheckCommand::run(const QStringList &Words)
{
    // No options or flags are declared, so a word such as "--all" raises UsageError, as does a
    // second positional word.
    const Arguments args(Words, {});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    const AliasDefinition def = AliasFile::Find(RegisterRows::AliasName(args.positional(), 0));
    const std::unique_ptr<Engine> db = Engine::Connect(def, Engine::ConnectMode::Reading);
    RegisterRows::TellStandby(*db);

    QStringList problems;
    // Prints one line per problem and adds each to the outer list, so a table lacking two indexes
    // gives two error lines and raises the final count by 2. An empty list prints the "в порядке"
    // line and adds nothing.
    const auto say = [&problems](const QString &Item, const QStringList &Found) {
        if (Found.isEmpty()) {
            Console::Print(Item + QStringLiteral(": в порядке"));
            return;
        }
        for (const QString &problem : Found)
            Console::Print(Item + QStringLiteral(": ОШИБКА: ") + problem);
        problems << Found;
    };
    say(QStringLiteral("База данных %1").arg(def.driver), db->IntegrityProblems());

    bool tablesThere = true;
    for (const TableDef *table : RegisterSchema::Tables()) {
        QStringList found;
        // The try sits inside the loop so that a failure in one table still lets the next be
        // checked. When CheckTable raises, the key and index checks of that table are skipped.
        try {
            db->CheckTable(*table);
            found << db->KeyProblems(*table);
            for (const IndexDef &index : table->indexes)
                if (!db->HasIndex(*table, index))
                    found << QStringLiteral("нет индекса %1").arg(index.name);
        } catch (const EDatabaseError &E) {
            found << E.Message();
            // Only an exception clears this flag; a missing index or a key problem is reported,
            // yet the later stages still run.
            tablesThere = false;
        }
        say(QStringLiteral("Таблица %1").arg(table->name), found);
    }

    if (tablesThere) {
        QStringList found;
        bool current = true;
        try {
            db->CheckVersion();
        } catch (const EDatabaseError &E) {
            found << E.Message();
            current = false;
        }
        say(QStringLiteral("Версия реестра %1").arg(db->RegisterVersion()), found);
        // A history that has stopped recording loses what is deleted from
        // then on for good: named, with the command that makes it again.
        if (current) {
            // This list hides the outer one of the same name; say still adds to the outer list,
            // which it captured by reference. The hint goes on the last entry only, so it appears
            // once however many problems there are, and the emptiness test must precede last().
            QStringList problems = db->HistoryProblems();
            if (!problems.isEmpty())
                problems.last() += QStringLiteral(" (сделать триггеры истории снова: studreg-admin upgrade)");
            say(QStringLiteral("История изменений"), problems);
        }
        // Printed directly and not through say, so a warning leaves the exit code alone.
        for (const QString &warning : db->AccessWarnings())
            Console::Print(QStringLiteral("Права: ВНИМАНИЕ: ") + warning);
    }

    if (tablesThere) {
        const TableDef &sp = RegisterSchema::Spisok();
        const TableDef &oc = RegisterSchema::Ocenki();
        const int shifr = oc.fieldIndex(QStringLiteral("Shifr"));
        const int predmet = oc.fieldIndex(QStringLiteral("Predmet"));
        const int ocenka = oc.fieldIndex(QStringLiteral("Ocenka"));
        const QVector<TRow> orphans = db->Unmatched(oc, shifr, sp, sp.fieldIndex(QStringLiteral("Shifr")));
        Console::Print(QStringLiteral("Студентов %1, оценок %2; оценок без студента (хранятся): %3")
                           .arg(db->RowCount(sp))
                           .arg(db->RowCount(oc))
                           .arg(orphans.size()));
        // The three texts go to one arg() call, which substitutes them in a single pass: a "%1"
        // inside a subject name stays as text. An invalid mark is shown as "пусто", not as a zero.
        for (const TRow &row : orphans)
            Console::Print(QStringLiteral("  шифр %1, %2, оценка %3")
                               .arg(row.at(shifr).toString(), Console::Visible(row.at(predmet).toString()),
                                    row.at(ocenka).isValid() ? RegisterRows::NumberText(row.at(ocenka).toDouble())
                                                             : QStringLiteral("пусто")));
    }
    if (!problems.isEmpty()) {
        Console::Report(QStringLiteral("studreg-admin: в реестре «%1» найдены ошибки: %2").arg(def.name).arg(problems.size()));
        return Failure;
    }
    return Success;
}
