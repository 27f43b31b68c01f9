#include "RegisterSchema.h"

int TableDef::fieldIndex(const QString &Name) const
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields.at(i).name.compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const IndexDef *TableDef::findIndex(const QString &Name) const
{
    for (const IndexDef &index : indexes)
        if (index.name.compare(Name, Qt::CaseInsensitive) == 0)
            return &index;
    return nullptr;
}

QString TableDef::keyColumn() const
{
    return keyField >= 0 ? fields.at(keyField).name : QStringLiteral("id");
}

namespace RegisterSchema {

const TableDef &Spisok()
{
    static const TableDef def{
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
        {
            {QStringLiteral("iFio"), {{1, TCollation::Russian}, {1, TCollation::Binary}}},
            {QStringLiteral("iGr"), {{2, TCollation::Binary}}},
        },
    };
    return def;
}

const TableDef &Ocenki()
{
    static const TableDef def{
        QStringLiteral("ocenki"),
        QStringLiteral("ocenki.db"),
        {
            {QStringLiteral("Shifr"), TFieldType::ftInteger, true},
            {QStringLiteral("Predmet"), TFieldType::ftString, false},
            {QStringLiteral("Ocenka"), TFieldType::ftFloat, false},
        },
        -1,
        {
            {QStringLiteral("iShifr"), {{0, TCollation::Binary}}},
        },
    };
    return def;
}

const QVector<const TableDef *> &Tables()
{
    static const QVector<const TableDef *> all{&Spisok(), &Ocenki()};
    return all;
}

const TableDef *FindTable(const QString &Name)
{
    for (const TableDef *def : Tables())
        if (def->fileName.compare(Name, Qt::CaseInsensitive) == 0
            || def->name.compare(Name, Qt::CaseInsensitive) == 0)
            return def;
    return nullptr;
}

} // namespace RegisterSchema
