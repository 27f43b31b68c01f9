// A Paradox table file of any content: reading it either refuses it with
// EParadoxError or gives its records, every value of the type its field
// promises, and no more records than the file has room for. Nothing else:
// no hang (scripts/fuzz runs it with a timeout), no crash, no leak of
// pxlib's document or the file on any refusal.

#include "Exception.h"
#include "ParadoxReader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool Condition)
{
    if (!Condition)
        std::abort();
}

const QString &tablePath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("spisok.db"));
    return path;
}

bool promised(int Type, const QVariant &Value)
{
    switch (Type) {
    case Paradox::Alpha: return Value.typeId() == QMetaType::QString;
    case Paradox::Short:
    case Paradox::Long:
    case Paradox::AutoInc: return Value.typeId() == QMetaType::LongLong;
    case Paradox::Number:
    case Paradox::Currency:
    case Paradox::Bcd: return Value.typeId() == QMetaType::Double;
    case Paradox::Logical: return Value.typeId() == QMetaType::Bool;
    default: return !Value.isValid();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    FILE *f = std::fopen(QFile::encodeName(tablePath()).constData(), "wb");
    require(f && std::fwrite(Data, 1, Size, f) == Size && std::fclose(f) == 0);
    try {
        ParadoxReader table(tablePath());
        qint64 recordSize = 0;
        for (const Paradox::Field &field : table.fields())
            recordSize += field.length;
        require(qint64(table.recordCount()) * recordSize <= qint64(Size));
        for (int r = 0; r < table.recordCount(); ++r) {
            table.read(r);
            for (int i = 0; i < table.fields().size(); ++i) {
                bool undecodable = false;
                const QVariant v = table.value(i, &undecodable);
                require(!v.isValid() || promised(table.fields().at(i).type, v));
                require(!undecodable || v.typeId() == QMetaType::QString);
            }
        }
    } catch (const EParadoxError &E) {
        require(E.Message().contains(tablePath()));
    }
    return 0;
}
