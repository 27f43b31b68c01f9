/*
 * Turns an errno value into a Russian phrase with the system's own text in brackets; a code
 * without a phrase shows its number instead.
 */
#include "SystemError.h"

#include <cerrno>
#include <cstring>

QString SystemErrorText(int Errno)
{
    // Stays null for a code the switch does not list, which selects the numbered form below.
    const char *said = nullptr;
    switch (Errno) {
    case ENOSPC: said = "на диске нет места"; break;
    case EDQUOT: said = "исчерпана дисковая квота"; break;
    case EFBIG: said = "файл больше, чем позволяет файловая система"; break;
    case EACCES:
    case EPERM: said = "нет прав доступа"; break;
    case EROFS: said = "файловая система доступна только для чтения"; break;
    case ENOENT: said = "нет такого файла или папки"; break;
    case ENOTDIR: said = "часть пути — не папка"; break;
    case EISDIR: said = "это папка, а не файл"; break;
    case EEXIST: said = "файл уже есть"; break;
    case ENAMETOOLONG: said = "слишком длинное имя"; break;
    case EMFILE:
    case ENFILE: said = "открыто слишком много файлов"; break;
    case ENOMEM: said = "не хватает памяти"; break;
    case EIO: said = "ошибка ввода-вывода на диске"; break;
    case EXDEV: said = "файлы на разных файловых системах"; break;
    case EBUSY: said = "файл занят"; break;
    default: break;
    }
    // strerror answers in the locale's encoding, unlike the UTF-8 phrases above, and its buffer
    // may be reused, so the text is copied at once.
    const QString detail = QString::fromLocal8Bit(std::strerror(Errno));
    if (!said)
        return QStringLiteral("системная ошибка %1 (%2)").arg(Errno).arg(detail);
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(said), detail);
}
