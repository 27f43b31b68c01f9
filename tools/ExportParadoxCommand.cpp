/*
 * Writes the register as Paradox tables in two passes. The first loads the rows of both tables
 * into memory within one reading transaction and works out the Paradox fields from them, which is
 * where text that does not fit the code page or the width is refused. The second writes the rows
 * through ParadoxWriter to staged files, which Commit then names. Because the first pass covers
 * both tables, a bad value in the second table stops the export before the first one is written.
 */
#include "ExportParadoxCommand.h"

#include "Arguments.h"
#include "Console.h"
#include "ParadoxSource.h"
#include "ParadoxWriter.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "StagedFiles.h"

#include <QDir>
#include <QStringEncoder>

#include <optional>

namespace {

constexpr int defaultCodePage = 1251;
constexpr int longestAlpha = 255;   // Paradox's longest alpha field

// Text in the code page, or the first character it cannot hold (nothing is
// ever written as a substitute byte).
std::optional<QString> unencodable(const QString &Text, int CodePage)
{
    // The whole text is tried first, so the search character by character runs just for text
    // already known to fail.
    QStringEncoder whole(Paradox::CodecName(CodePage).constData());
    (void)QByteArray(whole.encode(Text));
    if (!whole.hasError())
        return std::nullopt;
    for (qsizetype i = 0; i < Text.size();) {
        // A surrogate pair is one character in two QChars and is encoded whole: for an A followed
        // by an emoji the steps are 1 and then 2. Splitting the pair would test halves that are
        // not characters.
        const qsizetype n = Text.at(i).isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
        const QString one = Text.mid(i, n);
        // A fresh encoder for each character keeps state left by one from bearing on the next.
        QStringEncoder single(Paradox::CodecName(CodePage).constData());
        (void)QByteArray(single.encode(one));
        if (single.hasError())
            return one;
        i += n;
    }
    // The whole text failed but no single character did. The empty string still counts as a
    // failure, since the caller tests the optional and not its content; it is then reported as
    // U+0000.
    return QString();
}

// The Paradox field of a register field; text as wide as its longest value
// in the code page, so nothing is cut; a text the code page cannot hold is
// refused, naming the record, its student's code and the character.
Paradox::Field paradoxField(const FieldDef &Def, const QVector<TRow> &Rows, int Column, const QString &Table,
                            int CodePage)
{
    Paradox::Field f;
    f.name = Def.name;
    switch (Def.type) {
    case TFieldType::ftInteger:
        f.type = Paradox::Long;
        f.length = 4;
        break;
    case TFieldType::ftFloat:
        f.type = Paradox::Number;
        f.length = 8;
        break;
    case TFieldType::ftString: {
        f.type = Paradox::Alpha;
        // The width starts at 1, so a column without rows, or with only empty texts, still gets a
        // field one byte wide.
        f.length = 1;
        QStringEncoder encoder(Paradox::CodecName(CodePage).constData());
        for (int r = 0; r < Rows.size(); ++r) {
            const QString text = Rows.at(r).at(Column).toString();
            // Comes before the encoding below, so that only text known to fit reaches the encoder
            // shared by the column. The message pads the character's number to four hex digits: ā,
            // missing from 1251, is shown as U+0101.
            if (const std::optional<QString> bad = unencodable(text, CodePage))
                throw EParadoxError(QStringLiteral("Таблица %1, запись %2 (шифр %3), поле «%4»: знака «%5» (U+%6) нет в "
                                                   "кодовой странице %7; таблицы не записаны. Другую кодовую "
                                                   "страницу задаёт --codepage")
                                        .arg(Table).arg(r + 1).arg(Rows.at(r).at(0).toString(), Def.name, *bad)
                                        .arg(QString::number(bad->isEmpty() ? 0u : uint(bad->toUcs4().value(0)), 16)
                                                 .toUpper().rightJustified(4, QLatin1Char('0')))
                                        .arg(CodePage));
            // The width is counted in encoded bytes, not in QChars, and the longest value wins: in
            // 1251, Иванов and Петрова take 6 and 7 bytes, so the field becomes 7 wide.
            const qsizetype n = QByteArray(encoder.encode(text)).size();
            // A text of exactly 255 bytes still fits; one of 256 is refused, not cut.
            if (n > longestAlpha)
                throw EParadoxError(QStringLiteral("Таблица %1, запись %2, поле «%3»: текст длиннее %4 байт, "
                                                   "которые вмещает поле Paradox")
                                        .arg(Table).arg(r + 1).arg(Def.name).arg(longestAlpha));
            f.length = qMax(f.length, int(n));
        }
        break;
    }
    }
    return f;
}

QVector<TRow> allRows(Engine &Db, const TableDef &Def)
{
    QVector<TRow> rows;
    // A table without a key field is read through its first index, which must exist: first() may
    // not be called on an empty list.
    Db.ForEachRow(Def, Def.keyField >= 0 ? nullptr : &Def.indexes.first(), [&rows](const TRow &Row) { rows << Row; });
    return rows;
}

} // namespace

QString ExportParadoxCommand::name() const
{
    return QStringLiteral("export-paradox");
}

QString ExportParadoxCommand::summary() const
{
    return QStringLiteral("записать реестр таблицами Paradox spisok.db и ocenki.db");
}

QString ExportParadoxCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin export-paradox ПАПКА [ИМЯ] [--codepage НОМЕР]\n"
        "\n"
        "Записывает реестр псевдонима ИМЯ (по умолчанию «Vedomost») в ПАПКУ таблицами\n"
        "Paradox spisok.db и ocenki.db в кодовой странице Windows-1251 или НОМЕР\n"
        "(1250–1258, 437, 850, 866; она же указана в заголовках); пустые значения\n"
        "остаются пустыми. import-paradox читает их обратно без потерь. Реестр, в\n"
        "тексте которого есть знак, которого нет в кодовой странице, не\n"
        "записывается: сообщение называет запись, шифр, поле и знак.\n"
        "Таблицы записываются без ключа и индексов: ключ Shifr\n"
        "и индексы iFio, iGr, iShifr строятся заново в самом Paradox.\n"
        "Файлы, которые уже есть в ПАПКЕ, не перезаписываются.");
}

AdminCommand::ExitCode ExportParadoxCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("codepage")});
    args.expectPositional(1, 2, QStringLiteral("имя папки для таблиц Paradox"));
    const int codePage = ParadoxSource::CodePageOption(args, defaultCodePage);
    const QString folder = args.positional().at(0);
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 1), Engine::ConnectMode::Reading);
    if (!QDir().mkpath(folder))
        throw EParadoxError(QStringLiteral("Не удалось создать папку %1").arg(folder));
    const QDir dir(folder);
    // Paradox, on the share, finds its tables whatever their letter case.
    for (const TableDef *def : RegisterSchema::Tables())
        for (const QString &entry : dir.entryList(QDir::Files))
            if (entry.compare(def->fileName, Qt::CaseInsensitive) == 0)
                throw EParadoxError(QStringLiteral("В папке %1 уже есть %2; он не перезаписывается").arg(folder, entry));

    // Both tables as they were at one moment, whatever the program writes
    // meanwhile; both checked against the code page before a byte is
    // written.
    TWork snapshot(*reg.db, Engine::Work::Reading);
    // fields and the columns of rows share the order of def->fields; the writing loop relies on
    // this when it sets field i from column i.
    struct Table
    {
        const TableDef *def;
        QVector<TRow> rows;
        QVector<Paradox::Field> fields;
    };
    QVector<Table> tables;
    for (const TableDef *def : RegisterSchema::Tables()) {
        // The rows must be loaded before the fields are worked out, since text widths come from
        // the values.
        Table t{def, allRows(*reg.db, *def), {}};
        for (int i = 0; i < def->fields.size(); ++i)
            t.fields << paradoxField(def->fields.at(i), t.rows, i, def->fileName, codePage);
        tables << t;
    }
    // Both tables take their names only once both are complete.
    StagedFiles staged;
    QStringList counts;
    for (const Table &t : std::as_const(tables)) {
        const QString target = dir.filePath(t.def->fileName);
        ParadoxWriter out(staged.Add(target), t.fields, codePage, target);
        for (int r = 0; r < t.rows.size(); ++r) {
            // Progress is shown at rows 0, 5000, 10000 and so on; an empty table shows none.
            if (r % 5000 == 0)
                Console::Progress(QStringLiteral("Запись %1: %2 из %3").arg(t.def->fileName).arg(r).arg(t.rows.size()));
            for (int i = 0; i < t.def->fields.size(); ++i)
                out.Set(i, t.rows.at(r).at(i));
            out.Append();
        }
        out.Finish();
        Console::EndProgress();
        counts << QStringLiteral("%1: записей %2").arg(t.def->fileName).arg(t.rows.size());
    }
    staged.Commit();
    // Both texts go in by one arg call, so a folder name holding something like %2 is left as it
    // is.
    Console::Print(QStringLiteral("Записано в %1: %2").arg(folder, counts.join(QStringLiteral("; "))));
    return Success;
}
