#include "Suite.h"

#include "BenchRegister.h"
#include "Engine.h"
#include "RawEngine.h"
#include "RowCache.h"
#include "TApplication.h"
#include "TDataSource.h"
#include "TField.h"
#include "TSession.h"
#include "TTable.h"
#include "uStudreg.h"

#include <algorithm>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <cstdio>
#include <stdexcept>

namespace {

using Order = RawEngine::Order;

const QString alias = QStringLiteral("Vedomost");

// Post and Delete keep at least 0.7 of the raw rate: a time ratio of 1/0.7.
constexpr double rateGoal = 1.0 / 0.7;

// The two tables and data sources of the window, linked as the window's
// description links them.
struct RegisterTables
{
    TTable spisok;
    TTable ocenki;
    TDataSource dsSpisok;
    TDataSource dsOcenki;

    explicit RegisterTables(const QString &Index)
    {
        spisok.SetDatabaseName(alias);
        spisok.SetTableName(QStringLiteral("spisok.db"));
        spisok.SetIndexName(Index);
        dsSpisok.SetDataSet(&spisok);
        ocenki.SetDatabaseName(alias);
        ocenki.SetTableName(QStringLiteral("ocenki.db"));
        ocenki.SetIndexName(QStringLiteral("iShifr"));
        ocenki.SetMasterFields(QStringLiteral("Shifr"));
        ocenki.SetMasterSource(&dsSpisok);
        dsOcenki.SetDataSet(&ocenki);
    }
    void Open()
    {
        spisok.Open();
        ocenki.Open();
    }
};

Order orderOf(const QString &Index)
{
    return Index == QLatin1String("iFio") ? Order::Fio : Index == QLatin1String("iGr") ? Order::Gr : Order::Primary;
}

QString orderName(const QString &Index)
{
    return Index.isEmpty() ? QStringLiteral("primary") : Index;
}

std::function<quint64()> ourStatements()
{
    return [] { return TSession::Default().EngineFor(alias)->StatementCount(); };
}

// Counts the paint events of the widgets it watches.
class PaintWatch : public QObject
{
public:
    void watch(QWidget *W)
    {
        W->installEventFilter(this);
        m_watched.append(W);
    }
    void reset()
    {
        m_painted.clear();
        m_watched.clear();
    }
    bool allPainted() const { return m_painted.size() == m_watched.size(); }
    // Dispatches events until every watched widget has painted once.
    void wait()
    {
        for (int i = 0; i < 10000 && !allPainted(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!allPainted())
            throw std::runtime_error("a grid was never painted");
    }

protected:
    bool eventFilter(QObject *O, QEvent *E) override
    {
        if (E->type() == QEvent::Paint && !m_painted.contains(O))
            m_painted.append(O);
        return false;
    }

private:
    QList<QObject *> m_watched;
    QList<QObject *> m_painted;
};

// Paints both grids of the window now, as the screen would show them.
void paintWindow(TfrmStudreg *F)
{
    F->grSpisok->viewport()->repaint();
    F->grOcenki->viewport()->repaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The orders of the rows that run in each, by the index that gives it
// ("" the primary one).
const QStringList &allOrders()
{
    static const QStringList orders{QString(), QStringLiteral("iFio"), QStringLiteral("iGr")};
    return orders;
}

// The rows a jump goes to, by their names in the table.
std::vector<std::pair<QString, int>> jumpTargets(int N)
{
    return {{QStringLiteral("first"), 0}, {QStringLiteral("middle"), N / 2}, {QStringLiteral("last"), N - 1}};
}

// The raw side of a jump to row Pos: a 50-row keyed window around it and
// the student's marks.
void rawJump(RawEngine &Raw, const std::vector<qint64> &Keys, int Pos)
{
    const int from = qBound(0, Pos - 16, int(Keys.size()) - 50);
    Raw.FetchStudents(Keys.data() + from, 50);
    benchmark::DoNotOptimize(Raw.Marks(Keys[size_t(Pos)]));
}

// Before a jump, the cursor goes through enough rows elsewhere, each read,
// for the target's page to have left the row cache; the raw side reads the
// same rows and marks, so that the engine's page cache is as cold on both
// sides.
void evictRows(TTable &T, int N)
{
    for (int k = 0; k <= RowCache::DefaultCapacity / 50 + 1; ++k) {
        T.MoveTo(N / 4 + 64 * k);
        benchmark::DoNotOptimize(T.FieldByName(QStringLiteral("Fio"))->AsString());
    }
}

void rawEvictRows(RawEngine &Raw, const std::vector<qint64> &Keys, int N)
{
    for (int k = 0; k <= RowCache::DefaultCapacity / 50 + 1; ++k)
        rawJump(Raw, Keys, N / 4 + 64 * k);
}

// Collects the figures of the cases that Google Benchmark ran.
class Collector : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &Runs) override
    {
        for (const Run &r : Runs) {
            if (r.error_occurred)
                error = r.error_message;
            us = r.GetAdjustedRealTime();
            iterations = r.iterations;
            const auto it = r.counters.find("stmts");
            statements = it == r.counters.end() ? -1 : double(it->second);
        }
    }
    double us = -1;
    double statements = -1;
    qint64 iterations = 0;
    std::string error;
};

} // namespace

Suite::Suite(BenchRegister &Register, TApplication *App, double MinTime, ResultTable &Out)
    : m_register(Register), m_app(App), m_minTime(MinTime), m_out(Out)
{
}

Suite::~Suite() = default;

Suite::Figure Suite::time(const QString &Label, const Work &W, bool WarmUp, int Share)
{
    // One untimed pass first: statements prepared, fonts and pages loaded.
    try {
        if (W.warmUp && WarmUp) {
            if (W.setup)
                W.setup();
            W.action();
        }
    } catch (const std::exception &e) {
        throw std::runtime_error(QString(m_register.engine() + QLatin1Char('/') + Label).toStdString() + ": " + e.what());
    }
    std::string failure;
    const std::string name = QString(m_register.engine() + QLatin1Char('/') + Label).toStdString();
    auto *b = benchmark::RegisterBenchmark(name.c_str(), [&W, &failure](benchmark::State &St) {
        quint64 statements = 0;
        try {
            for (auto _ : St) {
                if (W.setup)
                    W.setup();
                const quint64 before = W.statements ? W.statements() : 0;
                const auto t0 = std::chrono::steady_clock::now();
                W.action();
                const auto t1 = std::chrono::steady_clock::now();
                if (W.statements)
                    statements += W.statements() - before;
                St.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            }
        } catch (const std::exception &e) {
            failure = e.what();
            St.SkipWithError(failure.c_str());
            return;
        }
        if (W.statements)
            St.counters["stmts"] = double(statements) / double(St.iterations());
    });
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (W.iterations > 0)
        b->Iterations(W.iterations);
    else
        b->MinTime(m_minTime / Share);
    Collector c;
    try {
        benchmark::RunSpecifiedBenchmarks(&c);
    } catch (...) {
        benchmark::ClearRegisteredBenchmarks();
        throw;
    }
    benchmark::ClearRegisteredBenchmarks();
    if (!failure.empty() || !c.error.empty())
        throw std::runtime_error(name + ": " + (failure.empty() ? c.error : failure));
    std::fprintf(stderr, "  %-55s %12.1f us  (%lld iterations)\n", name.c_str(), c.us, qlonglong(c.iterations));
    return {c.us, c.statements};
}

void Suite::row(Result R, const Work &Ours, const Work &Raw, const Work *Peer)
{
    row(std::move(R), Ours, std::vector<Work>{Raw}, Peer);
}

void Suite::row(Result R, const Work &Ours, const std::vector<Work> &Raw, const Work *Peer)
{
    if (!R.name.contains(m_filter))
        return;
    R.engine = m_register.engine();
    R.n = m_register.n();
    // Ours, each raw plan and the Qt model take turns, three rounds of a
    // third of the time (or of the iterations) each, and each side's median
    // counts: a disk or a neighbour busy for a moment then weighs on every
    // side alike, not on whichever ran at that moment.
    constexpr int rounds = 3;
    const auto inRound = [](Work W) {
        if (W.iterations > 0 && !W.turns)
            W.iterations = qMax(1, W.iterations / rounds);
        return W;
    };
    const Work ours = inRound(Ours);
    std::vector<Work> raws;
    for (const Work &w : Raw)
        raws.push_back(inRound(w));
    std::optional<Work> peer;
    if (Peer)
        peer = inRound(*Peer);
    std::vector<double> oursUs, peerUs;
    std::vector<std::vector<double>> rawUs(raws.size());
    std::vector<double> rawStatements(raws.size(), -1);
    for (int round = 0; round < rounds; ++round) {
        const QString tag = QStringLiteral(" #%1").arg(round + 1);
        const Figure o = time(R.name + QStringLiteral(" [ours]") + tag, ours, round == 0, rounds);
        if (round == 0)
            R.stmtsOurs = o.statements;
        oursUs.push_back(o.us);
        for (size_t i = 0; i < raws.size(); ++i) {
            const QString side = raws[i].label.isEmpty() ? QStringLiteral("raw") : QStringLiteral("raw ") + raws[i].label;
            const Figure w = time(R.name + QStringLiteral(" [") + side + QLatin1Char(']') + tag, raws[i], round == 0, rounds);
            if (round == 0)
                rawStatements[i] = w.statements;
            rawUs[i].push_back(w.us);
        }
        if (peer)
            peerUs.push_back(time(R.name + QStringLiteral(" [Qt model]") + tag, *peer, round == 0, rounds).us);
    }
    const auto median = [](std::vector<double> V) {
        std::sort(V.begin(), V.end());
        return V[V.size() / 2];
    };
    R.ours = median(oursUs);
    QStringList plans;
    for (size_t i = 0; i < raws.size(); ++i) {
        const double m = median(rawUs[i]);
        if (raws.size() > 1)
            plans << QStringLiteral("%1 %2 µs").arg(raws[i].label).arg(m, 0, 'f', 1);
        if (R.limit < 0 || m < R.limit) {
            R.limit = m;
            R.stmtsRaw = rawStatements[i];
        }
    }
    if (!plans.isEmpty())
        R.note = QStringLiteral("raw plans: ") + plans.join(QLatin1String(", ")) + QStringLiteral("; the fastest is the limit");
    if (peer)
        R.peer = median(peerUs);
    m_out.Add(R);
}

void Suite::Run()
{
    m_register.Reset();
    m_raw = m_register.Raw();
    tableRows();
    if (m_app)
        windowRows();
    deletingRows();
    m_raw.reset();
    TSession::Default().CloseAll();
}

// ---------------------------------------------------------------------------

void Suite::tableRows()
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const int n = m_register.n();
    const std::vector<qint64> primaryKeys = raw.KeyList(Order::Primary);
    QSqlDatabase peerDb = m_register.QtConnection(QStringLiteral("bench-peer"));
    // The key list against raw libpq with binary results is held closer.
    const double keyListGoal = m_register.isPostgres() ? 1.3 : 2;

    // Opening, as the window opens its two tables.
    for (const QString &index : {QString(), QStringLiteral("iFio")}) {
        std::unique_ptr<RegisterTables> t;
        Work ours{[&] { t.reset(); t = std::make_unique<RegisterTables>(index); }, [&] { t->Open(); }, ourStatements()};
        Work rawWork{{}, [&] {
            const std::vector<qint64> keys = raw.KeyList(orderOf(index));
            if (!keys.empty()) {
                raw.FetchStudents(keys.data(), 1);
                benchmark::DoNotOptimize(raw.Marks(keys.front()));
            }
        }, rawStatements};
        std::unique_ptr<QSqlTableModel> model;
        Work peer{[&] {
            model.reset();
            model = std::make_unique<QSqlTableModel>(nullptr, peerDb);
            model->setTable(QStringLiteral("spisok"));
            model->setSort(index.isEmpty() ? 0 : 1, Qt::AscendingOrder);
        }, [&] {
            model->select();
            while (model->canFetchMore())
                model->fetchMore();
        }, {}};
        row({.name = QStringLiteral("open: Open ×2, %1 order").arg(orderName(index)),
             .goalRatio = keyListGoal,
             .peerGoal = 10},
            ours, rawWork, &peer);
        t.reset();
        model.reset();
    }

    RegisterTables t{QString()};
    t.Open();
    auto engineStatements = ourStatements();

    // Switching the index, to each order from the one before it.
    for (qsizetype i = 0; i < allOrders().size(); ++i) {
        const QString &index = allOrders().at(i);
        const QString &from = allOrders().at((i + allOrders().size() - 1) % allOrders().size());
        Work ours{[&] { t.spisok.SetIndexName(from); }, [&] { t.spisok.SetIndexName(index); }, engineStatements};
        Work rawWork{{}, [&] { benchmark::DoNotOptimize(raw.KeyList(orderOf(index))); }, rawStatements};
        row({.name = QStringLiteral("index switch to %1").arg(orderName(index)),
             .goalRatio = keyListGoal},
            ours, rawWork);
    }

    // One keystroke in the search box.
    const QList<std::pair<QString, QString>> prefixes{
        {QStringLiteral("1 letter"), QStringLiteral("К")},
        {QStringLiteral("3 letters"), QStringLiteral("Куз")},
        {QStringLiteral("8 letters"), QStringLiteral("Кузнецов")},
        {QStringLiteral("no match"), QStringLiteral("Цыфер")}};
    for (const QString &index : allOrders()) {
        t.spisok.SetIndexName(index);
        const Order order = orderOf(index);
        for (const auto &[label, prefix] : prefixes) {
            // Every raw plan gives the answer ours gives, or the row is void.
            const std::optional<qint64> expected = raw.LocatePrefix(prefix, order, RawEngine::Plan::Range);
            if (raw.LocatePrefix(prefix, order, RawEngine::Plan::Walk) != expected)
                throw std::runtime_error("the raw plans disagree for " + prefix.toStdString());
            t.spisok.MoveTo(n / 2);
            const bool found = t.spisok.Locate(QStringLiteral("Fio"), prefix, loPartialKey);
            if (found != bool(expected)
                || (found && t.spisok.FieldByName(QStringLiteral("Shifr"))->AsInteger() != *expected))
                throw std::runtime_error("Locate found the wrong student for " + prefix.toStdString());
            int flip = 0;
            Work ours{[&] { t.spisok.MoveTo(n / 2 + (++flip % 2)); },
                      [&] { t.spisok.Locate(QStringLiteral("Fio"), prefix, loPartialKey); }, engineStatements};
            const auto rawPlan = [&, prefix = prefix](RawEngine::Plan Plan, const QString &Label) {
                Work w{{}, [&raw, prefix, order, Plan] {
                    const std::optional<qint64> key = raw.LocatePrefix(prefix, order, Plan);
                    if (key) {
                        raw.FetchStudents(&*key, 1);
                        benchmark::DoNotOptimize(raw.Marks(*key));
                    }
                }, rawStatements};
                w.label = Label;
                return w;
            };
            std::vector<Work> plans{rawPlan(RawEngine::Plan::Range, QStringLiteral("range"))};
            if (order != Order::Fio)   // in name order the walk is the range
                plans.push_back(rawPlan(RawEngine::Plan::Walk, QStringLiteral("walk")));
            row({.name = QStringLiteral("locate, %1 order: %2").arg(orderName(index), label),
                 .goalRatio = 3},
                ours, plans);
        }
    }
    t.spisok.SetIndexName(QString());

    // Moving the student cursor by one row: the marks set follows.
    {
        t.spisok.First();
        size_t i = 0;
        Work ours{[&] { if (t.spisok.Eof()) t.spisok.First(); }, [&] { t.spisok.Next(); }, engineStatements};
        Work rawWork{{}, [&] { benchmark::DoNotOptimize(raw.Marks(primaryKeys[++i % primaryKeys.size()])); },
                     rawStatements};
        row({.name = QStringLiteral("student move by one row"), .goalRatio = 2}, ours, rawWork);
    }

    // Jumps to the first, middle and last rows, the page not cached: the
    // rows elsewhere are read first (untimed, evictRows).
    const int jumps = qMax(4, qMin(40, n / 64 / 8));
    for (const auto &[where, target] : jumpTargets(n)) {
        // The row itself is read too, as a grid showing it would: the page.
        Work ours{[&] { evictRows(t.spisok, n); }, [&] {
            t.spisok.MoveTo(target);
            benchmark::DoNotOptimize(t.spisok.FieldByName(QStringLiteral("Fio"))->AsString());
        }, engineStatements, jumps, true, true};
        Work rawWork{[&] { rawEvictRows(raw, primaryKeys, n); }, [&] { rawJump(raw, primaryKeys, target); },
                     rawStatements, jumps, true, true};
        row({.name = QStringLiteral("jump to the %1 row").arg(where), .goalRatio = 2}, ours, rawWork);
    }

    // Reading the marks set, as the average command does.
    t.spisok.MoveTo(n / 2);
    const qint64 student = t.spisok.FieldByName(QStringLiteral("Shifr"))->AsInteger();
    // The rows that only read, by name: ours beside raw, neither with a
    // set-up of its own.
    const struct
    {
        QString name;
        std::function<void()> ours, raw;
    } readRows[] = {
        {QStringLiteral("marks First/Next over the set"), [&] {
            t.ocenki.First();
            while (!t.ocenki.Eof())
                t.ocenki.Next();
        }, [&] { benchmark::DoNotOptimize(raw.Marks(student)); }},
        {QStringLiteral("average over the marks"), [&] {
            float sum = 0;
            if (t.ocenki.RecordCount() == 0)
                return;
            t.ocenki.First();
            while (!t.ocenki.Eof()) {
                sum += float(t.ocenki.FieldByName(QStringLiteral("Ocenka"))->AsFloat());
                t.ocenki.Next();
            }
            benchmark::DoNotOptimize(sum);
        }, [&] {
            float s = 0;
            for (const RawEngine::Mark &m : raw.Marks(student))
                s += float(m.ocenka);
            benchmark::DoNotOptimize(s);
        }},
        {QStringLiteral("RecordCount of the students"), [&] { benchmark::DoNotOptimize(t.spisok.RecordCount()); },
         [&] { benchmark::DoNotOptimize(raw.CountStudents()); }},
    };
    for (const auto &r : readRows)
        row({.name = r.name}, Work{{}, r.ours, engineStatements}, Work{{}, r.raw, rawStatements});

    // Posting an edited student as the entry panel does: every field set,
    // the name and the year of birth alternating, so that in the orders
    // by name and by year he changes his place at every post.
    for (const QString &index : allOrders()) {
        t.spisok.SetIndexName(index);
        t.spisok.MoveTo(n / 2);
        TTable &s = t.spisok;
        const int shifr = s.FieldByName(QStringLiteral("Shifr"))->AsInteger();
        const QString fio = s.FieldByName(QStringLiteral("Fio"))->AsString();
        const int gr = s.FieldByName(QStringLiteral("Gr"))->AsInteger();
        const int gp = s.FieldByName(QStringLiteral("Gp"))->AsInteger();
        int k = 0, kr = 0;
        const QString other = QStringLiteral("Абрамова Алла Аркадьевна");
        Work ours{{}, [&] {
            const bool odd = ++k % 2;
            s.Edit();
            s.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(shifr);
            s.FieldByName(QStringLiteral("Fio"))->SetAsString(odd ? other : fio);
            s.FieldByName(QStringLiteral("Gr"))->SetAsInteger(odd ? 1990 : gr);
            s.FieldByName(QStringLiteral("Gp"))->SetAsInteger(gp);
            s.Post();
        }, engineStatements};
        const qint64 rawShifr = primaryKeys[n / 2 + 1];
        Work rawWork{{}, [&] {
            const bool odd = ++kr % 2;
            raw.UpdateStudent(rawShifr, odd ? other : fio, odd ? 1990 : gr, gp);
        }, rawStatements};
        row({.name = QStringLiteral("Post of an edited student, %1 order").arg(orderName(index)),
             .goalRatio = rateGoal},
            ours, rawWork);
    }
    t.spisok.SetIndexName(QString());
}

// ---------------------------------------------------------------------------

void Suite::windowRows()
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const int n = m_register.n();
    const std::vector<qint64> primaryKeys = raw.KeyList(Order::Primary);
    const std::vector<qint64> fioKeys = raw.KeyList(Order::Fio);
    QSqlDatabase peerDb = m_register.QtConnection(QStringLiteral("bench-peer"));
    TSession::Default().CloseAll();

    // Creating the window until both grids have painted.
    {
        PaintWatch *watch = nullptr;
        const auto drop = [&] {
            delete watch;
            watch = nullptr;
            delete frmStudreg;
            frmStudreg = nullptr;
            QCoreApplication::processEvents();
        };
        Work ours{drop, [&] {
            m_app->CreateForm(frmStudreg);
            watch = new PaintWatch;
            watch->watch(frmStudreg->grSpisok->viewport());
            watch->watch(frmStudreg->grOcenki->viewport());
            frmStudreg->show();
            watch->wait();
        }, ourStatements()};
        Work rawWork{{}, [&] {
            const std::vector<qint64> keys = raw.KeyList(Order::Primary);
            raw.FetchStudents(keys.data(), 50);
            benchmark::DoNotOptimize(raw.Marks(keys.front()));
        }, rawStatements};
        std::unique_ptr<QTableView> view;
        std::unique_ptr<QSqlTableModel> model;
        PaintWatch peerWatch;
        Work peer{[&] {
            view.reset();
            model.reset();
            QCoreApplication::processEvents();
        }, [&] {
            model = std::make_unique<QSqlTableModel>(nullptr, peerDb);
            model->setTable(QStringLiteral("spisok"));
            model->select();
            view = std::make_unique<QTableView>();
            view->setModel(model.get());
            view->resize(420, 300);
            peerWatch.reset();
            peerWatch.watch(view->viewport());
            view->show();
            peerWatch.wait();
        }, {}};
        row({.name = QStringLiteral("window: creation to both grids painted"),
             .note = QStringLiteral("Qt model: QTableView over QSqlTableModel(spisok), first rows")},
            ours, rawWork, &peer);
        view.reset();
        model.reset();
        drop();
    }

    m_app->CreateForm(frmStudreg);
    frmStudreg->show();
    {
        PaintWatch w;
        w.watch(frmStudreg->grSpisok->viewport());
        w.wait();
    }
    TfrmStudreg *f = frmStudreg;
    auto engineStatements = ourStatements();

    // One row down with the keyboard in the student grid.
    {
        f->grSpisok->setFocus();
        size_t i = 0;
        Work ours{[&] {
            if (f->taSpisok->RecNo() >= f->taSpisok->RecordCount() - 1)
                f->taSpisok->First();
        }, [&] {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(f->grSpisok, &down);
            paintWindow(f);
        }, engineStatements};
        Work rawWork{{}, [&] { benchmark::DoNotOptimize(raw.Marks(primaryKeys[++i % primaryKeys.size()])); },
                     rawStatements};
        // The painting is the toolkit's and has no raw counterpart: the goal
        // is the table layer's row above; this one shows what a user waits.
        row({.name = QStringLiteral("window: student move by one row, painted"),
             .note = QStringLiteral("painting both grids included; the goal is the table layer's row")},
            ours, rawWork);
    }

    // Clicking the first, middle and last rows, the page not cached: the
    // cursor goes through enough rows elsewhere first (untimed).
    const int jumps = qMax(4, qMin(40, n / 64 / 8));
    for (const auto &[where, target] : jumpTargets(n)) {
        Work ours{[&] {
            evictRows(*f->taSpisok, n);
            paintWindow(f);
        }, [&] {
            // The scroll bar dragged there, and a click on the row.
            QScrollBar *bar = f->grSpisok->verticalScrollBar();
            bar->setValue(target - 3);
            f->grSpisok->setCurrentIndex(f->grSpisok->model()->index(target - bar->value(), 1));
            paintWindow(f);
        }, engineStatements, jumps, true, true};
        Work rawWork{[&] { rawEvictRows(raw, primaryKeys, n); }, [&] { rawJump(raw, primaryKeys, target); },
                     rawStatements, jumps, true, true};
        row({.name = QStringLiteral("window: jump to the %1 row, painted").arg(where),
             .note = QStringLiteral("painting both grids included; the goal is the table layer's row")},
            ours, rawWork);
    }

    // Scrolling the student grid, in name order, from the top to the end,
    // with nothing cached.
    {
        f->taSpisok->SetIndexName(QStringLiteral("iFio"));
        f->taSpisok->First();
        paintWindow(f);
        Work ours{[&] {
            f->grSpisok->scrollToTop();
            f->taSpisok->Refresh();
            paintWindow(f);
        }, [&] {
            // As the model's view below: the one grid that scrolls, painted.
            f->grSpisok->scrollToBottom();
            f->grSpisok->viewport()->repaint();
            QCoreApplication::processEvents();
        }, engineStatements, 20};
        Work rawWork{{}, [&] { raw.FetchStudents(fioKeys.data() + qMax(0, n - 50), 50); }, rawStatements};
        std::unique_ptr<QTableView> view;
        std::unique_ptr<QSqlTableModel> model = std::make_unique<QSqlTableModel>(nullptr, peerDb);
        model->setTable(QStringLiteral("spisok"));
        model->setSort(1, Qt::AscendingOrder);
        view = std::make_unique<QTableView>();
        view->setModel(model.get());
        view->resize(420, 300);
        view->show();
        // The model's select() is counted: on PostgreSQL it already reads
        // every row.
        Work peer{[&] {
            model->clear();
            model->setTable(QStringLiteral("spisok"));
            model->setSort(1, Qt::AscendingOrder);
            view->scrollToTop();
            view->viewport()->repaint();
        }, [&] {
            model->select();
            while (model->canFetchMore())
                model->fetchMore();
            view->scrollToBottom();
            view->viewport()->repaint();
            QCoreApplication::processEvents();
        }, {}, 10};
        row({.name = QStringLiteral("window: scroll to the end, iFio order, painted"),
             .peerGoal = 50,
             .note = QStringLiteral("Qt model: QTableView over QSqlTableModel sorted by Fio, fetched to the end")},
            ours, rawWork, &peer);
        f->taSpisok->SetIndexName(QString());
    }

    delete frmStudreg;
    frmStudreg = nullptr;
    QCoreApplication::processEvents();
    TSession::Default().CloseAll();
}

// ---------------------------------------------------------------------------

void Suite::deletingRows()
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const int n = m_register.n();
    const bool full = n >= 50000;

    RegisterTables t{QString()};
    t.Open();
    auto engineStatements = ourStatements();
    const auto deleteCurrent = [&t] {
        t.ocenki.First();
        while (!t.ocenki.Eof())
            t.ocenki.Delete();
        t.spisok.Delete();
    };

    // The raw side deletes from the end of the register, the program from
    // its start: the two never meet.
    std::vector<qint64> keys = raw.KeyList(Order::Primary);
    std::vector<RawEngine::Mark> marks = raw.Marks(keys.back());
    const auto rawDeleteCurrent = [&] {
        for (const RawEngine::Mark &m : marks)
            raw.DeleteMark(m.id);
        raw.DeleteStudent(keys.back());
        keys.pop_back();
        marks = raw.Marks(keys.back());
    };

    {
        t.spisok.First();
        Work ours{{}, deleteCurrent, engineStatements, full ? 200 : 50};
        Work rawWork{{}, rawDeleteCurrent, rawStatements, full ? 200 : 50};
        row({.name = QStringLiteral("delete one student with his marks"), .goalRatio = rateGoal}, ours, rawWork);
    }
    {
        Work ours{[&] { t.spisok.First(); }, [&] {
            for (int i = 0; i < 1000 && !t.spisok.Eof(); ++i)
                deleteCurrent();
        }, engineStatements, full ? 3 : 1, false};
        Work rawWork{{}, [&] {
            for (int i = 0; i < 1000; ++i)
                rawDeleteCurrent();
        }, rawStatements, full ? 3 : 1, false};
        row({.name = QStringLiteral("clear 1,000 students with their marks"), .goalRatio = rateGoal}, ours, rawWork);
    }
}
