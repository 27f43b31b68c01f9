/*
 * Reads the two Paradox tables of a folder into rows of the register, checks them and writes them
 * to the database. Read runs a Reading over each table, which finds the file, pairs its columns
 * with the schema and converts record by record; after that it checks the student codes and looks
 * up the code of every mark among them. Trouble with a file or its structure raises EParadoxError
 * at once, while bad values gather in refused, with counters beside it. Describe and DescribeText
 * print the result. Store writes the rows in one transaction and does not look at refused, so its
 * caller has to check that list first.
 */
#include "ParadoxSource.h"

#include "Arguments.h"
#include "Console.h"
#include "Exception.h"
#include "ParadoxReader.h"
#include "RegisterSchema.h"
#include "UsageError.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

// The file Name in Folder, its letters in any case; two files that differ
// only in case are a question for a person.
QString findFile(const QString &Folder, const QString &Name)
{
    const QDir dir(Folder);
    if (!dir.exists())
        throw EParadoxError(QStringLiteral("Папка %1 не найдена").arg(Folder));
    QStringList found;
    // The names are compared here instead of asking for Name directly, because a case-sensitive
    // file system would not find SPISOK.DB under spisok.db. Hidden and system files are listed
    // too, so one with such an attribute is not reported as missing.
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.compare(Name, Qt::CaseInsensitive) == 0)
            found << entry;
    if (found.isEmpty())
        throw EParadoxError(QStringLiteral("В папке %1 нет таблицы %2").arg(Folder, Name));
    if (found.size() > 1)
        throw EParadoxError(QStringLiteral("В папке %1 несколько файлов %2 (%3): оставьте один")
                                .arg(Folder, Name, found.join(QStringLiteral(", "))));
    return dir.filePath(found.first());
}

// Which Paradox types can hold a field of the register. Predmet, whose
// type the register leaves open, may be a subject's number; a mark may be
// a pass (logical: 1) or a fail (0).
bool accepts(const FieldDef &Field, int Type)
{
    // This judges the column's type alone, before any record is read. A fractional type passes for
    // an integer field because it may hold nothing but whole numbers; convert checks that value by
    // value.
    const bool whole = Type == Paradox::Short || Type == Paradox::Long || Type == Paradox::AutoInc;
    const bool fraction = Type == Paradox::Number || Type == Paradox::Currency || Type == Paradox::Bcd;
    switch (Field.type) {
    case TFieldType::ftInteger: return whole || fraction;
    case TFieldType::ftFloat:
        return whole || fraction || (Type == Paradox::Logical && Field.name == QLatin1String("Ocenka"));
    case TFieldType::ftString:
        return Type == Paradox::Alpha || (whole && Field.name == QLatin1String("Predmet"));
    }
    return false;
}

// The noun that ends the message about a column of the wrong type. It has to cover the same field
// types as accepts, or the message ends in nothing.
QString wanted(TFieldType Type)
{
    switch (Type) {
    case TFieldType::ftInteger: return QStringLiteral("целое число");
    case TFieldType::ftFloat: return QStringLiteral("число");
    case TFieldType::ftString: return QStringLiteral("текст");
    }
    return QString();
}

// The work on one table. It holds references into the ParadoxSource being filled, so it must not
// outlive that object; Read makes one for a single expression. It is initialised by position, so
// the order of the members matters.
struct Reading
{
    ParadoxSource &source;
    ParadoxSource::Table &table;
    const TableDef &def;
    QString name;    // "spisok.db" as the messages call it

    // Record counts from 0, as the loops do; the message counts from 1. Refusing does not stop the
    // reading, so one run collects the bad values of the whole table.
    void refuse(int Record, const QString &Field, const QString &What)
    {
        source.refused << QStringLiteral("%1, запись %2, поле «%3»: %4").arg(name).arg(Record + 1).arg(Field, What);
    }

    // Field Field of the register from Value (never blank here).
    QVariant convert(const FieldDef &Field, const QVariant &Value, int Record)
    {
        switch (Field.type) {
        case TFieldType::ftInteger: {
            // A double holds every 32-bit integer exactly, so the range can be tested before the
            // cast. 12.0 becomes 12; 12.5 fails the trunc test, 3000000000 fails the upper bound,
            // and NaN fails because it differs from itself.
            const double v = Value.toDouble();
            if (std::trunc(v) != v || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
                ++source.unfitValues;
                refuse(Record, Field.name, QStringLiteral("значение %1 не целое число от −2147483648 до 2147483647")
                                               .arg(Value.toString()));
                // The cell stays blank, but the refusal is already recorded, so the blank is not
                // mistaken for one that stood in the file.
                return QVariant();
            }
            return int(v);
        }
        case TFieldType::ftFloat:
            // A logical column reaches this point only for Ocenka, since accepts turns it away for
            // other fields. True is stored as the mark 1.0 and false as 0.0.
            return Value.typeId() == QMetaType::Bool ? (Value.toBool() ? 1.0 : 0.0) : Value.toDouble();
        case TFieldType::ftString:
            return Value.toString();
        }
        return QVariant();
    }

    QVector<TRow> read(const QString &Folder, int CodePage)
    {
        const QString path = findFile(Folder, def.fileName);
        ParadoxReader px(path, CodePage);
        table.path = path;
        table.records = px.recordCount();
        table.codePage = px.codePage();
        table.headerCodePage = px.headerCodePage();

        // column[f] is the position in the file of the register's field f. Pairing by name lets
        // the file keep its fields in another order or have extra ones.
        QVector<int> column;
        for (const FieldDef &field : def.fields) {
            const int at = px.fieldIndex(field.name);
            if (at < 0)
                throw EParadoxError(QStringLiteral("В таблице %1 нет поля «%2»").arg(path, field.name));
            const int type = px.fields().at(at).type;
            if (!accepts(field, type))
                throw EParadoxError(QStringLiteral("Поле «%1» таблицы %2 имеет тип «%3», а должно хранить %4")
                                        .arg(field.name, path, Paradox::TypeName(type), wanted(field.type)));
            column << at;
        }
        // Whatever no register field claimed is noted by name, so that Describe can tell which
        // data stays behind.
        for (int i = 0; i < px.fields().size(); ++i)
            if (!column.contains(i))
                table.ignoredFields << px.fields().at(i).name;

        QVector<TRow> rows;
        rows.reserve(px.recordCount());
        for (int r = 0; r < px.recordCount(); ++r) {
            if (r % 5000 == 0)
                Console::Progress(QStringLiteral("Чтение %1: %2 из %3").arg(name).arg(r).arg(px.recordCount()));
            px.read(r);
            // Each cell starts as an invalid QVariant, which is how a blank is represented from
            // here on.
            TRow row(def.fields.size());
            for (int f = 0; f < def.fields.size(); ++f) {
                bool undecoded = false;
                const QVariant v = px.value(column.at(f), &undecoded);
                // The damaged text still goes into the row after being refused; the entry in
                // refused is what marks the record as unfit, not the state of its cell.
                if (undecoded) {
                    ++source.undecodedTexts;
                    refuse(r, def.fields.at(f).name, QStringLiteral("текст «%1» не читается в кодовой странице %2")
                                                         .arg(v.toString())
                                                         .arg(px.codePage()));
                }
                if (v.isValid())
                    row[f] = convert(def.fields.at(f), v, r);
            }
            // The row is added even when some of its values were refused. Row r must stay record r
            // of the file, because Read derives the record numbers in its own messages from the
            // row index.
            rows << row;
        }
        Console::EndProgress();
        return rows;
    }
};

} // namespace

ParadoxSource ParadoxSource::Read(const QString &Folder, int CodePage)
{
    ParadoxSource source;
    const TableDef &sp = RegisterSchema::Spisok();
    const TableDef &oc = RegisterSchema::Ocenki();
    // Students and marks are both read in full before any code is compared, so a structural error
    // in either table ends the work before these checks.
    source.students = Reading{source, source.spisok, sp, sp.fileName}.read(Folder, CodePage);
    source.marks = Reading{source, source.ocenki, oc, oc.fileName}.read(Folder, CodePage);

    const int shifr = sp.fieldIndex(QStringLiteral("Shifr"));
    QHash<int, int> codes;   // code -> record
    for (int r = 0; r < source.students.size(); ++r) {
        const QVariant code = source.students.at(r).at(shifr);
        const QString where = QStringLiteral("%1, запись %2, поле «Shifr»: ").arg(sp.fileName).arg(r + 1);
        if (!code.isValid()) {
            ++source.blankCodes;
            source.refused << where + QStringLiteral("шифр студента пуст");
        } else if (codes.contains(code.toInt())) {
            // The map keeps the first holder of a code. If records 3, 8 and 9 all have code 41,
            // records 8 and 9 are refused and both messages point to record 3.
            ++source.duplicateCodes;
            source.refused << where + QStringLiteral("шифр %1 уже есть в записи %2").arg(code.toInt()).arg(codes.value(code.toInt()) + 1);
        } else {
            codes.insert(code.toInt(), r);
        }
    }
    // This pass needs codes complete, so it comes after the loop over all students. A code that
    // several students share still counts as known, and its marks are not orphans.
    const int markShifr = oc.fieldIndex(QStringLiteral("Shifr"));
    for (int r = 0; r < source.marks.size(); ++r) {
        const QVariant code = source.marks.at(r).at(markShifr);
        if (!code.isValid()) {
            // Blank codes of marks are added to the same counter as those of students; only the
            // message tells them apart.
            ++source.blankCodes;
            source.refused << QStringLiteral("%1, запись %2, поле «Shifr»: шифр оценки пуст").arg(oc.fileName).arg(r + 1);
        } else if (!codes.contains(code.toInt())) {
            // Recorded apart from refused because such a mark does not stand in the way of the
            // import.
            source.orphans << QStringLiteral("%1, запись %2: шифр %3").arg(oc.fileName).arg(r + 1).arg(code.toInt());
        }
    }
    return source;
}

void ParadoxSource::Describe() const
{
    const auto table = [](const Table &T, const QString &Name) {
        QString line = QStringLiteral("%1 (%2): записей %3, кодовая страница %4").arg(Name, T.path).arg(T.records).arg(T.codePage);
        // The header's code page is shown only when it differs from the one used for decoding, as
        // happens when the caller names another.
        if (T.codePage != T.headerCodePage)
            line += QStringLiteral(" (в заголовке %1)").arg(T.headerCodePage);
        Console::Print(line);
        if (!T.ignoredFields.isEmpty())
            Console::Print(QStringLiteral("  не переносятся поля: %1").arg(T.ignoredFields.join(QStringLiteral(", "))));
    };
    table(spisok, RegisterSchema::Spisok().fileName);
    table(ocenki, RegisterSchema::Ocenki().fileName);
    Console::Print(QStringLiteral("Пустых шифров: %1; повторяющихся шифров: %2; значений, которые не помещаются: %3; "
                                  "текстов, которые не читаются: %4")
                       .arg(blankCodes).arg(duplicateCodes).arg(unfitValues).arg(undecodedTexts));
    Console::Print(QStringLiteral("Оценок без студента (переносятся): %1").arg(orphans.size()));

    // Limits each list, not both together. With 23 orphans, 20 are printed and the last line says
    // that 3 more exist.
    constexpr int shown = 20;
    const auto list = [](const QStringList &Lines) {
        for (int i = 0; i < Lines.size() && i < shown; ++i)
            Console::Print(QStringLiteral("  ") + Lines.at(i));
        if (Lines.size() > shown)
            Console::Print(QStringLiteral("  … и ещё %1").arg(Lines.size() - shown));
    };
    list(orphans);
    if (!refused.isEmpty()) {
        Console::Print(QStringLiteral("Записи с ошибками: %1").arg(refused.size()));
        list(refused);
    }
}

void ParadoxSource::DescribeText() const
{
    constexpr int shown = 5;
    const auto table = [](const TableDef &Def, const Table &T, const QVector<TRow> &Rows) {
        for (int f = 0; f < Def.fields.size(); ++f) {
            if (Def.fields.at(f).type != TFieldType::ftString)
                continue;
            QStringList values;
            // Blank and repeated texts are skipped, and the scan stops at the fifth different
            // value. A column with fewer of them is scanned to its end, yet the search in values
            // stays short, as it never holds more than five.
            for (const TRow &row : Rows) {
                const QString text = row.at(f).toString();
                if (!text.isEmpty() && !values.contains(text))
                    values << text;
                if (values.size() == shown)
                    break;
            }
            // Quoted after the scan, so that the comparison above works on the texts as they were
            // read.
            for (QString &v : values)
                v = QStringLiteral("«%1»").arg(Console::Visible(v));
            Console::Print(QStringLiteral("  %1, поле %2 (кодовая страница %3): %4")
                               .arg(Def.fileName, Def.fields.at(f).name)
                               .arg(T.codePage)
                               .arg(values.isEmpty() ? QStringLiteral("пусто") : values.join(QStringLiteral(", "))));
        }
    };
    Console::Print(QStringLiteral("Текст, как он прочитан (первые значения):"));
    table(RegisterSchema::Spisok(), spisok, students);
    table(RegisterSchema::Ocenki(), ocenki, marks);
    Console::Print(QStringLiteral("Если буквы искажены, укажите верную кодовую страницу параметром --codepage"));
}

void ParadoxSource::Store(Engine &Db, bool Replace) const
{
    const TableDef &sp = RegisterSchema::Spisok();
    const TableDef &oc = RegisterSchema::Ocenki();
    // Opened before the rows are counted or deleted, so that the check for an empty register, the
    // deletion and the inserts belong to one transaction. An exception on the way leaves Commit
    // uncalled.
    TWork work(Db, Engine::Work::Writing);
    if (Replace) {
        Db.DeleteAllRows(oc);
        Db.DeleteAllRows(sp);
    } else if (Db.RowCount(sp) > 0 || Db.RowCount(oc) > 0) {
        throw EDatabaseError(QStringLiteral("Реестр не пуст (студентов %1, оценок %2): перенос не выполнен. "
                                            "Чтобы заменить его содержимое, укажите --replace")
                                 .arg(Db.RowCount(sp))
                                 .arg(Db.RowCount(oc)));
    }
    const auto store = [&Db](const TableDef &Def, const QVector<TRow> &Rows) {
        constexpr qsizetype chunk = 5000;
        // Rows go in by blocks, and progress is shown between them. For 12000 rows the blocks
        // start at 0, 5000 and 10000, and mid cuts the last to 2000. An empty table makes no
        // InsertRows call.
        for (qsizetype start = 0; start < Rows.size(); start += chunk) {
            Console::Progress(QStringLiteral("Запись %1: %2 из %3").arg(Def.name).arg(start).arg(Rows.size()));
            Db.InsertRows(Def, Rows.mid(start, chunk));
        }
        Console::EndProgress();
    };
    store(sp, students);
    store(oc, marks);
    work.Commit();
}

int ParadoxSource::CodePageOption(const Arguments &Args, int Default)
{
    if (!Args.has(QStringLiteral("codepage")))
        return Default;
    // toInt reports text that is not a number through ok. Zero is refused as well: it means "take
    // the header's" to Read, so it can come only from Default and not from the command line.
    bool ok = false;
    const int codePage = Args.value(QStringLiteral("codepage")).toInt(&ok);
    if (!ok || codePage <= 0 || Paradox::CodecName(codePage).isEmpty())
        throw UsageError(QStringLiteral("неизвестная кодовая страница «%1»: известны 1250–1258, 437, 850, 866")
                             .arg(Args.value(QStringLiteral("codepage"))));
    return codePage;
}
