#include "EngineFailure.h"

#include <QStringList>

namespace EngineFailure {

namespace {

Kind sqliteKind(const SqlFailure &Failure)
{
    bool numeric = false;
    const int code = Failure.nativeCode.toInt(&numeric) & 0xFF;
    if (numeric) {
        switch (code) {
        case 5: case 6: return Busy;
        case 8: return ReadOnly;
        case 13: return DiskFull;
        case 11: case 26: return NotARegister;
        case 3: case 14: case 23: return PermissionDenied;
        default: break;
        }
    }
    // Qt's own statements may carry no code: SQLite's texts then.
    const QString &text = Failure.text;
    if (text.contains(QLatin1String("is locked")))   // the database, or one of its tables
        return Busy;
    if (text.contains(QLatin1String("readonly database")))
        return ReadOnly;
    if (text.contains(QLatin1String("disk is full")))
        return DiskFull;
    if (text.contains(QLatin1String("not a database")) || text.contains(QLatin1String("malformed")))
        return NotARegister;
    return Other;
}

Kind postgresKind(const SqlFailure &Failure, bool Connecting)
{
    const QString &state = Failure.nativeCode;
    if (state.size() == 5) {
        if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
            return Busy;
        if (state == QLatin1String("25006"))
            return ReadOnly;
        if (state == QLatin1String("53100"))
            return DiskFull;
        if (state == QLatin1String("XX001") || state == QLatin1String("XX002"))
            return NotARegister;
        if (state == QLatin1String("42501") || state.startsWith(QLatin1String("28")))
            return PermissionDenied;
        if (state == QLatin1String("57014"))
            return Timeout;
        if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
            || state == QLatin1String("57P02") || state == QLatin1String("57P03"))
            return Connecting ? Unreachable : ConnectionLost;
    }
    const QString text = Failure.text.toLower();
    if (text.contains(QLatin1String("password authentication failed"))
        || text.contains(QLatin1String("permission denied")) || text.contains(QLatin1String("no pg_hba.conf entry")))
        return PermissionDenied;
    static const QStringList away{QStringLiteral("connection refused"), QStringLiteral("could not connect"),
                                  QStringLiteral("no such file or directory"),
                                  QStringLiteral("could not translate host name"), QStringLiteral("timeout expired"),
                                  QStringLiteral("network is unreachable"), QStringLiteral("no route to host"),
                                  QStringLiteral("the database system is starting up"),
                                  QStringLiteral("the database system is shutting down")};
    for (const QString &sign : away)
        if (text.contains(sign))
            return Connecting ? Unreachable : ConnectionLost;
    if (!Connecting && (text.contains(QLatin1String("server closed the connection"))
                        || text.contains(QLatin1String("no connection to the server"))
                        || text.contains(QLatin1String("terminating connection"))))
        return ConnectionLost;
    return Other;
}

} // namespace

Kind Classify(const QString &Driver, const SqlFailure &Failure, bool Connecting)
{
    if (Driver == QLatin1String("SQLITE"))
        return sqliteKind(Failure);
    if (Driver == QLatin1String("POSTGRESQL"))
        return postgresKind(Failure, Connecting);
    return Other;
}

QString Message(Kind Kind, const QString &Detail, const QString &What)
{
    QString message;
    switch (Kind) {
    case Busy:
        message = QStringLiteral("База данных занята: её держит другая программа. Повторите действие, "
                                 "когда та закончит; несохранённые данные не потеряны.");
        break;
    case ReadOnly:
        message = QStringLiteral("База данных открыта только для чтения: изменения в ней сохранить нельзя.");
        break;
    case DiskFull:
        message = QStringLiteral("На диске базы данных не осталось места: изменения не сохранены. "
                                 "Освободите место и повторите действие.");
        break;
    case NotARegister:
        message = QStringLiteral("Файл базы данных повреждён или не является базой данных студентов.");
        break;
    case Unreachable:
        message = QStringLiteral("Сервер базы данных недоступен: проверьте, что он запущен и что до него "
                                 "есть связь.");
        break;
    case ConnectionLost:
        message = QStringLiteral("Связь с сервером базы данных прервалась. Несохранённые данные не потеряны: "
                                 "повторите действие, когда связь появится.");
        break;
    case PermissionDenied:
        message = QStringLiteral("Нет прав на это действие с базой данных.");
        break;
    case Timeout:
        message = QStringLiteral("Сервер базы данных не ответил вовремя. Несохранённые данные не потеряны: "
                                 "повторите действие, когда сервер снова будет отвечать.");
        break;
    case Other:
        message = What.isEmpty() ? QStringLiteral("Ошибка базы данных.")
                                 : QStringLiteral("Ошибка базы данных (%1).").arg(What);
        break;
    }
    const QString detail = Detail.trimmed();
    return detail.isEmpty() ? message : message + QStringLiteral("\nПодробности: ") + detail;
}

QString RestoredMessage()
{
    return QStringLiteral("Связь с сервером базы данных прерывалась и восстановлена. Несохранённые данные "
                          "не потеряны, список прочитан заново: работу можно продолжать.");
}

} // namespace EngineFailure
