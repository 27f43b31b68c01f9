#include "RegisterRows.h"

#include "RegisterSchema.h"

#include <QLocale>

namespace RegisterRows {

QString AliasName(const QStringList &Positional, int Index)
{
    return Positional.value(Index, QStringLiteral("Vedomost"));
}

OpenRegister Open(const QString &AliasName)
{
    OpenRegister reg;
    reg.def = AliasFile::Find(AliasName);
    reg.db = Engine::Connect(reg.def, Engine::ConnectMode::Existing);
    for (const TableDef *table : RegisterSchema::Tables())
        reg.db->CheckTable(*table);
    return reg;
}

QString NumberText(double Value)
{
    return QLocale::c().toString(Value, 'g', QLocale::FloatingPointShortest);
}

} // namespace RegisterRows
