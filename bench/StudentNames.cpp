/*
 * Builds students and marks from one pseudo-random stream held in m_state. Each call draws numbers
 * from that stream and reduces them by remainder to an index into a fixed word list or to a small
 * range. The output therefore depends on the seed, the contents and order of the lists, and the
 * sequence of earlier calls.
 */
#include "StudentNames.h"

namespace {

// Male surnames; the female form adds "а" (or "ская" for "ский").
const QStringList &surnames()
{
    // The space closing each literal but the last keeps two names from fusing where the literals
    // join. The benchmark's searches rely on this list: "Куз" finds Кузнецов and Кузьмин, and
    // "Цыфер" must match nobody.
    static const QStringList list = QStringLiteral(
        "Иванов Петров Сидоров Кузнецов Смирнов Попов Васильев Соколов Михайлов Новиков "
        "Фёдоров Морозов Волков Алексеев Лебедев Семёнов Егоров Павлов Козлов Степанов "
        "Николаев Орлов Андреев Макаров Никитин Захаров Зайцев Соловьёв Борисов Яковлев "
        "Григорьев Романов Воробьёв Сергеев Кузьмин Фролов Александров Дмитриев Королёв Гусев "
        "Киселёв Ильин Максимов Поляков Сорокин Виноградов Ковалёв Белов Медведев Антонов "
        "Тарасов Жуков Баранов Филиппов Комаров Давыдов Беляев Герасимов Богданов Осипов "
        "Чайковский Вишневский Ковальский Юдин Щербаков Шувалов Ершов Эйдельман Цветков Уваров")
        .split(QLatin1Char(' '));
    return list;
}

const QStringList &maleNames()
{
    static const QStringList list = QStringLiteral(
        "Александр Алексей Андрей Антон Артём Борис Вадим Василий Виктор Владимир "
        "Геннадий Григорий Дмитрий Евгений Егор Иван Игорь Илья Кирилл Константин "
        "Максим Михаил Никита Николай Олег Павел Пётр Роман Сергей Юрий")
        .split(QLatin1Char(' '));
    return list;
}

const QStringList &femaleNames()
{
    static const QStringList list = QStringLiteral(
        "Анна Алина Анастасия Валентина Вера Галина Дарья Екатерина Елена Ирина "
        "Ксения Людмила Мария Марина Наталья Надежда Ольга Полина Светлана Татьяна")
        .split(QLatin1Char(' '));
    return list;
}

// Fathers' names with the male and the female patronymic.
const QList<std::pair<QString, QString>> &patronymics()
{
    static const QList<std::pair<QString, QString>> list = [] {
        QList<std::pair<QString, QString>> l;
        const QStringList stems = QStringLiteral(
            "Александров Алексеев Андреев Борисов Викторов Владимиров Дмитриев Евгеньев Иванов Игорев "
            "Михайлов Николаев Олегов Павлов Петров Сергеев Юрьев Васильев Геннадьев Константинов")
            .split(QLatin1Char(' '));
        // Each stem must take both endings unchanged: "Иванов" gives "Иванович" and "Ивановна".
        for (const QString &s : stems)
            l.append({s + QStringLiteral("ич"), s + QStringLiteral("на")});
        return l;
    }();
    return list;
}

QString femaleSurname(const QString &Male)
{
    // Only the last two letters go, since "ск" belongs to both forms: "Чайковский" becomes
    // "Чайковская".
    if (Male.endsWith(QStringLiteral("ский")))
        return Male.left(Male.size() - 2) + QStringLiteral("ая");
    // Surnames such as "Эйдельман" are the same for women.
    if (Male.endsWith(QStringLiteral("ман")))
        return Male;
    return Male + QStringLiteral("а");
}

} // namespace

StudentNames::StudentNames(unsigned Seed) : m_state(Seed) {}

quint64 StudentNames::next()
{
    // The state moves by a fixed odd step, wrapping modulo 2^64; the lines below scramble only the
    // copy z, so the state itself stays a plain counter.
    quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

StudentNames::Student StudentNames::Next(int I)
{
    const bool female = next() % 2;
    const QString &surname = surnames().at(next() % surnames().size());
    const QStringList &names = female ? femaleNames() : maleNames();
    const auto &patronymic = patronymics().at(next() % patronymics().size());
    Student s;
    s.shifr = 200001 + I;
    s.fio = (female ? femaleSurname(surname) : surname) + QLatin1Char(' ')
        + names.at(next() % names.size()) + QLatin1Char(' ')
        + (female ? patronymic.second : patronymic.first);
    s.gr = 1995 + int(next() % 12);
    // Entry comes at 17 to 19 years of age; with births in 1995 to 2006, the years run from 2012
    // to 2025.
    s.gp = s.gr + 17 + int(next() % 3);
    return s;
}

int StudentNames::NextMark()
{
    const int r = int(next() % 100);
    // The bounds are cumulative: 10% twos, 30% threes, 35% fours and 25% fives; 39 gives a 3, 40 a
    // 4.
    return r < 10 ? 2 : r < 40 ? 3 : r < 75 ? 4 : 5;
}

const QStringList &StudentNames::Subjects()
{
    static const QStringList list{
        QStringLiteral("Математический анализ"), QStringLiteral("Линейная алгебра"),
        QStringLiteral("Физика"), QStringLiteral("Химия"), QStringLiteral("Информатика"),
        QStringLiteral("История"), QStringLiteral("Философия"), QStringLiteral("Иностранный язык"),
        QStringLiteral("Экономика"), QStringLiteral("Правоведение"),
        QStringLiteral("Дискретная математика"), QStringLiteral("Теория вероятностей"),
        QStringLiteral("Программирование"), QStringLiteral("Базы данных"),
        QStringLiteral("Электротехника"), QStringLiteral("Механика"),
        QStringLiteral("Начертательная геометрия"), QStringLiteral("Социология"),
        QStringLiteral("Психология"), QStringLiteral("Физическая культура")};
    return list;
}
