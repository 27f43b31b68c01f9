#pragma once

#include <QIODevice>
#include <QString>
#include <QVector>

#include <sys/types.h>

// The files that one command writes, each written under a temporary name
// beside its target and put in place only when all are complete.
//
//   StagedFiles out;
//   const int spisok = out.Add(dir + "/spisok.db");   // ".spisok.db.XXXXXX", empty
//   const int ocenki = out.Add(dir + "/ocenki.db");
//   ... write both through their descriptors ...
//   out.Commit();                                      // both take their names
//
// Until Commit() nothing of the command shows under a target's name, and a
// StagedFiles destroyed before it (a refusal, a full disk) removes every
// temporary file it made: nothing new remains and the command can run
// again. Commit() renames the files in the order they were added; if a
// rename fails, those already renamed are taken away again.
//
// A target that exists is refused by Add() and never overwritten (the
// rename refuses it too, should it appear meanwhile), unless it was added
// as Replace, which the printed list is: a report is written again over
// the old one, which stays whole until the new one is complete.
//
// The files hold the register's data, as personal as the register (which
// is its owner's only): they are made readable and writable by their
// owner only, whatever the umask; sharing one is a chmod of the owner's.
//
// Each temporary file is written through the descriptor that made it and
// never opened again by name, and Commit() renames it only while the name
// is still that file: in a folder another account may write, a file or a
// link put in its place meanwhile is refused, never written through.
class StagedFiles
{
public:
    enum Existing { Refuse, Replace };

    StagedFiles() = default;
    ~StagedFiles();
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;

    // Creates the temporary file for Target and returns its descriptor,
    // open for reading and writing, the caller's to close. Raises
    // Exception with a Russian message naming Target.
    int Add(const QString &Target, Existing Mode = Refuse);
    // Raises Exception naming the target that could not take its name;
    // no target of this command is left then.
    void Commit();

private:
    struct File
    {
        QString target;
        QString temporary;
        Existing mode;
        dev_t device;   // the temporary file as made
        ino_t inode;
        bool placed = false;
    };
    QVector<File> m_files;
    bool m_committed = false;
};

// One of those files written as a QIODevice (for QPdfWriter and for text),
// through a buffer of its own; the first failure of the file system is
// kept, and Finish() reports it in Russian, naming the target.
//
//   StagedDevice csv(staged.Add(target), target);   // owns the descriptor
//   csv.write(...);
//   csv.Finish();
class StagedDevice : public QIODevice
{
public:
    StagedDevice(int Descriptor, const QString &Target);
    ~StagedDevice() override;

    // Writes what is buffered and closes the file; raises Exception when
    // any of it did not reach the file.
    void Finish();

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Size) override;

private:
    bool flushBuffer();
    [[noreturn]] void refuse(int Errno) const;

    QString m_target;
    int m_fd = -1;
    QByteArray m_buffer;
    int m_error = 0;
};
