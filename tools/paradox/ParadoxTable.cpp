/*
 * Turns a table's numeric codes into a Russian type name for messages, a byte length to check
 * fields by, and a codec name for Qt's text converters. The functions keep no state, and an
 * unlisted code gets a fallback value, not an error.
 */
#include "ParadoxTable.h"

namespace Paradox {

QString TypeName(int Type)
{
    switch (Type) {
    case Alpha: return QStringLiteral("текст");
    case 0x02: return QStringLiteral("дата");
    case Short: return QStringLiteral("короткое целое");
    case Long: return QStringLiteral("длинное целое");
    case Currency: return QStringLiteral("денежное");
    case Number: return QStringLiteral("число");
    case Logical: return QStringLiteral("логическое");
    case 0x0C: return QStringLiteral("мемо");
    case 0x0D: return QStringLiteral("двоичное");
    case 0x14: return QStringLiteral("время");
    case 0x15: return QStringLiteral("дата и время");
    case AutoInc: return QStringLiteral("автоприращение");
    case Bcd: return QStringLiteral("двоично-десятичное");
    default: return QStringLiteral("тип %1").arg(Type);
    }
}

int TypeSize(int Type)
{
    switch (Type) {
    case Short: return 2;
    case Long:
    case AutoInc: return 4;
    case Currency:
    case Number: return 8;
    case Logical: return 1;
    case Bcd: return 17;
    // With 0, ParadoxReader::checkFields skips its comparison of the field's length.
    default: return 0;
    }
}

QByteArray CodecName(int CodePage)
{
    switch (CodePage) {
    case 866: return "IBM866";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
        return "windows-" + QByteArray::number(CodePage);
    // ParadoxReader and ParadoxWriter both refuse a code page whose name comes back empty.
    default: return QByteArray();
    }
}

} // namespace Paradox
