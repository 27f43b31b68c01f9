/*
 * Runs the studreg-admin program as child processes and turns their wall time and peak memory into
 * two rows of the result table. AddRows exports the tables once, then in each round launches a
 * restore and an import through run, which blocks until the child ends, so the two never overlap.
 * Figures gather in four parallel lists, one entry per round, from which come both the medians and
 * the per-round notes. A child that fails, or a restore that reports other counts, throws before
 * any row is added.
 */
#include "WaysBack.h"

#include "BenchRegister.h"
#include "RawEngine.h"
#include "ResultTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

extern char **environ;

namespace {

struct Measured
{
    // Wall time from just before the spawn until the child is reaped, so process start-up counts
    // on both sides.
    double seconds;
    qint64 peakKiB;   // the child's maximum resident set
    QByteArray output;
};

// Runs the admin command as a child of its own, its output to a file, and
// reads its time and peak from wait4 (QProcess cannot give the rusage).
Measured run(const QString &Admin, const QStringList &Args, const QString &Folder)
{
    const QString log = QDir(Folder).filePath(QStringLiteral("ways-back.log"));
    const QByteArray program = QFile::encodeName(Admin), logName = QFile::encodeName(log);
    // Owns the bytes that argv points into, so it must stay alive and unchanged until the spawn.
    QList<QByteArray> words{program};
    for (const QString &a : Args)
        words << a.toUtf8();
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened before 2 is duplicated from it; the other way round, errors would go
    // to the parent's output. O_TRUNC leaves only this run's text in the log.
    posix_spawn_file_actions_addopen(&actions, 1, logName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The child inherits this environment, including the configuration folder main sets; its
    // arguments name no register.
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
    int status = 0;
    struct rusage usage {};
    // A signal can interrupt the wait with EINTR while the child still runs, so it is waited for
    // again.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("wait4 failed");
    }
    // The clock is read before the log, keeping that reading out of the figure.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile out(log);
    out.open(QIODevice::ReadOnly);
    Measured m{seconds, qint64(usage.ru_maxrss), out.readAll()};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("studreg-admin " + Args.join(QLatin1Char(' ')).toStdString() + " failed:\n"
                                 + m.output.toStdString());
    return m;
}

double median(QVector<double> Values)
{
    // Values is a copy, so sorting leaves the caller's lists in round order for the notes. Of 3.1,
    // 2.0 and 2.4 the element at index 1 is 2.4.
    std::sort(Values.begin(), Values.end());
    return Values.at(Values.size() / 2);
}

} // namespace

namespace WaysBack {

void AddRows(const QString &Admin, const QString &Engine, int N, const QString &Folder, ResultTable &Out)
{
    QTemporaryDir paradox(QDir(Folder).filePath(QStringLiteral("paradox-XXXXXX")));
    const QString tables = QDir(paradox.path()).filePath(QStringLiteral("tables"));
    BenchRegister full(Engine, N, Folder);
    full.Reset();
    run(Admin, {QStringLiteral("export-paradox"), tables}, Folder);
    // With N = 10000 this is "студентов 10000, оценок 200000"; widening to qint64 first keeps the
    // product from overflowing int.
    const QString told = QStringLiteral("студентов %1, оценок %2").arg(N).arg(qint64(N) * 20);

    QVector<double> restoreSeconds, importSeconds, restorePeak, importPeak;
    for (int round = 0; round < 3; ++round) {
        std::fprintf(stderr, "bench: ways back, %s, round %d of 3\n", qPrintable(Engine), round + 1);
        full.Reset();
        // The moment before the deletion, to the millisecond the history
        // keeps; the deletion stamped after it.
        const QString since = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        while (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) == since)
            QThread::usleep(200);
        full.Raw()->DeleteAllStudents();
        const Measured restored = run(Admin, {QStringLiteral("restore"), QStringLiteral("--deleted-since"), since}, Folder);
        // A zero exit status alone does not show that everything came back, so the reported counts
        // must match too.
        if (!restored.output.contains(told.toUtf8()))
            throw std::runtime_error("restore did not bring back " + told.toStdString() + ":\n" + restored.output.toStdString());
        restoreSeconds << restored.seconds;
        restorePeak << double(restored.peakKiB);

        BenchRegister empty(Engine, 0, Folder);
        empty.Reset();
        const Measured imported = run(Admin, {QStringLiteral("import-paradox"), tables}, Folder);
        importSeconds << imported.seconds;
        importPeak << double(imported.peakKiB);
    }
    const auto rounds = [](const QVector<double> &Ours, const QVector<double> &Theirs, double Scale, const char *Unit) {
        QStringList each;
        // Pairs the lists by index, so both need equal length: 51200 and 40960 KiB at scale 1/1024
        // give "50.0/40.0".
        for (qsizetype i = 0; i < Ours.size(); ++i)
            each << QStringLiteral("%1/%2").arg(Ours.at(i) * Scale, 0, 'f', 1).arg(Theirs.at(i) * Scale, 0, 'f', 1);
        return QStringLiteral("rounds, restore/import %1: %2").arg(QLatin1String(Unit), each.join(QStringLiteral(", ")));
    };
    Result time;
    time.name = QStringLiteral("restore --deleted-since of the whole register (raw: import-paradox)");
    time.engine = Engine;
    time.n = N;
    time.ours = median(restoreSeconds) * 1e6;
    time.limit = median(importSeconds) * 1e6;
    time.goalRatio = 2.0;
    time.note = rounds(restoreSeconds, importSeconds, 1, "s");
    Out.Add(time);
    Result memory;
    memory.name = QStringLiteral("restore --deleted-since, peak memory (raw: import-paradox)");
    memory.engine = Engine;
    memory.n = N;
    memory.unit = QStringLiteral("KiB");
    memory.ours = median(restorePeak);
    memory.limit = median(importPeak);
    memory.goalRatio = 1.5;
    memory.note = rounds(restorePeak, importPeak, 1.0 / 1024, "MiB");
    Out.Add(memory);
}

} // namespace WaysBack
