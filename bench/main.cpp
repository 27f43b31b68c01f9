// studreg-bench: the register's benchmarks at a university's scale.
//
//   studreg-bench [--n N] [--engines sqlite,postgres] [--dir FOLDER]
//                 [--min-time SECONDS] [--json FILE] [--no-window]
//                 [--only TEXT] [--skip TEXT]
//   studreg-bench --generate [--n N] [--engines ...] [--dir FOLDER]
//   studreg-bench --ways-back [--n N] [--engines ...]  restore --deleted-since of the
//                                              whole register beside import-paradox
//   studreg-bench --growth A.json,B.json,...   how each row grows with N
//   studreg-bench --history-rows M ...         every row on the register with an
//                                              empty history, then with one of M rows
//
// Every row times the program (the table layer, or the window) beside the
// raw engine doing the same work on the same register in the same run, and
// prints the table of both with their ratio and the goal. PostgreSQL rows
// need a server in the libpq environment (PGHOST, PGPORT, PGUSER), as
// scripts/bench starts one. The generated registers are kept in FOLDER and
// reused; the work runs on copies of them.
#include "BenchRegister.h"
#include "MemoryProbe.h"
#include "ResultTable.h"
#include "Suite.h"
#include "WaysBack.h"
#include "TApplication.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    TApplication app;
    app.Initialize(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("studreg-bench"));

    QCommandLineParser args;
    args.addOptions({
        {QStringLiteral("n"), QStringLiteral("students in the register"), QStringLiteral("N"), QStringLiteral("10000")},
        {QStringLiteral("engines"), QStringLiteral("sqlite, postgres or both"), QStringLiteral("LIST"),
         QStringLiteral("sqlite,postgres")},
        {QStringLiteral("dir"), QStringLiteral("folder for the registers"), QStringLiteral("FOLDER"),
         QStringLiteral("bench-registers")},
        {QStringLiteral("min-time"), QStringLiteral("seconds per case"), QStringLiteral("SECONDS"), QStringLiteral("0.2")},
        {QStringLiteral("json"), QStringLiteral("also write the rows as JSON"), QStringLiteral("FILE")},
        {QStringLiteral("no-window"), QStringLiteral("leave out the window rows")},
        {QStringLiteral("no-memory"), QStringLiteral("leave out the memory row")},
        {QStringLiteral("only"), QStringLiteral("only the rows whose name contains TEXT"), QStringLiteral("TEXT")},
        {QStringLiteral("skip"), QStringLiteral("leave out the rows whose name contains TEXT"), QStringLiteral("TEXT")},
        {QStringLiteral("generate"), QStringLiteral("only make the registers")},
        {QStringLiteral("ways-back"), QStringLiteral("only the ways back: restore of the whole register beside import-paradox")},
        {QStringLiteral("history-rows"),
         QStringLiteral("also run on a register whose history holds M rows, and compare"), QStringLiteral("M")},
        {QStringLiteral("growth"), QStringLiteral("how the rows of runs at several N grow"), QStringLiteral("JSON,...")},
        {QStringLiteral("memory-child"), QStringLiteral("(internal) one memory probe"), QStringLiteral("KIND")},
    });
    args.addHelpOption();
    args.process(QCoreApplication::arguments());

    if (args.isSet(QStringLiteral("growth"))) {
        std::fputs(qPrintable(ResultTable::Growth(args.value(QStringLiteral("growth")).split(QLatin1Char(',')))), stdout);
        return 0;
    }
    const int n = args.value(QStringLiteral("n")).toInt();
    const QString folder = QDir(args.value(QStringLiteral("dir"))).absolutePath();
    QDir().mkpath(folder);
    // The alias file of a run of N students: runs of other sizes at the
    // same time keep their own alias.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(folder).filePath(QStringLiteral("config-%1").arg(n))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(QDir(folder).filePath(QStringLiteral("nowhere"))));

    QStringList engines = args.value(QStringLiteral("engines")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool havePg = qEnvironmentVariable("STUDREG_TEST_PG") == QLatin1String("1")
        || !qEnvironmentVariableIsEmpty("PGHOST");
    if (!havePg && engines.removeAll(QStringLiteral("postgres")) > 0)
        std::fprintf(stderr, "bench: no PostgreSQL server (PGHOST unset); its rows are left out\n");

    try {
        if (args.isSet(QStringLiteral("memory-child"))) {
            BenchRegister r(engines.value(0), n, folder);
            return MemoryProbe::RunChild(args.value(QStringLiteral("memory-child")), app, r);
        }

        int gbArgc = 1;
        char *gbArgv[] = {argv[0], nullptr};
        benchmark::Initialize(&gbArgc, gbArgv);

        // The register with an empty history, and with M rows in it when asked.
        const qint64 historyRows = args.value(QStringLiteral("history-rows")).toLongLong();
        QList<qint64> histories{0};
        if (historyRows > 0)
            histories << historyRows;
        ResultTable table, withHistory;
        if (args.isSet(QStringLiteral("ways-back"))) {
            for (const QString &engine : std::as_const(engines))
                WaysBack::AddRows(QStringLiteral(STUDREG_ADMIN), engine, n, folder, table);
            std::fputs(qPrintable(QStringLiteral("studreg-bench --ways-back, N = %1\n\n").arg(n) + table.Text()), stdout);
            return 0;
        }
        for (const QString &engine : std::as_const(engines)) {
            for (const qint64 rows : std::as_const(histories)) {
                std::fprintf(stderr, "bench: %s, %d students, history of %lld rows\n", qPrintable(engine), n, qlonglong(rows));
                BenchRegister reg(engine, n, folder, rows);
                std::fprintf(stderr, "bench: register %s\n",
                             reg.reused() ? "reused"
                                          : qPrintable(QStringLiteral("generated in %1 s").arg(reg.generationSeconds(), 0, 'f', 1)));
                if (args.isSet(QStringLiteral("generate")))
                    continue;
                ResultTable &out = rows > 0 ? withHistory : table;
                Suite suite(reg, args.isSet(QStringLiteral("no-window")) ? nullptr : &app,
                            args.value(QStringLiteral("min-time")).toDouble(), out);
                suite.SetFilter(args.value(QStringLiteral("only")), args.value(QStringLiteral("skip")));
                suite.Run();
                if (rows == 0 && !args.isSet(QStringLiteral("no-memory")) && !args.isSet(QStringLiteral("only"))
                    && !args.isSet(QStringLiteral("skip"))) {
                    BenchRegister empty(engine, 0, folder);
                    Q_UNUSED(empty);
                    MemoryProbe::AddRow(QCoreApplication::applicationFilePath(), engine, n, folder, out);
                }
            }
        }
        if (args.isSet(QStringLiteral("generate")))
            return 0;

        const QString heading = QStringLiteral("studreg-bench, %1, N = %2, %3 processors, %4\n\n")
                                    .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                                    .arg(n)
                                    .arg(QThread::idealThreadCount())
                                    .arg(QSysInfo::prettyProductName());
        std::fputs(qPrintable(heading + table.Text()), stdout);
        if (historyRows > 0) {
            const QString label = QStringLiteral("history of %1 rows").arg(historyRows);
            std::fputs(qPrintable(QStringLiteral("\nThe same rows on a register whose %1:\n\n").arg(label) + withHistory.Text()
                                  + QStringLiteral("\nEach row with the %1 against an empty history:\n\n").arg(label)
                                  + ResultTable::Compare(table, QStringLiteral("empty history"), withHistory,
                                                         QStringLiteral("%1 rows").arg(historyRows))),
                       stdout);
        }
        if (args.isSet(QStringLiteral("json"))) {
            QFile out(args.value(QStringLiteral("json")));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("cannot write " + out.fileName().toStdString());
            out.write(table.Json());
        }
    } catch (const std::exception &e) {   // the program's Exception family too
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
