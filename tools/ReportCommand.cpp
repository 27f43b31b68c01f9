#include "ReportCommand.h"

#include "Arguments.h"
#include "Console.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "UsageError.h"

#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

// One line of the list: a student, one of his marks, or the heading of the
// marks that belong to no student.
struct Line
{
    enum Kind { Student, Mark, Heading } kind;
    TRow row;
    bool withCode = false;   // a mark of no student shows its code
};

// The columns, as parts of the page's width: code, name (a mark's
// subject), the two years, the average (a mark).
constexpr double columnShare[] = {0.10, 0.42, 0.12, 0.12, 0.24};

QString mark(const QVariant &Value)
{
    return Value.isValid() ? RegisterRows::NumberText(Value.toDouble()).replace(QLatin1Char('.'), QLatin1Char(','))
                           : QString();
}

QString average(const QVariant &Value)
{
    return Value.isValid() ? QString::number(Value.toDouble(), 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','))
                           : QString();
}

class Report
{
public:
    Report(QPdfWriter &Writer, const QString &Subtitle, QVector<Line> Lines)
        : m_writer(Writer), m_subtitle(Subtitle), m_lines(std::move(Lines))
    {
    }

    void paint()
    {
        QPainter p(&m_writer);
        m_area = QRectF(QPointF(0, 0), QSizeF(m_writer.width(), m_writer.height()));
        m_body = QFont(QStringLiteral("DejaVu Sans"), 9);
        m_bold = m_body;
        m_bold.setBold(true);
        m_title = QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
        p.setFont(m_body);
        m_line = QFontMetricsF(m_body, &m_writer).height() * 1.25;

        const QVector<int> starts = pages();
        for (int page = 0; page < starts.size(); ++page) {
            if (page > 0)
                m_writer.newPage();
            double y = 0;
            if (page == 0)
                y = drawTitle(p);
            y = drawHeads(p, y);
            const int end = page + 1 < starts.size() ? starts.at(page + 1) : int(m_lines.size());
            for (int i = starts.at(page); i < end; ++i) {
                drawLine(p, m_lines.at(i), y);
                y += m_line;
            }
            p.setFont(m_body);
            p.drawText(QRectF(0, m_area.bottom() - m_line, m_area.width(), m_line), Qt::AlignCenter,
                       QStringLiteral("Страница %1 из %2").arg(page + 1).arg(starts.size()));
        }
    }

private:
    double titleHeight() const { return m_line * 3.2; }

    // The first line of every page. A student never stands alone at the
    // foot of a page without his first mark.
    QVector<int> pages() const
    {
        const int rowsFirst = int((m_area.height() - titleHeight()) / m_line) - 3;
        const int rowsOther = int(m_area.height() / m_line) - 3;
        QVector<int> starts{0};
        int room = rowsFirst;
        for (int i = 0; i < m_lines.size(); ++i) {
            const bool orphanedHead = m_lines.at(i).kind != Line::Mark && room == 1 && i + 1 < m_lines.size()
                && m_lines.at(i + 1).kind == Line::Mark;
            if (room == 0 || orphanedHead) {
                starts << i;
                room = rowsOther;
            }
            --room;
        }
        return starts;
    }

    double drawTitle(QPainter &P) const
    {
        P.setFont(m_title);
        P.drawText(QRectF(0, 0, m_area.width(), m_line * 1.8), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Список студентов"));
        P.setFont(m_body);
        P.drawText(QRectF(0, m_line * 1.8, m_area.width(), m_line), Qt::AlignLeft | Qt::AlignVCenter, m_subtitle);
        return titleHeight();
    }

    QRectF cell(int Column, double Y) const
    {
        double x = 0;
        for (int i = 0; i < Column; ++i)
            x += columnShare[i] * m_area.width();
        const double pad = m_line * 0.2;
        return QRectF(x + pad, Y, columnShare[Column] * m_area.width() - 2 * pad, m_line);
    }

    void text(QPainter &P, int Column, double Y, const QString &Text, Qt::Alignment Align) const
    {
        const QRectF r = cell(Column, Y);
        P.drawText(r, Align | Qt::AlignVCenter, QFontMetricsF(P.font(), &m_writer).elidedText(Text, Qt::ElideRight, r.width()));
    }

    double drawHeads(QPainter &P, double Y) const
    {
        P.setFont(m_bold);
        static const char *const heads[] = {"Шифр", "Ф.И.О. / Предмет", "Год рожд.", "Год пост.", "Сред.балл / Оценка"};
        for (int c = 0; c < 5; ++c)
            text(P, c, Y, QString::fromUtf8(heads[c]), c == 1 ? Qt::AlignLeft : Qt::AlignRight);
        P.drawLine(QPointF(0, Y + m_line * 1.05), QPointF(m_area.width(), Y + m_line * 1.05));
        P.setFont(m_body);
        return Y + m_line * 1.3;
    }

    void drawLine(QPainter &P, const Line &L, double Y) const
    {
        const Qt::Alignment right = Qt::AlignRight;
        switch (L.kind) {
        case Line::Student:
            P.setFont(m_bold);
            text(P, 0, Y, L.row.at(0).toString(), right);
            text(P, 1, Y, L.row.at(1).toString(), Qt::AlignLeft);
            P.setFont(m_body);
            text(P, 2, Y, L.row.at(2).toString(), right);
            text(P, 3, Y, L.row.at(3).toString(), right);
            text(P, 4, Y, average(L.row.at(4)), right);
            break;
        case Line::Mark:
            if (L.withCode)
                text(P, 0, Y, L.row.at(0).toString(), right);
            text(P, 1, Y, QStringLiteral("    ") + L.row.at(1).toString(), Qt::AlignLeft);
            text(P, 4, Y, mark(L.row.at(2)), right);
            break;
        case Line::Heading:
            P.setFont(m_bold);
            text(P, 1, Y, QStringLiteral("Оценки без студента"), Qt::AlignLeft);
            P.setFont(m_body);
            break;
        }
    }

    QPdfWriter &m_writer;
    QString m_subtitle;
    QVector<Line> m_lines;
    QRectF m_area;
    QFont m_body, m_bold, m_title;
    double m_line = 0;
};

} // namespace

QString ReportCommand::name() const
{
    return QStringLiteral("report");
}

QString ReportCommand::summary() const
{
    return QStringLiteral("напечатать список студентов с оценками в файл PDF");
}

QString ReportCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin report --pdf ФАЙЛ [ИМЯ]\n"
        "\n"
        "Записывает в ФАЙЛ (PDF, страницы A4) список студентов реестра псевдонима ИМЯ\n"
        "(по умолчанию «Vedomost») в порядке фамилий (индекс iFio): шифр, Ф.И.О., годы\n"
        "рождения и поступления, средний балл, а под каждым студентом его оценки.\n"
        "Оценки, шифр которых не совпадает ни с одним студентом, идут в конце.\n"
        "На первой странице — заголовок и дата; на каждой — заголовки столбцов и\n"
        "номер страницы. Существующий ФАЙЛ заменяется только готовым отчётом.");
}

AdminCommand::ExitCode ReportCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("pdf")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    if (args.value(QStringLiteral("pdf")).isEmpty())
        throw UsageError(QStringLiteral("не указан файл отчёта (--pdf ФАЙЛ)"));
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 0));
    const TableDef &sp = RegisterSchema::Spisok();
    const TableDef &oc = RegisterSchema::Ocenki();

    // Both tables as they were at one moment, whatever the program writes
    // meanwhile.
    TWork snapshot(*reg.db, Engine::Work::Reading);
    // The marks by their student's code, each student's in the order of
    // "iShifr".
    QHash<int, QVector<TRow>> marks;
    int markCount = 0;
    reg.db->ForEachRow(oc, oc.findIndex(QStringLiteral("iShifr")), [&](const TRow &Row) {
        marks[Row.at(0).toInt()] << Row;
        ++markCount;
    });
    QVector<Line> lines;
    int students = 0;
    reg.db->ForEachRow(sp, sp.findIndex(QStringLiteral("iFio")), [&](const TRow &Row) {
        ++students;
        lines << Line{Line::Student, Row};
        for (const TRow &m : marks.take(Row.at(0).toInt()))
            lines << Line{Line::Mark, m};
    });
    if (!marks.isEmpty()) {
        lines << Line{Line::Heading, {}};
        QList<int> codes = marks.keys();
        std::sort(codes.begin(), codes.end());
        for (int code : codes)
            for (const TRow &m : marks.value(code))
                lines << Line{Line::Mark, m, true};
    }

    const QString path = args.value(QStringLiteral("pdf"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Файл %1 не создаётся: %2").arg(path, file.errorString()));
    {
        QPdfWriter writer(&file);
        writer.setTitle(QStringLiteral("Список студентов"));
        writer.setCreator(QStringLiteral("studreg-admin"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                         QPageLayout::Millimeter));
        const QString subtitle = QStringLiteral("Реестр «%1»: студентов %2, оценок %3. Дата: %4")
                                     .arg(reg.def.name)
                                     .arg(students)
                                     .arg(markCount)
                                     .arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        Report(writer, subtitle, lines).paint();
    }
    if (!file.commit())
        throw Exception(QStringLiteral("Файл %1 не записан: %2").arg(path, file.errorString()));
    Console::Print(QStringLiteral("Отчёт записан в %1: студентов %2, оценок %3").arg(path).arg(students).arg(markCount));
    return Success;
}
