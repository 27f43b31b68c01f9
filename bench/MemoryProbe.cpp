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
#include <malloc.h>
#include <stdexcept>

namespace {

// The heap in use now: what malloc has handed out and not had back, in
// its arenas and in blocks of their own (mmap). Unlike the peak it does
// not keep what a moment needed.
qint64 heapKiB()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64((m.uordblks + m.hblkhd) / 1024);
}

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

struct Figures
{
    qint64 peak;   // VmHWM
    qint64 heap;   // in use at the end
};

Figures child(const QString &Self, const QString &Kind, const QString &Engine, int N, const QString &Folder)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Self, {QStringLiteral("--memory-child"), Kind, QStringLiteral("--engines"), Engine,
                   QStringLiteral("--n"), QString::number(N), QStringLiteral("--dir"), Folder});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error("memory probe failed: " + Kind.toStdString());
    const QByteArray out = p.readAllStandardOutput();
    const auto m = QRegularExpression(QStringLiteral("VmHWM (\\d+) heap (\\d+)")).match(QString::fromLatin1(out));
    if (!m.hasMatch())
        throw std::runtime_error("memory probe printed nothing: " + Kind.toStdString());
    return {m.captured(1).toLongLong(), m.captured(2).toLongLong()};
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
    // What the raw program holds, its connection too, held until the
    // figures are read.
    std::unique_ptr<RawEngine> raw;
    std::vector<qint32> keys;
    std::vector<RawEngine::Student> cache;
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
        raw = Register.Raw();
        keys = raw->NarrowKeyList(RawEngine::Order::Fio);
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
    std::printf("VmHWM %lld heap %lld\n", qlonglong(peakKiB()), qlonglong(heapKiB()));
    std::fflush(stdout);
    return 0;
}

void MemoryProbe::AddRow(const QString &Self, const QString &Engine, int N, const QString &Folder, ResultTable &Out)
{
    const Figures oursEmpty = child(Self, QStringLiteral("ours"), Engine, 0, Folder);
    const Figures ours = child(Self, QStringLiteral("ours"), Engine, N, Folder);
    const Figures rawEmpty = child(Self, QStringLiteral("raw"), Engine, 0, Folder);
    const Figures raw = child(Self, QStringLiteral("raw"), Engine, N, Folder);
    const Figures peerEmpty = child(Self, QStringLiteral("peer"), Engine, 0, Folder);
    const Figures peer = child(Self, QStringLiteral("peer"), Engine, N, Folder);
    const double formula = (4.0 * N + RowCache::DefaultCapacity * cachedRowBytes()) / 1024;
    // What the program holds once it has done the work is the goal's
    // figure: the peak also keeps what a moment of it needed (a list read
    // beside the old one, a page cache filled once), and over an empty
    // register the peaks of 100,000 students differ by a few hundred KiB,
    // which that moment decides.
    Result heap;
    heap.name = QStringLiteral("memory: open, scrolled to the end (heap in use over empty)");
    heap.engine = Engine;
    heap.n = N;
    heap.unit = QStringLiteral("KiB");
    heap.ours = double(ours.heap - oursEmpty.heap);
    heap.limit = double(raw.heap - rawEmpty.heap);
    heap.goalRatio = 2;
    heap.peer = double(peer.heap - peerEmpty.heap);
    heap.peerGoal = 10;
    heap.note = QStringLiteral("heap in use (mallinfo2) %1 / %2 KiB (window over N / empty), raw program %3 / %4 KiB, "
                               "Qt model %5 / %6 KiB; the formula (4 B a key + the row cache's capacity) gives %7 KiB")
                    .arg(ours.heap).arg(oursEmpty.heap).arg(raw.heap).arg(rawEmpty.heap).arg(peer.heap)
                    .arg(peerEmpty.heap).arg(formula, 0, 'f', 0);
    Out.Add(heap);
    Result peak = heap;
    peak.name = QStringLiteral("memory: open, scrolled to the end (peak over empty)");
    peak.ours = double(ours.peak - oursEmpty.peak);
    peak.limit = double(raw.peak - rawEmpty.peak);
    peak.goalRatio = -1;
    peak.peer = double(peer.peak - peerEmpty.peak);
    peak.peerGoal = -1;
    peak.note = QStringLiteral("peaks (VmHWM) %1 / %2 KiB (window over N / empty), raw program %3 / %4 KiB, Qt model %5 / %6 KiB")
                    .arg(ours.peak).arg(oursEmpty.peak).arg(raw.peak).arg(rawEmpty.peak).arg(peer.peak).arg(peerEmpty.peak);
    Out.Add(peak);
}
