/*
 * Turns a failure kind into the Russian text the clerk reads, and supplies the fixed codes and
 * notices that go with it. Message picks a sentence by kind and appends the driver's detail, while
 * the notices about a restored, moved or unreplicated connection are whole texts of their own. The
 * functions share no state and can be called in any order. Several texts promise that unsaved data
 * is kept, so a caller showing them must still hold the clerk's edits.
 */
#include "EngineFailure.h"

namespace EngineFailure {

QString Message(Kind Kind, const QString &Detail, const QString &What)
{
    // Stays empty unless a case fills it, and the switch has no default: a kind added to the enum
    // needs a case here, or the user sees only the detail, or nothing.
    QString message;
    switch (Kind) {
    case Busy:
        message = QStringLiteral("База данных занята: её держит другая программа. Повторите действие, "
                                 "когда та закончит; несохранённые данные не потеряны.");
        break;
    case ReadOnly:
        message = QStringLiteral("База данных открыта только для чтения: изменения в ней сохранить нельзя.");
        break;
    case Standby:
        message = QStringLiteral("Сервер базы данных резервный (standby): он только повторяет реестр основного "
                                 "сервера, и изменения в нём сохранить нельзя. Несохранённые данные не потеряны: "
                                 "повторите действие, когда основной сервер будет доступен.");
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
    case Stopped:
        message = QStringLiteral("Ожидание ответа базы данных прервано: действие не завершено. Несохранённые "
                                 "данные не потеряны: повторите действие, когда база данных снова будет отвечать.");
        break;
    case Other:
        // What is read for this kind alone; the other kinds ignore it. With "запрос" the text ends
        // in "(запрос).", and without it the brackets go too.
        message = What.isEmpty() ? QStringLiteral("Ошибка базы данных.")
                                 : QStringLiteral("Ошибка базы данных (%1).").arg(What);
        break;
    }
    // Trimmed first, so a detail of only spaces or line breaks counts as none and leaves no bare
    // "Подробности:" heading.
    const QString detail = Detail.trimmed();
    // The detail is joined with + rather than put in by arg(), so a "%1" within the driver's text
    // stays as it is.
    return detail.isEmpty() ? message : message + QStringLiteral("\nПодробности: ") + detail;
}

QString StoppedCode()
{
    // The lower-case letters and the colon keep this code from equalling an SQLSTATE, which is
    // five digits or capital letters.
    return QStringLiteral("studreg:stopped");
}

QString StandbyCode()
{
    return QStringLiteral("studreg:standby");
}

QString RestoredMessage()
{
    return QStringLiteral("Связь с сервером базы данных прерывалась и восстановлена. Несохранённые данные "
                          "не потеряны, список прочитан заново: работу можно продолжать.");
}

QString MovedMessage(const QString &Server)
{
    // Server goes into the sentence as given; an empty name would leave a gap before the comma.
    return QStringLiteral("Связь с сервером базы данных прерывалась; реестр теперь ведёт сервер %1, ставший "
                          "основным. Несохранённые данные не потеряны, список прочитан заново: работу можно "
                          "продолжать.")
        .arg(Server);
}

QString UnreplicatedMessage()
{
    // Here the change is already stored, so unlike the failure texts this one does not ask to
    // repeat the action.
    return QStringLiteral("Изменение сохранено только на основном сервере базы данных: резервный сервер не "
                          "подтвердил, что получил его, и ожидание подтверждения прервано. Пока резервный сервер "
                          "его не получит, при отказе основного сервера это изменение будет потеряно.");
}

} // namespace EngineFailure
