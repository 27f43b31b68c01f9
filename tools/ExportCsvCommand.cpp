/*
 * Writes each table of the register to a CSV file of its own, with a header line and one line per
 * record. Options are checked first, then the register is opened, then the target names are
 * tested, and only after that is anything written. The rows are read inside one reading
 * transaction and the files are staged, so a failure halfway leaves no finished-looking file under
 * a target name. RegisterRows does the quoting of values; this code joins the fields and encodes
 * the lines.
 */
#include "ExportCsvCommand.h"

#include "Arguments.h"
#include "Console.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "StagedFiles.h"
#include "UsageError.h"

#include <QDir>
#include <QStringEncoder>


QString ExportCsvCommand::name() const
{
    return QStringLiteral("export-csv");
}

QString ExportCsvCommand::summary() const
{
    return QStringLiteral("записать таблицы реестра файлами CSV для электронных таблиц");
}

QString ExportCsvCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin export-csv ПАПКА [ИМЯ] [--codepage 1251]\n"
        "                                   [--decimal ,|.] [--column-names]\n"
        "\n"
        "Записывает таблицы реестра псевдонима ИМЯ (по умолчанию «Vedomost») в ПАПКУ\n"
        "файлами spisok.csv и ocenki.csv: первая строка — названия полей, как в окне\n"
        "(Шифр, Ф.И.О., Год рождения, …), затем по строке на запись; поля в кавычках\n"
        "по RFC 4180, когда в них есть разделитель, кавычки или перевод строки.\n"
        "Пустое значение — пустое поле. Текст, который\n"
        "электронная таблица приняла бы за формулу (в начале = + - @, табуляция или\n"
        "возврат каретки), пишется после апострофа, в кавычках: «'=1+2»; числа,\n"
        "и отрицательные, остаются числами.\n"
        "\n"
        "Параметры:\n"
        "  --codepage 1251   в кодировке Windows-1251 для старых электронных таблиц;\n"
        "                    по умолчанию UTF-8 с меткой порядка байтов (BOM)\n"
        "  --decimal ,|.     десятичный знак чисел; по умолчанию запятая, как читает\n"
        "                    русская электронная таблица, и тогда поля разделяются\n"
        "                    точкой с запятой; с точкой — запятой\n"
        "  --column-names    в первой строке — имена столбцов, как они хранятся\n"
        "                    (Shifr, Fio, Gr, …), для сценариев\n"
        "Файлы, которые уже есть в ПАПКЕ, не перезаписываются.");
}

AdminCommand::ExitCode ExportCsvCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("codepage"), QStringLiteral("decimal")}, {QStringLiteral("column-names")});
    args.expectPositional(1, 2, QStringLiteral("имя папки для файлов CSV"));
    const QString codePage = args.value(QStringLiteral("codepage"));
    // An absent option gives an empty text and passes as UTF-8, as does "UTF-8" in any case.
    if (!codePage.isEmpty() && codePage != QLatin1String("1251") && codePage.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0)
        throw UsageError(QStringLiteral("кодовая страница «%1» не поддерживается: 1251 или utf-8").arg(codePage));
    const bool ansi = codePage == QLatin1String("1251");
    // Falls back to the comma only when the option is absent; a value that was given goes to the
    // check below as it stands.
    const QString decimal = args.has(QStringLiteral("decimal")) ? args.value(QStringLiteral("decimal")) : QStringLiteral(",");
    if (decimal != QLatin1String(",") && decimal != QLatin1String("."))
        throw UsageError(QStringLiteral("десятичный знак «%1»: допустимы , и .").arg(decimal));
    // The separator must differ from the decimal mark: with the comma, 4,5 stays one field between
    // semicolons; with the point, 4.5 stays one between commas.
    const QChar separator = decimal == QLatin1String(",") ? QLatin1Char(';') : QLatin1Char(',');

    const QString folder = args.positional().at(0);
    // Opened before the folder is made, so a wrong alias leaves no new folder behind.
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 1), Engine::ConnectMode::Reading);
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Не удалось создать папку %1").arg(folder));
    const QDir dir(folder);

    // Both tables as they were at one moment, whatever the program writes
    // meanwhile.
    TWork snapshot(*reg.db, Engine::Work::Reading);
    // The names are gathered and tested for both tables before the first file is staged, so one
    // file that is already there stops the whole export.
    QStringList targets;
    for (const TableDef *def : RegisterSchema::Tables())
        targets << dir.filePath(def->name + QStringLiteral(".csv"));
    for (const QString &path : std::as_const(targets))
        if (QFileInfo::exists(path))
            throw Exception(QStringLiteral("Файл %1 уже есть; он не перезаписывается").arg(path));
    // Both files take their names only once both are complete.
    StagedFiles staged;
    // Also serves as the position in targets: it holds one entry per finished table, so its size
    // is 0 for the first table and 1 for the second. The entry must therefore be added last in the
    // loop, and both loops must go through the tables in the same order.
    QStringList counts;
    for (const TableDef *def : RegisterSchema::Tables()) {
        const QString path = targets.at(counts.size());
        // A new encoder for each file, so that hasError speaks of this file's text alone.
        QStringEncoder encoder(ansi ? "windows-1251" : "UTF-8");
        StagedDevice file(staged.Add(path), path);
        // The byte order mark is written by hand, since QStringEncoder adds none unless asked to.
        if (!ansi)
            file.write("\xEF\xBB\xBF");
        // Record is only for the error message: 0 is the header and the data start at 1. The
        // exception leaves through the row loop before Commit, so a character missing from the
        // code page in the second table keeps the first file from appearing too.
        const auto line = [&](const QStringList &Fields, int Record) {
            const QString text = Fields.join(separator) + QStringLiteral("\r\n");
            const QByteArray bytes = encoder.encode(text);
            if (encoder.hasError())
                throw Exception(QStringLiteral("Таблица %1, запись %2: в тексте есть знаки, которых нет в "
                                               "кодовой странице 1251; файл не записан")
                                    .arg(def->fileName).arg(Record));
            file.write(bytes);
        };
        QStringList head;
        for (const FieldDef &field : def->fields)
            head << (args.has(QStringLiteral("column-names")) ? field.name : RegisterRows::FieldTitle(field.name));
        line(head, 0);
        int records = 0;
        // A table without a key field is read in the order of its first index, so such a table
        // must have at least one; a table with a key field is read with no index named.
        reg.db->ForEachRow(*def, def->keyField >= 0 ? nullptr : &def->indexes.first(), [&](const TRow &Row) {
            line(RegisterRows::CsvFields(*def, Row, separator, decimal.front()), ++records);
        });
        file.Finish();
        counts << QStringLiteral("%1: записей %2").arg(QFileInfo(path).fileName()).arg(records);
    }
    // Reached when every file has been finished; the line that says what was written comes after
    // it, so it is not printed if this step fails.
    staged.Commit();
    Console::Print(QStringLiteral("Записано в %1: %2").arg(folder, counts.join(QStringLiteral("; "))));
    return Success;
}
