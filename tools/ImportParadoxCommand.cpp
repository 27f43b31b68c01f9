/*
 * Moves the two Paradox tables into a register in two stages. ParadoxSource::Read takes in the
 * source and gathers the refused records in a list, and Describe prints what was found before
 * anything is decided. A dry run ends there with a verdict. Otherwise a single refused record
 * cancels the import, and only a source without refusals gets as far as opening the register,
 * where Store writes the students and marks.
 */
#include "ImportParadoxCommand.h"

#include "Arguments.h"
#include "Console.h"
#include "ParadoxSource.h"
#include "ParadoxTable.h"
#include "RegisterRows.h"

QString ImportParadoxCommand::name() const
{
    return QStringLiteral("import-paradox");
}

QString ImportParadoxCommand::summary() const
{
    return QStringLiteral("перенести таблицы Paradox spisok.db и ocenki.db в реестр");
}

QString ImportParadoxCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin import-paradox ПАПКА [ИМЯ] [--dry-run] [--replace]\n"
        "                                       [--codepage НОМЕР]\n"
        "\n"
        "Переносит таблицы Paradox spisok.db (студенты) и ocenki.db (оценки) из ПАПКИ\n"
        "в реестр псевдонима ИМЯ (по умолчанию «Vedomost»), созданный командой create.\n"
        "Имена файлов сравниваются без учёта регистра (SPISOK.DB подходит). Файлы\n"
        "только читаются: папка может быть доступна лишь для чтения.\n"
        "\n"
        "Поля ищутся по имени, в любом порядке: Shifr, Fio, Gr, Gp, SrBall в spisok.db;\n"
        "Shifr, Predmet, Ocenka в ocenki.db. Остальные поля не переносятся и\n"
        "перечисляются. Пустое значение переносится как пустое, а не как ноль.\n"
        "\n"
        "Перенос идёт одной транзакцией: если хоть одна запись не подходит (пустой\n"
        "или повторяющийся шифр студента, значение, которое не помещается в поле\n"
        "реестра, текст, который не читается в кодовой странице), не переносится\n"
        "ничего, и сообщение называет файл, номер записи и поле. Оценки, шифр которых\n"
        "не совпадает ни с одним студентом, переносятся и перечисляются.\n"
        "\n"
        "Параметры:\n"
        "  --dry-run          прочитать всё и рассказать, что было бы перенесено, с\n"
        "                     первыми именами и предметами, как они прочитаны;\n"
        "                     ничего не записывается (код 1, если перенос не удался бы)\n"
        "  --replace          очистить реестр в той же транзакции; без него реестр\n"
        "                     должен быть пуст\n"
        "  --codepage НОМЕР   кодовая страница текста (1251, 866, ...), если заголовок\n"
        "                     таблицы указывает неверную (часто 1252 при тексте в 1251)");
}

AdminCommand::ExitCode ImportParadoxCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("codepage")}, {QStringLiteral("dry-run"), QStringLiteral("replace")});
    args.expectPositional(1, 2, QStringLiteral("имя папки с таблицами Paradox"));
    // 0 is the value when no --codepage is given; the code page named in the table headers then
    // applies, as the help text has it.
    const int codePage = ParadoxSource::CodePageOption(args, 0);
    const ParadoxSource source = ParadoxSource::Read(args.positional().at(0), codePage);
    source.Describe();

    // Returns before the register is opened, so the verdict rests on the source files alone and
    // the alias is not looked up.
    if (args.has(QStringLiteral("dry-run"))) {
        source.DescribeText();
        Console::Print(source.refused.isEmpty()
                           ? QStringLiteral("Проверка прошла: перенос возможен. Ничего не записано (--dry-run).")
                           : QStringLiteral("Перенос невозможен: записей с ошибками %1. Ничего не записано (--dry-run).")
                                 .arg(source.refused.size()));
        // The exit code repeats the verdict, so a script can test it without reading the text.
        return source.refused.isEmpty() ? Success : Failure;
    }
    // One refused record is enough: with 3 among 500, the other 497 are not stored either. The
    // message gives the count and quotes the first.
    if (!source.refused.isEmpty())
        throw Exception(QStringLiteral("Перенос отменён, реестр не изменён: записей с ошибками %1; первая — %2")
                            .arg(source.refused.size())
                            .arg(source.refused.first()));

    const OpenRegister reg = RegisterRows::Open(RegisterRows::AliasName(args.positional(), 1));
    // No transaction is opened here, so keeping the clearing and the storing together is up to
    // Store.
    source.Store(*reg.db, args.has(QStringLiteral("replace")));
    // The counts are the sizes of the source's own lists, printed once Store has returned without
    // an exception.
    Console::Print(QStringLiteral("Перенесено в реестр «%1»: студентов %2, оценок %3")
                       .arg(reg.def.name)
                       .arg(source.students.size())
                       .arg(source.marks.size()));
    return Success;
}
