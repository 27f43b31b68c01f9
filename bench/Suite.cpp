#include "Suite.h"

#include "BenchRegister.h"
#include "Engine.h"
#include "RawEngine.h"
#include "RowCache.h"
#include "TApplication.h"
#include "TDataSource.h"
#include "TField.h"
#include "TRadioGroup.h"
#include "TSession.h"
#include "TTable.h"
#include "TTransaction.h"
#include "uStudreg.h"

#include <algorithm>
#include <array>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>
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

// With the history on, what the window's changes may cost at most, in
// times what they cost without it.
constexpr double historyGoal = 1.3;
// Opening the window and a change of order show their first screen within
// this many µs, whatever the size of the register.
constexpr double firstScreenGoal = 30000;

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

// The events of the program dispatched until the table's key list is
// read whole behind its first rows.
void wholeList(TTable &T)
{
    while (T.KeysPending())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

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

// The iterations of a jump row in each round: few, since each reads the
// rows elsewhere first.
int jumpIterations(int N)
{
    return qMax(4, qMin(40, N / 64 / 8));
}

// The raw side of a jump row to Target of N rows.
Suite::Work rawJumpWork(RawEngine &Raw, const std::vector<qint64> &Keys, int N, int Target)
{
    return {[&Raw, &Keys, N] { rawEvictRows(Raw, Keys, N); }, [&Raw, &Keys, Target] { rawJump(Raw, Keys, Target); },
            [&Raw] { return Raw.Statements(); }, jumpIterations(N), true, true};
}

// The raw side of a move by one row: at each call, the marks of the next
// student by key.
std::function<void()> rawNextMarks(RawEngine &Raw, const std::vector<qint64> &Keys)
{
    return [&Raw, &Keys, i = size_t(0)]() mutable { benchmark::DoNotOptimize(Raw.Marks(Keys[++i % Keys.size()])); };
}

// A student's record as a row's set-up read it, before the timed work
// changes it.
struct Student
{
    int shifr = 0;
    QString fio{};
    int gr = 0;
    int gp = 0;
};

// What a row's works make for themselves, at each iteration or once in the
// row's set-up: tables of their own, Qt's model of the students and a view
// of it. It goes with the row once the row has run.
struct Scratch
{
    std::unique_ptr<QSqlTableModel> model;
    std::unique_ptr<QTableView> view;
    PaintWatch watch;
    std::unique_ptr<RegisterTables> tables;
};

// Qt's model over the students, sorted by the column SortColumn (-1: not
// sorted); not selected yet.
void setStudents(QSqlTableModel &M, int SortColumn)
{
    M.setTable(QStringLiteral("spisok"));
    if (SortColumn >= 0)
        M.setSort(SortColumn, Qt::AscendingOrder);
}

std::unique_ptr<QSqlTableModel> studentModel(const QSqlDatabase &Db, int SortColumn)
{
    auto m = std::make_unique<QSqlTableModel>(nullptr, Db);
    setStudents(*m, SortColumn);
    return m;
}

// Every row of the model read, as a grid scrolled to its end needs them.
void fetchAll(QSqlTableModel &M)
{
    M.select();
    while (M.canFetchMore())
        M.fetchMore();
}

// A grid over the model, 420 by 300 pixels; not shown yet.
std::unique_ptr<QTableView> viewOf(QSqlTableModel &M)
{
    auto v = std::make_unique<QTableView>();
    v->setModel(&M);
    v->resize(420, 300);
    return v;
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

// One row of the table: its name and goals; its set-up, untimed, once
// before the row runs, which puts the fixture as the row needs it; and the
// works to time: ours, each correct raw plan, and Qt's model where one does
// the same job.
struct Suite::Row
{
    Result result;
    std::function<void()> setUp{};
    Work ours;
    std::vector<Work> raw;
    std::optional<Work> peer{};
    // Also timed without the register's history, in the same rounds: the
    // row's twin "…, without the history".
    bool twin = false;
};

// The live state that the rows' set-ups put in place and their works act
// on: the register's two tables open, or the window shown with tables of
// its own, never both. Going from one to the other closes the session's
// connections, so that the window starts as the program starts it.
class Suite::Fixture
{
public:
    explicit Fixture(TApplication *App) : m_app(App) {}

    // The register's tables open (the window closed first), the students in
    // the order of Index; the students' table.
    TTable &Open(const QString &Index);
    // The same, with the students' cursor on Row, whose record is kept as it
    // reads now.
    const Student &Pick(const QString &Index, int Row);
    TTable &Students() { return m_tables->spisok; }
    TTable &Marks() { return m_tables->ocenki; }
    const Student &Picked() const { return m_picked; }

    // The window shown, made as CreateWindow makes it if there is none.
    TfrmStudreg *ShowWindow();
    TfrmStudreg *Window() const { return frmStudreg; }
    // The window made and shown until both grids have painted; deleted.
    void CreateWindow();
    void DropWindow();

    // No tables, no window, and the session's connections closed.
    void Close();

private:
    TApplication *m_app;
    std::unique_ptr<RegisterTables> m_tables;
    std::unique_ptr<PaintWatch> m_watch;
    Student m_picked;
};

TTable &Suite::Fixture::Open(const QString &Index)
{
    if (frmStudreg)
        Close();
    if (!m_tables) {
        m_tables = std::make_unique<RegisterTables>(QString());
        m_tables->Open();
    }
    m_tables->spisok.SetIndexName(Index);
    // As in the program, whose events go on: the rows time a whole list,
    // and the connection that read it holds no statement open.
    wholeList(m_tables->spisok);
    return m_tables->spisok;
}

const Student &Suite::Fixture::Pick(const QString &Index, int Row)
{
    TTable &s = Open(Index);
    s.MoveTo(Row);
    m_picked = {s.FieldByName(QStringLiteral("Shifr"))->AsInteger(), s.FieldByName(QStringLiteral("Fio"))->AsString(),
                s.FieldByName(QStringLiteral("Gr"))->AsInteger(), s.FieldByName(QStringLiteral("Gp"))->AsInteger()};
    return m_picked;
}

TfrmStudreg *Suite::Fixture::ShowWindow()
{
    if (!frmStudreg) {
        Close();
        CreateWindow();
    }
    wholeList(*frmStudreg->taSpisok);
    m_watch.reset();   // nothing watches what the row times
    return frmStudreg;
}

void Suite::Fixture::CreateWindow()
{
    m_app->CreateForm(frmStudreg);
    m_watch = std::make_unique<PaintWatch>();
    m_watch->watch(frmStudreg->grSpisok->viewport());
    m_watch->watch(frmStudreg->grOcenki->viewport());
    frmStudreg->show();
    m_watch->wait();
}

void Suite::Fixture::DropWindow()
{
    m_watch.reset();
    delete frmStudreg;
    frmStudreg = nullptr;
    QCoreApplication::processEvents();
}

void Suite::Fixture::Close()
{
    m_tables.reset();
    DropWindow();
    TSession::Default().CloseAll();
}

// ---------------------------------------------------------------------------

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

void Suite::row(Result R, const Work &Ours, const std::vector<Work> &Raw, const Work *Peer, bool Twin)
{
    R.engine = m_register.engine();
    R.n = m_register.n();
    // Ours, each raw plan and the Qt model take turns, three rounds of a
    // third of the time (or of the iterations) each, and each side's median
    // counts: a disk or a neighbour busy for a moment then weighs on every
    // side alike, not on whichever ran at that moment. A row with a twin
    // runs ours and raw again in each round with the register's history
    // off, straight after, so that the two are measured at the same moment
    // too.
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
    // Each side's figures of each round: [0] with the history, [1] without.
    struct Sides
    {
        std::vector<double> ours;
        std::vector<std::vector<double>> raw;
    };
    std::array<Sides, 2> sides;
    for (Sides &s : sides)
        s.raw.resize(raws.size());
    std::vector<double> peerUs;
    std::vector<double> rawStatements(raws.size(), -1);
    for (int round = 0; round < rounds; ++round) {
        const QString tag = QStringLiteral(" #%1").arg(round + 1);
        for (int without = 0; without < (Twin ? 2 : 1); ++without) {
            const QString twin = without ? QStringLiteral(", without the history") : QString();
            // The history switched changes the schema: every side warms up
            // again, its statements made afresh.
            const bool warmUp = round == 0 || Twin;
            if (Twin)
                m_register.SetHistory(!without);
            const Figure o = time(R.name + QStringLiteral(" [ours") + twin + QLatin1Char(']') + tag, ours, warmUp, rounds);
            if (round == 0 && !without)
                R.stmtsOurs = o.statements;
            sides[without].ours.push_back(o.us);
            for (size_t i = 0; i < raws.size(); ++i) {
                const QString side = raws[i].label.isEmpty() ? QStringLiteral("raw") : QStringLiteral("raw ") + raws[i].label;
                const Figure w = time(R.name + QStringLiteral(" [") + side + twin + QLatin1Char(']') + tag, raws[i], warmUp, rounds);
                if (round == 0 && !without)
                    rawStatements[i] = w.statements;
                sides[without].raw[i].push_back(w.us);
            }
        }
        if (peer)
            peerUs.push_back(time(R.name + QStringLiteral(" [Qt model]") + tag, *peer, round == 0, rounds).us);
    }
    if (Twin)
        m_register.SetHistory(true);
    const auto median = [](std::vector<double> V) {
        std::sort(V.begin(), V.end());
        return V[V.size() / 2];
    };
    const auto result = [&](Result Out, const Sides &S) {
        Out.ours = median(S.ours);
        QStringList plans;
        for (size_t i = 0; i < raws.size(); ++i) {
            const double m = median(S.raw[i]);
            if (raws.size() > 1)
                plans << QStringLiteral("%1 %2 µs").arg(raws[i].label).arg(m, 0, 'f', 1);
            if (Out.limit < 0 || m < Out.limit) {
                Out.limit = m;
                Out.stmtsRaw = rawStatements[i];
            }
        }
        if (!plans.isEmpty())
            Out.note = QStringLiteral("raw plans: ") + plans.join(QLatin1String(", ")) + QStringLiteral("; the fastest is the limit");
        return Out;
    };
    Result with = result(R, sides[0]);
    if (peer)
        with.peer = median(peerUs);
    m_out.Add(with);
    if (!Twin)
        return;
    // What the history costs: ours with it over ours without, round by
    // round (each pair measured at one moment), the median and the rounds.
    Result without = result(R, sides[1]);
    without.name += QStringLiteral(", without the history");
    without.goalRatio = -1;
    std::vector<double> costs;
    QStringList each;
    for (int round = 0; round < rounds; ++round) {
        costs.push_back(sides[0].ours[size_t(round)] / sides[1].ours[size_t(round)]);
        each << QStringLiteral("%1×").arg(costs.back(), 0, 'f', 2);
    }
    const QString cost = QStringLiteral("with the history ours costs %1× what it costs without (rounds %2; goal ≤%3×)")
                             .arg(median(costs), 0, 'f', 2)
                             .arg(each.join(QStringLiteral(", ")))
                             .arg(historyGoal, 0, 'f', 1);
    without.note = without.note.isEmpty() ? cost : cost + QStringLiteral("; ") + without.note;
    m_out.Add(without);
}

void Suite::run(std::vector<Row> &Rows)
{
    for (Row &r : Rows) {
        if (!r.result.name.contains(m_filter) || (!m_skip.isEmpty() && r.result.name.contains(m_skip)))
            continue;
        if (r.setUp)
            r.setUp();
        row(r.result, r.ours, r.raw, r.peer ? &*r.peer : nullptr, r.twin);
        r = Row{};   // the tables, model or view its works made go with it
    }
}

void Suite::Run()
{
    m_register.Reset();
    m_raw = m_register.Raw();
    Fixture fixture(m_app);
    tableRows(fixture);
    if (m_app)
        windowRows(fixture);
    deletingRows(fixture);
    if (m_app)
        clearingRows(fixture);
    fixture.Close();
    m_raw.reset();
}

// ---------------------------------------------------------------------------

void Suite::tableRows(Fixture &Fx)
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const auto engineStatements = ourStatements();
    const int n = m_register.n();
    const std::vector<qint64> primaryKeys = raw.KeyList(Order::Primary);
    const QSqlDatabase peerDb = m_register.QtConnection(QStringLiteral("bench-peer"));
    // The key list against raw libpq with binary results is held closer.
    const double keyListGoal = m_register.isPostgres() ? 1.3 : 2;
    std::vector<Row> rows;

    // Opening, as the window opens its two tables: tables of the row's own,
    // made afresh before every Open.
    for (const QString &index : {QString(), QStringLiteral("iFio")}) {
        const auto own = std::make_shared<Scratch>();
        rows.push_back({
            .result = {.name = QStringLiteral("open: Open ×2, %1 order").arg(orderName(index)),
                       .goalRatio = keyListGoal,
                       .peerGoal = 10},
            .ours = {[own, index] {
                own->tables.reset();
                own->tables = std::make_unique<RegisterTables>(index);
            }, [own] {
                own->tables->Open();
                wholeList(own->tables->spisok);
            }, engineStatements},
            .raw = {{{}, [&raw, index] {
                const std::vector<qint64> keys = raw.KeyList(orderOf(index));
                if (!keys.empty()) {
                    raw.FetchStudents(keys.data(), 1);
                    benchmark::DoNotOptimize(raw.Marks(keys.front()));
                }
            }, rawStatements}},
            .peer = Work{[own, index, peerDb] {
                own->model.reset();
                own->model = studentModel(peerDb, index.isEmpty() ? 0 : 1);
            }, [own] { fetchAll(*own->model); }, {}},
        });
    }

    // Switching the index, to each order from the one before it.
    for (qsizetype i = 0; i < allOrders().size(); ++i) {
        const QString &index = allOrders().at(i);
        const QString &from = allOrders().at((i + allOrders().size() - 1) % allOrders().size());
        rows.push_back({
            .result = {.name = QStringLiteral("index switch to %1").arg(orderName(index)), .goalRatio = keyListGoal},
            .setUp = [&Fx, from] { Fx.Open(from); },
            .ours = {[&Fx, from] {
                Fx.Students().SetIndexName(from);
                wholeList(Fx.Students());
            }, [&Fx, index] {
                Fx.Students().SetIndexName(index);
                wholeList(Fx.Students());
            }, engineStatements},
            .raw = {{{}, [&raw, index] { benchmark::DoNotOptimize(raw.KeyList(orderOf(index))); }, rawStatements}},
        });
    }

    // One keystroke in the search box, the cursor elsewhere before each
    // (untimed).
    const QList<std::pair<QString, QString>> prefixes{
        {QStringLiteral("1 letter"), QStringLiteral("К")},
        {QStringLiteral("3 letters"), QStringLiteral("Куз")},
        {QStringLiteral("8 letters"), QStringLiteral("Кузнецов")},
        {QStringLiteral("no match"), QStringLiteral("Цыфер")}};
    const auto rawLocate = [&](const QString &Prefix, Order O, RawEngine::Plan Plan, const QString &Label) {
        Work w{{}, [&raw, Prefix, O, Plan] {
            const std::optional<qint64> key = raw.LocatePrefix(Prefix, O, Plan);
            if (key) {
                raw.FetchStudents(&*key, 1);
                benchmark::DoNotOptimize(raw.Marks(*key));
            }
        }, rawStatements};
        w.label = Label;
        return w;
    };
    for (const QString &index : allOrders()) {
        const Order order = orderOf(index);
        for (const auto &[label, prefix] : prefixes) {
            std::vector<Work> plans{rawLocate(prefix, order, RawEngine::Plan::Range, QStringLiteral("range"))};
            if (order != Order::Fio)   // in name order the walk is the range
                plans.push_back(rawLocate(prefix, order, RawEngine::Plan::Walk, QStringLiteral("walk")));
            rows.push_back({
                .result = {.name = QStringLiteral("locate, %1 order: %2").arg(orderName(index), label), .goalRatio = 3},
                // Every raw plan gives the answer ours gives, or the row is void.
                .setUp = [&Fx, &raw, n, index, order, prefix = prefix] {
                    TTable &s = Fx.Open(index);
                    const std::optional<qint64> expected = raw.LocatePrefix(prefix, order, RawEngine::Plan::Range);
                    if (raw.LocatePrefix(prefix, order, RawEngine::Plan::Walk) != expected)
                        throw std::runtime_error("the raw plans disagree for " + prefix.toStdString());
                    s.MoveTo(n / 2);
                    const bool found = s.Locate(QStringLiteral("Fio"), prefix, loPartialKey);
                    if (found != bool(expected)
                        || (found && s.FieldByName(QStringLiteral("Shifr"))->AsInteger() != *expected))
                        throw std::runtime_error("Locate found the wrong student for " + prefix.toStdString());
                },
                .ours = {[&Fx, n, flip = 0]() mutable { Fx.Students().MoveTo(n / 2 + (++flip % 2)); },
                         [&Fx, prefix = prefix] { Fx.Students().Locate(QStringLiteral("Fio"), prefix, loPartialKey); },
                         engineStatements},
                .raw = plans,
            });
        }
    }

    // Moving the student cursor by one row: the marks set follows.
    rows.push_back({
        .result = {.name = QStringLiteral("student move by one row"), .goalRatio = 2},
        .setUp = [&Fx] { Fx.Open(QString()).First(); },
        .ours = {[&Fx] {
            if (Fx.Students().Eof())
                Fx.Students().First();
        }, [&Fx] { Fx.Students().Next(); }, engineStatements},
        .raw = {{{}, rawNextMarks(raw, primaryKeys), rawStatements}},
    });

    // Jumps to the first, middle and last rows, the page not cached: the
    // rows elsewhere are read first (untimed, evictRows).
    for (const auto &[where, target] : jumpTargets(n)) {
        rows.push_back({
            .result = {.name = QStringLiteral("jump to the %1 row").arg(where), .goalRatio = 2},
            .setUp = [&Fx] { Fx.Open(QString()); },
            // The row itself is read too, as a grid showing it would: the page.
            .ours = {[&Fx, n] { evictRows(Fx.Students(), n); }, [&Fx, target = target] {
                Fx.Students().MoveTo(target);
                benchmark::DoNotOptimize(Fx.Students().FieldByName(QStringLiteral("Fio"))->AsString());
            }, engineStatements, jumpIterations(n), true, true},
            .raw = {rawJumpWork(raw, primaryKeys, n, target)},
        });
    }

    // Reading the marks set of the middle student, as the average command
    // does, and counting the students.
    const auto onMiddle = [&Fx, n] { Fx.Pick(QString(), n / 2); };
    rows.push_back({
        .result = {.name = QStringLiteral("marks First/Next over the set")},
        .setUp = onMiddle,
        .ours = {{}, [&Fx] {
            TTable &m = Fx.Marks();
            m.First();
            while (!m.Eof())
                m.Next();
        }, engineStatements},
        .raw = {{{}, [&raw, &Fx] { benchmark::DoNotOptimize(raw.Marks(Fx.Picked().shifr)); }, rawStatements}},
    });
    rows.push_back({
        .result = {.name = QStringLiteral("average over the marks")},
        .setUp = onMiddle,
        .ours = {{}, [&Fx] {
            TTable &m = Fx.Marks();
            float sum = 0;
            if (m.RecordCount() == 0)
                return;
            m.First();
            while (!m.Eof()) {
                sum += float(m.FieldByName(QStringLiteral("Ocenka"))->AsFloat());
                m.Next();
            }
            benchmark::DoNotOptimize(sum);
        }, engineStatements},
        .raw = {{{}, [&raw, &Fx] {
            float s = 0;
            for (const RawEngine::Mark &m : raw.Marks(Fx.Picked().shifr))
                s += float(m.ocenka);
            benchmark::DoNotOptimize(s);
        }, rawStatements}},
    });
    rows.push_back({
        .result = {.name = QStringLiteral("RecordCount of the students")},
        .setUp = onMiddle,
        .ours = {{}, [&Fx] { benchmark::DoNotOptimize(Fx.Students().RecordCount()); }, engineStatements},
        .raw = {{{}, [&raw] { benchmark::DoNotOptimize(raw.CountStudents()); }, rawStatements}},
    });

    // Posting an edited student as the entry panel does: every field set,
    // the name and the year of birth alternating, so that in the orders
    // by name and by year he changes his place at every post. The raw side
    // edits the next student by key likewise.
    const QString other = QStringLiteral("Абрамова Алла Аркадьевна");
    for (const QString &index : allOrders()) {
        rows.push_back({
            .result = {.name = QStringLiteral("Post of an edited student, %1 order").arg(orderName(index)),
                       .goalRatio = rateGoal},
            .setUp = [&Fx, n, index] { Fx.Pick(index, n / 2); },
            .ours = {{}, [&Fx, other, k = 0]() mutable {
                const Student &p = Fx.Picked();
                const bool odd = ++k % 2;
                TTable &s = Fx.Students();
                s.Edit();
                s.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(p.shifr);
                s.FieldByName(QStringLiteral("Fio"))->SetAsString(odd ? other : p.fio);
                s.FieldByName(QStringLiteral("Gr"))->SetAsInteger(odd ? 1990 : p.gr);
                s.FieldByName(QStringLiteral("Gp"))->SetAsInteger(p.gp);
                s.Post();
            }, engineStatements},
            .raw = {{{}, [&raw, &Fx, other, shifr = primaryKeys[size_t(n / 2 + 1)], k = 0]() mutable {
                const Student &p = Fx.Picked();
                const bool odd = ++k % 2;
                raw.UpdateStudent(shifr, odd ? other : p.fio, odd ? 1990 : p.gr, p.gp);
            }, rawStatements}},
            // "Записать" with and without the register's history.
            .twin = true,
        });
    }
    run(rows);
}

// ---------------------------------------------------------------------------

void Suite::windowRows(Fixture &Fx)
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const auto engineStatements = ourStatements();
    const int n = m_register.n();
    const std::vector<qint64> primaryKeys = raw.KeyList(Order::Primary);
    const std::vector<qint64> fioKeys = raw.KeyList(Order::Fio);
    const QSqlDatabase peerDb = m_register.QtConnection(QStringLiteral("bench-peer"));
    const QString painted = QStringLiteral("painting both grids included; the goal is the table layer's row");
    std::vector<Row> rows;

    // Creating the window until both grids have painted, the session's
    // connections closed before the first.
    {
        const auto own = std::make_shared<Scratch>();
        rows.push_back({
            .result = {.name = QStringLiteral("window: creation to both grids painted"),
                       .goalMost = firstScreenGoal,
                       .note = QStringLiteral("Qt model: QTableView over QSqlTableModel(spisok), first rows; "
                                              "raw: the first 50 students, the count, the first one's marks")},
            .setUp = [&Fx] { Fx.Close(); },
            .ours = {[&Fx] { Fx.DropWindow(); }, [&Fx] { Fx.CreateWindow(); }, engineStatements},
            .raw = {{{}, [&raw] {
                const std::vector<qint64> keys = raw.FirstStudents(Order::Primary, 50);
                benchmark::DoNotOptimize(raw.CountStudents());
                if (!keys.empty())
                    benchmark::DoNotOptimize(raw.Marks(keys.front()));
            }, rawStatements}},
            .peer = Work{[own] {
                own->view.reset();
                own->model.reset();
                QCoreApplication::processEvents();
            }, [own, peerDb] {
                own->model = studentModel(peerDb, -1);
                own->model->select();
                own->view = viewOf(*own->model);
                own->watch.reset();
                own->watch.watch(own->view->viewport());
                own->view->show();
                own->watch.wait();
            }, {}},
        });
    }

    // Choosing another order in "Сортировка" (its button clicked), from the
    // order before it with its list read whole, until both grids have
    // painted the first screen in the new order. Raw: the first 50
    // students in that order and the first one's marks.
    for (int item = 0; item < allOrders().size(); ++item) {
        const int from = (item + allOrders().size() - 1) % allOrders().size();
        const QString &index = allOrders().at(item);
        rows.push_back({
            .result = {.name = QStringLiteral("window: sort switch to %1, first screen painted").arg(orderName(index)),
                       .goalMost = firstScreenGoal,
                       .note = QStringLiteral("ours: the click on the order's button until both grids have painted")},
            .setUp = [&Fx] { Fx.ShowWindow(); },
            .ours = {[&Fx, from] {
                TfrmStudreg *f = Fx.Window();
                if (f->RadioGroup1->ItemIndex() != from)
                    f->RadioGroup1->Button(from)->click();
                wholeList(*f->taSpisok);
                paintWindow(f);
            }, [&Fx, item] {
                TfrmStudreg *f = Fx.Window();
                // The marks grid, when it shows another student, paints in
                // the same pass as the students' grid.
                PaintWatch watch;
                watch.watch(f->grSpisok->viewport());
                f->RadioGroup1->Button(item)->click();
                watch.wait();
            }, engineStatements},
            .raw = {{{}, [&raw, index] {
                const std::vector<qint64> keys = raw.FirstStudents(orderOf(index), 50);
                if (!keys.empty())
                    benchmark::DoNotOptimize(raw.Marks(keys.front()));
            }, rawStatements}},
        });
    }

    // One row down with the keyboard in the student grid. The painting is
    // the toolkit's and has no raw counterpart: the goal is the table
    // layer's row; this one shows what a user waits.
    rows.push_back({
        .result = {.name = QStringLiteral("window: student move by one row, painted"), .note = painted},
        .setUp = [&Fx] {
            TfrmStudreg *f = Fx.ShowWindow();
            f->taSpisok->SetIndexName(QString());
            wholeList(*f->taSpisok);
            f->grSpisok->setFocus();
        },
        .ours = {[&Fx] {
            TTable *s = Fx.Window()->taSpisok;
            if (s->RecNo() >= s->RecordCount() - 1)
                s->First();
        }, [&Fx] {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(Fx.Window()->grSpisok, &down);
            paintWindow(Fx.Window());
        }, engineStatements},
        .raw = {{{}, rawNextMarks(raw, primaryKeys), rawStatements}},
    });

    // Clicking the first, middle and last rows, the page not cached: the
    // cursor goes through enough rows elsewhere first (untimed).
    for (const auto &[where, target] : jumpTargets(n)) {
        rows.push_back({
            .result = {.name = QStringLiteral("window: jump to the %1 row, painted").arg(where), .note = painted},
            .setUp = [&Fx] {
                TTable &s = *Fx.ShowWindow()->taSpisok;
                s.SetIndexName(QString());
                wholeList(s);
            },
            .ours = {[&Fx, n] {
                evictRows(*Fx.Window()->taSpisok, n);
                paintWindow(Fx.Window());
            }, [&Fx, target = target] {
                // The scroll bar dragged there, and a click on the row.
                TfrmStudreg *f = Fx.Window();
                QScrollBar *bar = f->grSpisok->verticalScrollBar();
                bar->setValue(target - 3);
                f->grSpisok->setCurrentIndex(f->grSpisok->model()->index(target - bar->value(), 1));
                paintWindow(f);
            }, engineStatements, jumpIterations(n), true, true},
            .raw = {rawJumpWork(raw, primaryKeys, n, target)},
        });
    }

    // Scrolling the student grid, in name order, from the top to the end,
    // with nothing cached. The model's select() is counted: on PostgreSQL it
    // already reads every row.
    {
        const auto own = std::make_shared<Scratch>();
        rows.push_back({
            .result = {.name = QStringLiteral("window: scroll to the end, iFio order, painted"),
                       .peerGoal = 50,
                       .note = QStringLiteral("Qt model: QTableView over QSqlTableModel sorted by Fio, fetched to the end")},
            .setUp = [&Fx, own, peerDb] {
                TfrmStudreg *f = Fx.ShowWindow();
                f->taSpisok->SetIndexName(QStringLiteral("iFio"));
                wholeList(*f->taSpisok);
                f->taSpisok->First();
                paintWindow(f);
                own->model = studentModel(peerDb, 1);
                own->view = viewOf(*own->model);
                own->view->show();
            },
            .ours = {[&Fx] {
                TfrmStudreg *f = Fx.Window();
                f->grSpisok->scrollToTop();
                f->taSpisok->Refresh();
                wholeList(*f->taSpisok);
                paintWindow(f);
            }, [&Fx] {
                // As the model's view: the one grid that scrolls, painted.
                TfrmStudreg *f = Fx.Window();
                f->grSpisok->scrollToBottom();
                f->grSpisok->viewport()->repaint();
                QCoreApplication::processEvents();
            }, engineStatements, 20},
            .raw = {{{}, [&raw, &fioKeys, n] { raw.FetchStudents(fioKeys.data() + qMax(0, n - 50), 50); },
                     rawStatements}},
            .peer = Work{[own] {
                own->model->clear();
                setStudents(*own->model, 1);
                own->view->scrollToTop();
                own->view->viewport()->repaint();
            }, [own] {
                fetchAll(*own->model);
                own->view->scrollToBottom();
                own->view->viewport()->repaint();
                QCoreApplication::processEvents();
            }, {}, 10},
        });
    }
    run(rows);
}

// ---------------------------------------------------------------------------

void Suite::deletingRows(Fixture &Fx)
{
    RawEngine &raw = *m_raw;
    const auto rawStatements = [&raw] { return raw.Statements(); };
    const auto engineStatements = ourStatements();
    const bool full = m_register.n() >= 50000;

    // The window's loop: the student's marks, then the student; the next
    // student's marks follow.
    const auto deleteCurrent = [&Fx] {
        TTable &m = Fx.Marks();
        m.First();
        while (!m.Eof())
            m.Delete();
        Fx.Students().Delete();
    };
    // The raw side deletes from the end of the register, the program from
    // its start: the two never meet, and each row goes on where the one
    // before it stopped. Each statement commits by itself, or all of them
    // in one transaction.
    std::vector<qint64> keys = raw.KeyList(Order::Primary);
    std::vector<RawEngine::Mark> marks = raw.Marks(keys.back());
    const auto rawDelete = [&](int Students, bool Together) {
        if (Together)
            raw.Begin();
        for (int i = 0; i < Students; ++i) {
            for (const RawEngine::Mark &m : marks)
                raw.DeleteMark(m.id);
            raw.DeleteStudent(keys.back());
            keys.pop_back();
            marks = raw.Marks(keys.back());
        }
        if (Together)
            raw.Commit();
    };

    // Each row with its twin without the history, but the clear of 1,000
    // students one statement at a time below 50,000 students, where a
    // second pair of clears would have the two sides meet in the middle of
    // the register. At 10,000 the window's clear goes over 250 students.
    const int batched = full ? 1000 : 250;
    std::vector<Row> rows;
    rows.push_back({
        .result = {.name = QStringLiteral("delete one student with his marks"), .goalRatio = rateGoal},
        // The register's tables opened afresh, on the first student.
        .setUp = [&Fx] {
            Fx.Close();
            Fx.Open(QString()).First();
        },
        .ours = {{}, deleteCurrent, engineStatements, full ? 200 : 50},
        .raw = {{{}, [rawDelete] { rawDelete(1, false); }, rawStatements, full ? 200 : 50}},
        .twin = true,
    });
    // "Удалить" as the window does it: the same loop in one transaction.
    rows.push_back({
        .result = {.name = QStringLiteral("Удалить: one student with his marks, one transaction"), .goalRatio = rateGoal},
        .setUp = [&Fx] { Fx.Open(QString()).First(); },
        .ours = {{}, [&Fx, deleteCurrent] {
            TTransaction deletion(Fx.Students());
            deleteCurrent();
            deletion.Commit();
        }, engineStatements, full ? 200 : 50},
        .raw = {{{}, [rawDelete] { rawDelete(1, true); }, rawStatements, full ? 200 : 50}},
        .twin = true,
    });
    rows.push_back({
        .result = {.name = QStringLiteral("clear 1,000 students with their marks"), .goalRatio = rateGoal},
        .setUp = [&Fx] { Fx.Open(QString()); },
        .ours = {[&Fx] { Fx.Students().First(); }, [&Fx, deleteCurrent] {
            for (int i = 0; i < 1000 && !Fx.Students().Eof(); ++i)
                deleteCurrent();
        }, engineStatements, full ? 3 : 1, false},
        .raw = {{{}, [rawDelete] { rawDelete(1000, false); }, rawStatements, full ? 3 : 1, false}},
        .twin = full,
    });
    // "Очистить" as the window does it: students share a transaction until
    // 100 ms of work has gathered, each behind a mark of his own; the raw
    // side deletes them in one transaction.
    rows.push_back({
        .result = {.name = QStringLiteral("Очистить's loop: %1 students, batches of 100 ms").arg(full ? QStringLiteral("1,000") : QStringLiteral("250")), .goalRatio = rateGoal},
        .setUp = [&Fx] { Fx.Open(QString()); },
        .ours = {[&Fx] { Fx.Students().First(); }, [&Fx, deleteCurrent, batched] {
            TTable &s = Fx.Students();
            for (int done = 0; done < batched && !s.Eof();) {
                TTransaction batch(s);
                QElapsedTimer gathered;
                gathered.start();
                do {
                    batch.Mark();
                    deleteCurrent();
                    batch.Keep();
                } while (++done < batched && !s.Eof() && gathered.elapsed() < 100);
                batch.Commit();
            }
        }, engineStatements, full ? 3 : 1, false},
        .raw = {{{}, [rawDelete, batched] { rawDelete(batched, true); }, rawStatements, full ? 3 : 1, false}},
        .twin = true,
    });
    run(rows);
}

// ---------------------------------------------------------------------------

// "Очистить" of the whole register through the window, its question
// answered Yes, against one transaction that deletes the same rows: each
// side on a fresh copy of the register, made before its pass and not
// timed.
void Suite::clearingRows(Fixture &Fx)
{
    const auto engineStatements = ourStatements();
    auto raw = std::make_shared<std::unique_ptr<RawEngine>>();
    // The question, answered as the clerk answers it.
    const auto answerYes = [] {
        QTimer::singleShot(0, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                        yes->click();
        });
    };
    std::vector<Row> rows;
    rows.push_back({
        .result = {.name = QStringLiteral("Очистить of the whole register, the window"),
                   .goalRatio = 5,
                   .note = QStringLiteral("the other side: one transaction deleting the same rows")},
        .setUp = [&Fx] { Fx.Close(); },
        .ours = {[this, &Fx] {
            Fx.DropWindow();
            m_register.Reset();
            Fx.CreateWindow();
        }, [answerYes] {
            answerYes();
            frmStudreg->btbOch->Click();
        }, engineStatements, 1, false, true},
        .raw = {{[this, raw, &Fx] {
            Fx.DropWindow();
            raw->reset();
            m_register.Reset();
            *raw = m_register.Raw();
        }, [raw] { (*raw)->DeleteAllStudents(); }, {}, 1, false, true}},
        // With and without the history below 50,000 students; above, a pass
        // takes minutes on PostgreSQL, and "Очистить's loop" over 1,000
        // students gives what the history costs it.
        .twin = m_register.n() < 50000,
    });
    run(rows);
    Fx.DropWindow();
    raw->reset();
    m_register.Reset();
}
