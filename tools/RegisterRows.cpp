/*
 * Opens a register for the admin commands and turns its values into display and CSV text. Open
 * finds the alias, connects, then checks the tables and the version, so a caller gets the
 * connection only after both checks return. CsvFields picks a form by field type; CsvText ends in
 * CsvField, which alone adds the quotes.
 */
#include "RegisterRows.h"

#include "Console.h"
#include "RegisterSchema.h"
#include "PgEngine.h"

#include <QHash>
#include <QLocale>

namespace RegisterRows {

QString AliasName(const QStringList &Positional, int Index)
{
    return Positional.value(Index, QStringLiteral("Vedomost"));
}

OpenRegister Open(const QString &AliasName, Engine::ConnectMode Mode)
{
    OpenRegister reg;
    reg.def = AliasFile::Find(AliasName);
    reg.db = Engine::Connect(reg.def, Mode);
    TellStandby(*reg.db);
    for (const TableDef *table : RegisterSchema::Tables())
        reg.db->CheckTable(*table);
    reg.db->CheckVersion();
    return reg;
}

void TellStandby(const Engine &Db)
{
    // Another engine makes the cast null, and nothing is reported.
    if (const auto *pg = dynamic_cast<const PgEngine *>(&Db); pg && pg->OnStandby())
        Console::Report(QStringLiteral("Реестр читается с резервного сервера %1 (standby)").arg(pg->ServerName()));
}

QString FieldTitle(const QString &Name)
{
    static const QHash<QString, QString> titles{
        {QStringLiteral("Shifr"), QStringLiteral("Шифр")},
        {QStringLiteral("Fio"), QStringLiteral("Ф.И.О.")},
        {QStringLiteral("Gr"), QStringLiteral("Год рождения")},
        {QStringLiteral("Gp"), QStringLiteral("Год поступления")},
        {QStringLiteral("SrBall"), QStringLiteral("Ср. балл")},
        {QStringLiteral("Predmet"), QStringLiteral("Предмет")},
        {QStringLiteral("Ocenka"), QStringLiteral("Оценка")},
    };
    return titles.value(Name, Name);
}

QString NumberText(double Value)
{
    // The C locale keeps the point whatever the user's locale: 4.5 gives "4.5".
    return QLocale::c().toString(Value, 'g', QLocale::FloatingPointShortest);
}

QString CsvField(const QString &Text, QChar Separator, bool Quote)
{
    if (!Quote && !Text.contains(Separator) && !Text.contains(QLatin1Char('"')) && !Text.contains(QLatin1Char('\n'))
        && !Text.contains(QLatin1Char('\r')))
        return Text;
    QString quoted = Text;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvText(const QString &Text, QChar Separator)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The empty test comes first because front() needs at least one character.
    if (Text.isEmpty() || !formulaStarts.contains(Text.front()))
        return CsvField(Text, Separator);
    // Quotes are forced even with no separator inside: =1+2 becomes "'=1+2".
    return CsvField(QLatin1Char('\'') + Text, Separator, true);
}

QStringList CsvFields(const TableDef &Def, const TRow &Row, QChar Separator, QChar Decimal)
{
    QStringList fields;
    for (int i = 0; i < Def.fields.size(); ++i) {
        // Values match fields by position, so Row must hold a value for each field of Def, in its
        // order.
        const QVariant &v = Row.at(i);
        if (!v.isValid() || v.isNull())
            fields << QString();
        else if (Def.fields.at(i).type == TFieldType::ftFloat)
            fields << NumberText(v.toDouble()).replace(QLatin1Char('.'), Decimal);
        else if (Def.fields.at(i).type == TFieldType::ftString)
            fields << CsvText(v.toString(), Separator);
        else
            fields << CsvField(v.toString(), Separator);
    }
    return fields;
}

} // namespace RegisterRows
