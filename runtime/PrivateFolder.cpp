/*
 * Creates the absent part of a folder path level by level, raising EDatabaseError at the first
 * level that fails.
 */
#include "PrivateFolder.h"

#include "Exception.h"
#include "SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

void MakePrivateFolders(const QString &Folder)
{
    QStringList missing;
    for (QString f = QFileInfo(Folder).absoluteFilePath(); !QFileInfo::exists(f); f = QFileInfo(f).absolutePath())
        missing.prepend(f);
    // Outermost first, since mkdir makes one level; EEXIST means the folder appeared after the
    // check.
    for (const QString &f : std::as_const(missing))
        if (::mkdir(QFile::encodeName(f).constData(), 0700) != 0 && errno != EEXIST)
            throw EDatabaseError(QStringLiteral("Не удалось создать папку %1: %2")
                                     .arg(f, SystemErrorText(errno)));
}
