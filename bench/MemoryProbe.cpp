#include "MemoryProbe.h"

#include "RowCache.h"

#include "BenchRegister.h"
#include "RawEngine.h"
#include "ResultTable.h"
#include "StudentNames.h"
#include "TApplication.h"
#include "TTable.h"
#include "uStudreg.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlTableModel>
#include <QTableView>
#include <cstdio>
#include <stdexcept>

namespace {

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const auto m = hwm.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

qint64 child(const QString &Self, const QString &Kind, const QString &Engine, int N, const QString &Folder)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Self, {QStringLiteral("--memory-child"), Kind, QStringLiteral("--engines"), Engine,
                   QStringLiteral("--n"), QString::number(N), QStringLiteral("--dir"), Folder});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error("memory probe failed: " + Kind.toStdString());
    const QByteArray out = p.readAllStandardOutput();
    const auto m = QRegularExpression(QStringLiteral("VmHWM (\\d+)")).match(QString::fromLatin1(out));
    if (!m.hasMatch())
        throw std::runtime_error("memory probe printed nothing: " + Kind.toStdString());
    return m.captured(1).toLongLong();
}

// What one cached student costs: the hash entry (key, row vector, stamp)
// at Qt's load factor, the vector of five variants, and the name's text,
// each allocation with its malloc header.
double cachedRowBytes()
{
    StudentNames names;
    double length = 0;
    for (int i = 0; i < 1000; ++i)
        length += names.Next(i).fio.size();
    length /= 1000;
    const double entry = (8 + 24 + 8) / 0.75;
    const double variants = 16 + 16 + 5 * 32;
    const double text = 16 + 16 + 2 * (length + 1);
    return entry + variants + text;
}

} // namespace

int MemoryProbe::RunChild(const QString &Kind, TApplication &App, BenchRegister &Register)
{
    Register.UsePristine();
    if (Kind == QLatin1String("ours")) {
        App.CreateForm(frmStudreg);
        frmStudreg->show();
        settle();
        frmStudreg->taSpisok->SetIndexName(QStringLiteral("iFio"));
        for (const QString &text : {QStringLiteral("К"), QStringLiteral("Куз"), QStringLiteral("Кузнецов")})
            frmStudreg->taSpisok->Locate(QStringLiteral("Fio"), text, loPartialKey);
        settle();
        frmStudreg->grSpisok->scrollToBottom();
        frmStudreg->grSpisok->viewport()->repaint();
        frmStudreg->taSpisok->Last();
        frmStudreg->grSpisok->viewport()->repaint();
        settle();
    } else if (Kind == QLatin1String("raw")) {
        // A raw program holding what ours holds: the key list in name order,
        // 4 bytes a key, and a full row cache (the last rows of the list).
        std::unique_ptr<RawEngine> raw = Register.Raw();
        const std::vector<qint32> keys = raw->NarrowKeyList(RawEngine::Order::Fio);
        std::vector<RawEngine::Student> cache;
        cache.reserve(RowCache::DefaultCapacity);
        const int from = qMax(0, int(keys.size()) - RowCache::DefaultCapacity);
        for (int i = from; i < int(keys.size()); i += 50) {
            qint64 page[50];
            const int count = qMin(50, int(keys.size()) - i);
            for (int k = 0; k < count; ++k)
                page[k] = keys[size_t(i + k)];
            raw->FetchStudents(page, count == 1 ? 1 : 50, &cache);
        }
        std::printf("rows %zu\n", cache.size());
    } else {
        QSqlDatabase db = Register.QtConnection(QStringLiteral("probe"));
        auto *model = new QSqlTableModel(nullptr, db);
        model->setTable(QStringLiteral("spisok"));
        model->setSort(1, Qt::AscendingOrder);
        model->select();
        while (model->canFetchMore())
            model->fetchMore();
        auto *view = new QTableView;
        view->setModel(model);
        view->resize(420, 300);
        view->show();
        settle();
        view->scrollToBottom();
        view->viewport()->repaint();
        settle();
    }
    std::printf("VmHWM %lld\n", qlonglong(peakKiB()));
    std::fflush(stdout);
    return 0;
}

void MemoryProbe::AddRow(const QString &Self, const QString &Engine, int N, const QString &Folder, ResultTable &Out)
{
    const qint64 oursEmpty = child(Self, QStringLiteral("ours"), Engine, 0, Folder);
    const qint64 ours = child(Self, QStringLiteral("ours"), Engine, N, Folder);
    const qint64 rawEmpty = child(Self, QStringLiteral("raw"), Engine, 0, Folder);
    const qint64 raw = child(Self, QStringLiteral("raw"), Engine, N, Folder);
    const qint64 peerEmpty = child(Self, QStringLiteral("peer"), Engine, 0, Folder);
    const qint64 peer = child(Self, QStringLiteral("peer"), Engine, N, Folder);
    Result r;
    r.name = QStringLiteral("memory: open, scrolled to the end (peak over empty)");
    r.engine = Engine;
    r.n = N;
    r.unit = QStringLiteral("KiB");
    r.ours = double(ours - oursEmpty);
    r.limit = double(raw - rawEmpty);
    const double formula = (4.0 * N + RowCache::DefaultCapacity * cachedRowBytes()) / 1024;
    r.goalRatio = 2;
    r.peer = double(peer - peerEmpty);
    r.peerGoal = 10;
    r.note = QStringLiteral("peaks %1 / %2 KiB (window over N / empty), raw program %3 / %4 KiB, Qt model %5 / %6 KiB; "
                            "the formula (4 B a key + the row cache's capacity) gives %7 KiB")
                 .arg(ours).arg(oursEmpty).arg(raw).arg(rawEmpty).arg(peer).arg(peerEmpty).arg(formula, 0, 'f', 0);
    Out.Add(r);
}
