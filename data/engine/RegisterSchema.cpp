/*
 * Builds the fixed descriptions of the register's tables once, at first use, and answers lookups
 * by name over them. Spisok and Ocenki each fill a static of their own, Tables gathers the
 * addresses of both, and History derives its before and after columns from what Tables lists. A
 * field added to either table therefore reaches the history's description without a change there.
 * Callers get references and pointers into these statics, not copies.
 */
#include "RegisterSchema.h"

#include <algorithm>

int TableDef::fieldIndex(const QString &Name) const
{
    // Case is ignored: "fio" finds Fio at 1 in spisok.
    for (int i = 0; i < fields.size(); ++i)
        if (fields.at(i).name.compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const IndexDef *TableDef::findIndex(const QString &Name) const
{
    // The pointer leads into this TableDef's own vector, so it lasts only while indexes stays
    // unchanged. The primary index, "", has no entry and gives nullptr.
    for (const IndexDef &index : indexes)
        if (index.name.compare(Name, Qt::CaseInsensitive) == 0)
            return &index;
    return nullptr;
}

QString TableDef::keyColumn() const
{
    // Position 0 is a real key field, hence >= 0: spisok has 0 and gives "Shifr", ocenki has -1
    // and gives "id".
    return keyField >= 0 ? fields.at(keyField).name : QStringLiteral("id");
}

namespace {

// An index term naming its field by name: a field added to a table or
// moved in it leaves every index as it was.
IndexTerm term(const QVector<FieldDef> &Fields, const char *Name, TCollation Collation)
{
    // The case must match exactly here, unlike in fieldIndex.
    for (int i = 0; i < Fields.size(); ++i)
        if (Fields.at(i).name == QLatin1String(Name))
            return IndexTerm{i, Collation};
    // qFatal ends the program, so a misspelt field name stops it when the table is first asked
    // for.
    qFatal("RegisterSchema: no field %s for an index", Name);
}

} // namespace

namespace RegisterSchema {

const TableDef &Spisok()
{
    static const TableDef def = [] {
        TableDef d{
        QStringLiteral("spisok"),
        QStringLiteral("spisok.db"),
        {
            {QStringLiteral("Shifr"), TFieldType::ftInteger, true},
            {QStringLiteral("Fio"), TFieldType::ftString, false},
            {QStringLiteral("Gr"), TFieldType::ftInteger, false},
            {QStringLiteral("Gp"), TFieldType::ftInteger, false},
            {QStringLiteral("SrBall"), TFieldType::ftFloat, false},
        },
        0,
        {},
        };
        // Set by position, unlike the index terms: 1 is Fio, and a field put before it means
        // changing this number.
        d.fields[1].maxLength = TextLimit;
        // Filled after the fields, which term searches. iFio names Fio twice: the binary term
        // orders names that the Russian order holds equal.
        d.indexes = {
            {QStringLiteral("iFio"), {term(d.fields, "Fio", TCollation::Russian), term(d.fields, "Fio", TCollation::Binary)}},
            {QStringLiteral("iGr"), {term(d.fields, "Gr", TCollation::Binary)}},
        };
        return d;
    }();
    return def;
}

const TableDef &Ocenki()
{
    static const TableDef def = [] {
        TableDef d{
        QStringLiteral("ocenki"),
        QStringLiteral("ocenki.db"),
        {
            {QStringLiteral("Shifr"), TFieldType::ftInteger, true},
            {QStringLiteral("Predmet"), TFieldType::ftString, false},
            {QStringLiteral("Ocenka"), TFieldType::ftFloat, false},
        },
        -1,
        {},
        };
        // Position 1 is Predmet here.
        d.fields[1].maxLength = TextLimit;
        d.indexes = {{QStringLiteral("iShifr"), {term(d.fields, "Shifr", TCollation::Binary)}}};
        return d;
    }();
    return def;
}

const QVector<const TableDef *> &Tables()
{
    static const QVector<const TableDef *> all{&Spisok(), &Ocenki()};
    return all;
}

const TableDef &History()
{
    static const TableDef def = [] {
        TableDef d{QStringLiteral("istoriya"),
                   QString(),
                   {
                       {QStringLiteral("Nomer"), TFieldType::ftInteger, true},
                       {QStringLiteral("Vremya"), TFieldType::ftString, true},
                       {QStringLiteral("Kto"), TFieldType::ftString, true},
                       {QStringLiteral("Tablica"), TFieldType::ftString, true},
                       {QStringLiteral("Klyuch"), TFieldType::ftInteger, false, true},
                       {QStringLiteral("Deystvie"), TFieldType::ftString, true},
                       {QStringLiteral("Tranzakciya"), TFieldType::ftInteger, false, true},
                       {QStringLiteral("Primechanie"), TFieldType::ftString, false},
                   },
                   0,
                   {}};
        // Every field of the two tables, once (a mark's Shifr is a student's).
        QVector<FieldDef> values;
        // Spisok gives five names; ocenki's Shifr is already among them, so it adds Predmet and
        // Ocenka: seven in all.
        for (const TableDef *table : Tables())
            for (const FieldDef &f : table->fields)
                if (std::none_of(values.cbegin(), values.cend(), [&f](const FieldDef &V) { return V.name == f.name; }))
                    values << FieldDef{f.name, f.type, false};
        // All seven Byl fields come first, then the seven Stal ones: BylShifr is at 8, StalShifr
        // at 15, and the table has 22 fields. None is required, since an insert has no row before
        // and a delete none after.
        for (const char *when : {"Byl", "Stal"})
            for (const FieldDef &f : std::as_const(values))
                d.fields << FieldDef{QLatin1String(when) + f.name, f.type, false};
        return d;
    }();
    return def;
}

int HistoryField(const TableDef &Table, int Field, bool Before)
{
    // Field 2 of ocenki with Before gives "BylOcenka", at 14. The Shifr of either table leads to
    // the same column. Field must be a valid position in Table.
    return History().fieldIndex((Before ? QStringLiteral("Byl") : QStringLiteral("Stal")) + Table.fields.at(Field).name);
}

const TableDef *FindTable(const QString &Name)
{
    // The history is not in Tables(), so "istoriya" gives nullptr.
    for (const TableDef *def : Tables())
        if (def->fileName.compare(Name, Qt::CaseInsensitive) == 0
            || def->name.compare(Name, Qt::CaseInsensitive) == 0)
            return def;
    return nullptr;
}

} // namespace RegisterSchema
