/*
 * Collects a command's output under temporary names beside the targets and gives the files their
 * real names together at the end. Add() makes a temporary file and hands out its descriptor,
 * StagedDevice buffers writes to such a descriptor, and Commit() renames the files in order. The
 * list of files with their placed flags is what the destructor works from when Commit() did not
 * get to its end. A StagedDevice has to be finished before Commit(), since up to 64 KiB may still
 * sit in its buffer.
 */
#include "StagedFiles.h"

#include "Exception.h"
#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Renames From to To unless To exists (no window in which it could be
// replaced): the kernel's RENAME_NOREPLACE, else a link and an unlink.
bool renameNoReplace(const QByteArray &From, const QByteArray &To)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks this call, so the link is
    // tried. Other errors, EEXIST among them, are final, and errno is left for Commit() to report.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // link() fails with EEXIST when To exists, so the check and the creation are one step here
    // too.
    if (::link(From.constData(), To.constData()) != 0)
        return false;
    ::unlink(From.constData());
    return true;
}

} // namespace

StagedFiles::~StagedFiles()
{
    if (m_committed)
        return;
    for (const File &f : std::as_const(m_files)) {
        // A placed Refuse target was new, so removing it loses nothing older. A placed Replace
        // target stays, because the old file under that name is already gone.
        if (f.placed && f.mode == Refuse)
            QFile::remove(f.target);
        else if (!f.placed)
            QFile::remove(f.temporary);
    }
}

int StagedFiles::Add(const QString &Target, Existing Mode)
{
    const QFileInfo info(Target);
    if (Mode == Refuse && info.exists())
        throw Exception(QStringLiteral("Файл %1 уже есть; он не перезаписывается").arg(Target));
    if (info.isDir())
        throw Exception(QStringLiteral("%1 — папка, а не файл").arg(Target));
    // The same folder means the same file system, which rename() and link() need. mkostemp
    // overwrites the six X's in this buffer, so name holds the real path afterwards.
    QByteArray name = QFile::encodeName(info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX")));
    // mkostemp makes it 0600 and its own: no other account can have it.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    struct stat made {};
    if (fd < 0 || ::fstat(fd, &made) != 0) {
        // Kept before close(), which may change errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw Exception(QStringLiteral("Файл %1 не создаётся: %2").arg(Target, SystemErrorText(error)));
    }
    // Device and inode identify the file itself; Commit() compares them with what the name leads
    // to by then.
    m_files.append(File{Target, QFile::decodeName(name), Mode, made.st_dev, made.st_ino});
    return fd;
}

void StagedFiles::Commit()
{
    for (File &f : m_files) {
        const QByteArray from = QFile::encodeName(f.temporary);
        const QByteArray to = QFile::encodeName(f.target);
        struct stat now {};
        // lstat does not follow a link, so a link under the temporary name fails the regular file
        // test.
        if (::lstat(from.constData(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != f.device
            || now.st_ino != f.inode) {
            // Not taken away by the destructor: it is not this command's.
            f.placed = true;
            // Placed together with Replace matches neither branch of the destructor, so the
            // foreign file is left alone.
            f.mode = Replace;
            throw Exception(QStringLiteral("Файл %1 не получил своего имени: временный файл %2 подменили, пока шла "
                                           "запись (в папке может писать другая учётная запись); ничего не записано")
                                .arg(f.target, f.temporary));
        }
        const bool renamed = f.mode == Replace ? ::rename(from.constData(), to.constData()) == 0
                                               : renameNoReplace(from, to);
        if (!renamed) {
            const int error = errno;
            // The destructor takes back what was placed and removes the rest.
            throw Exception(QStringLiteral("Файл %1 не получил своего имени: %2")
                                .arg(f.target, error == EEXIST ? QStringLiteral("файл с этим именем появился, пока "
                                                                               "шла запись; он не перезаписан")
                                                               : SystemErrorText(error)));
        }
        f.placed = true;
    }
    m_committed = true;
}

StagedDevice::StagedDevice(int Descriptor, const QString &Target)
    : m_target(Target), m_fd(Descriptor)
{
    open(QIODevice::WriteOnly);
}

StagedDevice::~StagedDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void StagedDevice::refuse(int Errno) const
{
    throw Exception(QStringLiteral("Файл %1 не записан: %2").arg(m_target, SystemErrorText(Errno)));
}

qint64 StagedDevice::writeData(const char *Data, qint64 Size)
{
    if (m_error != 0)
        return -1;
    // Size is returned once the data is buffered, so a full disk may show only at a later write or
    // in Finish().
    m_buffer.append(Data, qsizetype(Size));
    constexpr qsizetype chunk = 1 << 16;
    if (m_buffer.size() >= chunk && !flushBuffer())
        return -1;
    return Size;
}

bool StagedDevice::flushBuffer()
{
    // write() may take only a part: of 70000 bytes it may accept 40000, and the next turn offers
    // the remaining 30000 from offset 40000.
    for (qsizetype done = 0; done < m_buffer.size();) {
        const ssize_t n = ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; it is counted as a full disk so that the loop ends
            // with an error.
            m_error = n < 0 ? errno : ENOSPC;
            m_buffer.clear();
            return false;
        }
        done += n;
    }
    m_buffer.clear();
    return true;
}

void StagedDevice::Finish()
{
    if (m_error == 0)
        flushBuffer();
    close();
    const int fd = m_fd;
    // Cleared before the descriptor is closed, so the destructor cannot close the number again
    // after refuse() throws.
    m_fd = -1;
    // close() can be the first call to report a failed write; an error kept earlier takes
    // precedence.
    if (::close(fd) != 0 && m_error == 0)
        m_error = errno;
    if (m_error != 0)
        refuse(m_error);
}
