#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a run of studreg-admin gave: its exit code and what it said; code -1
// and the reason in err when it did not finish within its time.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Program (studreg-admin) with Args in Env, from WorkingDir when one is
// given, waited for TimeoutMs at most and killed past it.
inline Run RunAdmin(const QString &Program, const QProcessEnvironment &Env, const QStringList &Args,
                    int TimeoutMs, const QString &WorkingDir = QString())
{
    QProcess process;
    process.setProcessEnvironment(Env);
    if (!WorkingDir.isEmpty())
        process.setWorkingDirectory(WorkingDir);
    process.start(Program, Args);
    Run run;
    if (!process.waitForFinished(TimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        run.err = QStringLiteral("studreg-admin did not finish: ") + process.errorString();
        return run;
    }
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
