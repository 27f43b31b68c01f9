#include "ReportCommand.h"

#include "Arguments.h"
#include "Console.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "StagedFiles.h"
#include "UsageError.h"

#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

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
        m_area = QRectF(QPointF(0, 0), QSizeF(m_writer.width(), m_writer.height()));
        m_body = QFont(QStringLiteral("DejaVu Sans"), 9);
        m_bold = m_body;
        m_bold.setBold(true);
        m_title = QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
        const QFontMetricsF body(m_body, &m_writer);
        m_line = body.height() * 1.25;
        m_pad = m_line - body.height();
        m_indent = body.horizontalAdvance(QStringLiteral("    "));
        for (const Line &l : std::as_const(m_lines)) {
            m_height << drawRow(nullptr, l, false, 0);
            m_continuedHeight << (l.kind == Line::Mark ? 0 : drawRow(nullptr, l, true, 0));
        }

        const QVector<QVector<Placed>> plan = pages();
        QPainter p(&m_writer);
        for (int page = 0; page < plan.size(); ++page) {
            if (page > 0)
                m_writer.newPage();
            double y = page == 0 ? drawTitle(&p) : 0;
            y = drawHeads(&p, y);
            for (const Placed &r : plan.at(page))
                y += drawRow(&p, m_lines.at(r.line), r.continued, y);
            block(&p, QRectF(0, m_area.bottom() - m_line + m_pad / 2, m_area.width(), 0),
                  QStringLiteral("Страница %1 из %2").arg(page + 1).arg(plan.size()), m_body, Qt::AlignHCenter);
        }
    }

private:
    // A row as it goes on a page: a line of the list, or, at the top of a
    // page, the repeated line of the student (or of the heading) whose
    // marks go on from the page before.
    struct Placed
    {
        int line;
        bool continued;
    };

    // The rows of every page. A page takes rows while they fit above its
    // footer. A student goes to the next page together with his first mark
    // rather than stand alone at the foot; when his marks run over, the
    // next page starts with his line again. A row that does not fit even
    // an empty page is drawn anyway, overrunning the foot of its page.
    QVector<QVector<Placed>> pages() const
    {
        const double bottom = m_area.height() - m_line * 1.5;
        const double heads = drawHeads(nullptr, 0);
        QVector<QVector<Placed>> pages(1);
        double y = drawTitle(nullptr) + heads;
        const auto place = [&](int Line, bool Continued) {
            pages.last() << Placed{Line, Continued};
            y += Continued ? m_continuedHeight.at(Line) : m_height.at(Line);
        };
        const auto turn = [&] {
            pages.append(QVector<Placed>());
            y = heads;
        };
        int owner = -1;
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines.at(i).kind != Line::Mark) {
                owner = i;
                double need = m_height.at(i);
                if (i + 1 < m_lines.size() && m_lines.at(i + 1).kind == Line::Mark)
                    need += m_height.at(i + 1);
                if (y + need > bottom && !pages.last().isEmpty())
                    turn();
                place(i, false);
                continue;
            }
            // A mark right under its student's line stays with it.
            const bool afterMark = !pages.last().isEmpty() && m_lines.at(pages.last().last().line).kind == Line::Mark;
            if (y + m_height.at(i) > bottom && afterMark) {
                turn();
                if (owner >= 0)
                    place(owner, true);
            }
            place(i, false);
        }
        return pages;
    }

    // Lays Text out in the width of Area from its top, wrapping between
    // words and, where one word is wider than the whole width, inside it;
    // draws it unless P is null. Returns the height it takes.
    double block(QPainter *P, const QRectF &Area, const QString &Text, const QFont &Font, Qt::Alignment Align) const
    {
        QTextLayout layout(Text, Font, &m_writer);
        QTextOption option(Align);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        double height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(Area.width());
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        if (P)
            layout.draw(P, Area.topLeft());
        return height;
    }

    double drawTitle(QPainter *P) const
    {
        const double title = block(P, QRectF(0, 0, m_area.width(), 0), QStringLiteral("Список студентов"), m_title, Qt::AlignLeft);
        const double y = title + m_line * 0.4;
        return y + block(P, QRectF(0, y, m_area.width(), 0), m_subtitle, m_body, Qt::AlignLeft) + m_line * 0.8;
    }

    // Where the text of Column goes in the row whose top is at Y: its left
    // edge and its width; its height is that of the text laid out in it.
    QRectF cell(int Column, double Y) const
    {
        double x = 0;
        for (int i = 0; i < Column; ++i)
            x += columnShare[i] * m_area.width();
        const double pad = m_line * 0.2;
        return QRectF(x + pad, Y, columnShare[Column] * m_area.width() - 2 * pad, 0);
    }

    // The row's cells, all from the top of the row, so that the first lines
    // of them stand on one line; the tallest one makes the row's height.
    // Nothing is drawn without P; the height is returned either way.
    struct Cells
    {
        const Report &report;
        QPainter *painter;
        double top;
        double height = 0;

        void put(int Column, const QString &Text, const QFont &Font, Qt::Alignment Align, double Indent = 0)
        {
            if (Text.isEmpty())
                return;
            const QRectF r = report.cell(Column, top).adjusted(Indent, 0, 0, 0);
            height = std::max(height, report.block(painter, r, Text, Font, Align));
        }
    };

    double drawHeads(QPainter *P, double Y) const
    {
        static const char *const heads[] = {"Шифр", "Ф.И.О. / Предмет", "Год рожд.", "Год пост.", "Сред.балл / Оценка"};
        Cells row{*this, P, Y + m_pad / 2};
        for (int c = 0; c < 5; ++c)
            row.put(c, QString::fromUtf8(heads[c]), m_bold, c == 1 ? Qt::AlignLeft : Qt::AlignRight);
        const double rule = row.top + row.height + m_line * 0.15;
        if (P)
            P->drawLine(QPointF(0, rule), QPointF(m_area.width(), rule));
        return rule + m_line * 0.25;
    }

    // Draws the row of L whose top is at Y (only measures it when P is
    // null) and returns its height. Continued is the repeated line at the
    // top of a page: the code and the name only.
    double drawRow(QPainter *P, const Line &L, bool Continued, double Y) const
    {
        const QString more = Continued ? QStringLiteral(" (продолжение)") : QString();
        Cells row{*this, P, Y + m_pad / 2};
        switch (L.kind) {
        case Line::Student:
            row.put(0, L.row.at(0).toString(), m_bold, Qt::AlignRight);
            row.put(1, L.row.at(1).toString() + more, m_bold, Qt::AlignLeft);
            if (!Continued) {
                row.put(2, L.row.at(2).toString(), m_body, Qt::AlignRight);
                row.put(3, L.row.at(3).toString(), m_body, Qt::AlignRight);
                row.put(4, average(L.row.at(4)), m_body, Qt::AlignRight);
            }
            break;
        case Line::Mark:
            if (L.withCode)
                row.put(0, L.row.at(0).toString(), m_body, Qt::AlignRight);
            row.put(1, L.row.at(1).toString(), m_body, Qt::AlignLeft, m_indent);
            row.put(4, mark(L.row.at(2)), m_body, Qt::AlignRight);
            break;
        case Line::Heading:
            row.put(1, QStringLiteral("Оценки без студента") + more, m_bold, Qt::AlignLeft);
            break;
        }
        return row.height + m_pad;
    }

    QPdfWriter &m_writer;
    QString m_subtitle;
    QVector<Line> m_lines;
    // Each line's row height, and that of its repeat at the top of a page.
    QVector<double> m_height, m_continuedHeight;
    QRectF m_area;
    QFont m_body, m_bold, m_title;
    double m_line = 0;     // the height of a row of one line of text
    double m_pad = 0;      // of which the space above and below the text
    double m_indent = 0;   // of a mark's subject under the student's name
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
        "номер страницы. Длинные Ф.И.О. и предметы переносятся в своём столбце.\n"
        "Если оценки студента не уместились на странице, следующая начинается с его\n"
        "строки с пометкой «(продолжение)». Существующий ФАЙЛ заменяется только\n"
        "готовым отчётом.");
}

AdminCommand::ExitCode ReportCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("pdf")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    if (args.value(QStringLiteral("pdf")).isEmpty())
        throw UsageError(QStringLiteral("не указан файл отчёта (--pdf ФАЙЛ)"));
    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 0), Engine::ConnectMode::Reading);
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
    // The old report stays whole until the new one is complete.
    StagedFiles staged;
    StagedDevice file(staged.Add(path, StagedFiles::Replace), path);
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
    file.Finish();
    staged.Commit();
    Console::Print(QStringLiteral("Отчёт записан в %1: студентов %2, оценок %3").arg(path).arg(students).arg(markCount));
    return Success;
}
