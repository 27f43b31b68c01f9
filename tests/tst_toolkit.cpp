// The toolkit's glue under every window: building a form from its stored
// description, binding handlers by name, showing what a handler throws, and
// the key filter hook of the edit box. A small probe form shows each case.

#include "Exception.h"
#include "TApplication.h"
#include "TButton.h"
#include "TEdit.h"
#include "TForm.h"
#include "ui/MessageBoxAnswerer.h"

#include <QInputMethodEvent>
#include <QTest>

// Drives a real form through TApplication and checks what reaches its handlers. init makes a fresh
// application for each data row, and OpenProbe creates, shows and focuses the probe through it. A
// test then sends mouse, key or input method events, the slots log them in the probe's public
// lists and counters, and the test compares those logs with the text and boxes shown. The two
// subclasses add no behaviour: only their class names differ, to select a faulty description.
class TProbeForm : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TEdit *edFilter MEMBER edFilter)
    Q_PROPERTY(TButton *btFail MEMBER btFail)
    Q_PROPERTY(TButton *btOdd MEMBER btOdd)

public:
    // Nothing in this class assigns the three controls; they are reached by name through the
    // MEMBER properties above and stay null until CreateForm has built the form.
    TEdit *edFilter = nullptr;
    TButton *btFail = nullptr;
    TButton *btOdd = nullptr;

    explicit TProbeForm(QObject *AOwner) : TForm(AOwner) { ++alive; }
    ~TProbeForm() override { --alive; }

    // Shared with the subclasses and still readable when the forms are gone. If TForm's
    // constructor throws, neither the increment nor the destructor runs, so the count stays
    // balanced.
    static inline int alive = 0;
    QList<int> keys;            // every Key the filter saw
    QList<QObject *> senders;   // every Sender a handler got
    int changes = 0;
    int activations = 0;

public Q_SLOTS:
    void FormActivate(QObject *Sender)
    {
        senders << Sender;
        ++activations;
    }
    // Swallows digits, turns "a" into "b", lets the rest pass.
    void edFilterKeyPress(QObject *Sender, AnsiChar &Key)
    {
        senders << Sender;
        // Logged before the filter changes Key, so a swallowed or replaced character is recorded
        // as typed.
        keys << Key;
        if (Key >= '0' && Key <= '9')
            Key = 0;
        else if (Key == 'a')
            Key = 'b';
    }
    void edFilterChange(QObject *) { ++changes; }
    void btFailClick(QObject *Sender)
    {
        senders << Sender;
        throw EConvertError(QStringLiteral("Сбой обработчика"));
    }
    void btOddClick(QObject *Sender)
    {
        senders << Sender;
        // An int lies outside the Exception hierarchy and carries no text, hence the empty text
        // expected in the box.
        throw 42;
    }
};

// Their descriptions bind an OnClick to a handler the class lacks, and leave
// out the control of the member btOdd.
class TMissingHandlerForm : public TProbeForm
{
    Q_OBJECT
public:
    using TProbeForm::TProbeForm;
};

class TMissingMemberForm : public TProbeForm
{
    Q_OBJECT
public:
    using TProbeForm::TProbeForm;
};

namespace {

// Types Text into W key by key; "\b" is Backspace and "\r" Return.
void Type(QWidget *W, const QString &Text)
{
    // Other characters travel as event text under Key_unknown, so letters with no key code of
    // their own, such as "ж" or "字", can be typed too.
    for (QChar Ch : Text) {
        if (Ch == QLatin1Char('\b'))
            QTest::keyClick(W, Qt::Key_Backspace);
        else if (Ch == QLatin1Char('\r'))
            QTest::keyClick(W, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, W, Qt::Key_unknown, QString(Ch), {});
    }
}

} // namespace

class tst_Toolkit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void descriptionNamesWhatTheFormLacks_data();
    void descriptionNamesWhatTheFormLacks();
    void handlerFailureIsShownAndTheLoopGoesOn_data();
    void handlerFailureIsShownAndTheLoopGoesOn();
    void activationReachesItsHandler();
    void keyFilterSeesTypedCharacters_data();
    void keyFilterSeesTypedCharacters();
    void keysWithoutTextAreNotFiltered();
    void inputMethodTextIsFiltered();
    void textFromCodeIsNotFiltered();

private:
    // Returns null if the window does not become active. Callers check this themselves, because a
    // failing QVERIFY returns without a value and so cannot stand in a function returning a
    // pointer.
    TProbeForm *OpenProbe();

    std::unique_ptr<TApplication> m_application;
    TProbeForm *m_probe = nullptr;
};

void tst_Toolkit::init()
{
    // Static, so that the argument array outlives init; the closing null is not counted in Argc.
    static char Name[] = "studreg";
    static char *Argv[] = {Name, nullptr};
    static int Argc = 1;
    m_application = std::make_unique<TApplication>();
    m_application->Initialize(Argc, Argv);
}

void tst_Toolkit::cleanup()
{
    // The application goes before the count is taken: forms it created must go with it, and one
    // left over fails the row.
    m_application.reset();
    QCOMPARE(TProbeForm::alive, 0);
}

TProbeForm *tst_Toolkit::OpenProbe()
{
    m_application->CreateForm(m_probe);
    m_probe->show();
    if (!QTest::qWaitForWindowActive(m_probe))
        return nullptr;
    // Delivers what activation has queued, so that FormActivate is logged now and not after a test
    // has cleared senders.
    QCoreApplication::sendPostedEvents();
    m_probe->edFilter->setFocus();
    return m_probe;
}

void tst_Toolkit::descriptionNamesWhatTheFormLacks_data()
{
    QTest::addColumn<bool>("missingHandler");
    QTest::addColumn<QString>("named");
    QTest::newRow("handler missing") << true << QStringLiteral("NoSuchHandler");
    QTest::newRow("member without its control") << false << QStringLiteral("btOdd");
}

// CreateForm fails with a message naming the culprit, the partly built form
// is gone, and the reference stays null.
void tst_Toolkit::descriptionNamesWhatTheFormLacks()
{
    QFETCH(bool, missingHandler);
    QFETCH(QString, named);
    QString Message;
    // Starts true, so the check below passes only if a guard has really seen a null Form.
    bool Stored = true;
    try {
        if (missingHandler) {
            TMissingHandlerForm *Form = nullptr;
            // Form is out of scope in the catch block. The guard, declared after it, reads it
            // while the exception unwinds.
            auto Clear = qScopeGuard([&] { Stored = Form != nullptr; });
            m_application->CreateForm(Form);
        } else {
            TMissingMemberForm *Form = nullptr;
            auto Clear = qScopeGuard([&] { Stored = Form != nullptr; });
            m_application->CreateForm(Form);
        }
    } catch (const Exception &E) {
        Message = E.Message();
    }
    QVERIFY2(Message.contains(named), qPrintable(Message));
    QVERIFY(!Stored);
    // Checked while the application still lives, so CreateForm itself must have removed the partly
    // built form.
    QCOMPARE(TProbeForm::alive, 0);
    QCOMPARE(m_application->MainForm(), nullptr);
}

void tst_Toolkit::handlerFailureIsShownAndTheLoopGoesOn_data()
{
    QTest::addColumn<bool>("anException");
    QTest::addColumn<QString>("shown");
    QTest::newRow("an Exception") << true << QStringLiteral("Сбой обработчика");
    QTest::newRow("anything else, with no text") << false << QString();
}

void tst_Toolkit::handlerFailureIsShownAndTheLoopGoesOn()
{
    QFETCH(bool, anException);
    QFETCH(QString, shown);
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    TButton *Button = anException ? Form->btFail : Form->btOdd;
    // Drops the entry FormActivate made while the probe opened, leaving only the clicks.
    Form->senders.clear();

    MessageBoxAnswerer Answerer;
    QTest::mouseClick(Button, Qt::LeftButton);
    // The second click shows that events are still handled after the first throw.
    QTest::mouseClick(Button, Qt::LeftButton);

    QCOMPARE(Answerer.texts, (QStringList{shown, shown}));
    QCOMPARE(Answerer.icons.value(0), QMessageBox::Critical);
    QCOMPARE(Form->senders, (QList<QObject *>{Button, Button}));
    QVERIFY(Form->isVisible());
}

void tst_Toolkit::activationReachesItsHandler()
{
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    QCOMPARE(Form->activations, 1);
    QCOMPARE(Form->senders, QList<QObject *>{Form});
}

void tst_Toolkit::keyFilterSeesTypedCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("text");
    QTest::newRow("Latin letters pass") << QStringLiteral("xyz") << QList<int>{0x78, 0x79, 0x7A} << QStringLiteral("xyz");
    // "a" becomes "b", "1" and "2" are swallowed and "b" passes, which leaves "bb", while all four
    // codes are logged.
    QTest::newRow("swallowed and replaced") << QStringLiteral("a1b2") << QList<int>{0x61, 0x31, 0x62, 0x32} << QStringLiteral("bb");
    QTest::newRow("Russian letters as Windows-1251") << QStringLiteral("Ёжё") << QList<int>{0xA8, 0xE6, 0xB8} << QStringLiteral("Ёжё");
    // "字" has no Windows-1251 code, so it is dropped without the filter being called.
    QTest::newRow("outside the code page") << QStringLiteral("字x") << QList<int>{0x78} << QStringLiteral("x");
    // The filter lets 0x08 pass, and the edit then deletes "y".
    QTest::newRow("backspace is a character") << QStringLiteral("xy\b") << QList<int>{0x78, 0x79, 0x08} << QStringLiteral("x");
    QTest::newRow("return is a character") << QStringLiteral("x\r") << QList<int>{0x78, 0x0D} << QStringLiteral("x");
}

void tst_Toolkit::keyFilterSeesTypedCharacters()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, codes);
    QFETCH(QString, text);
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    Form->senders.clear();

    Type(Form->edFilter, typed);

    QCOMPARE(Form->keys, codes);
    QCOMPARE(Form->edFilter->text(), text);
    QCOMPARE(Form->senders.value(0), Form->edFilter);
}

void tst_Toolkit::keysWithoutTextAreNotFiltered()
{
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    Type(Form->edFilter, QStringLiteral("xy"));
    // Home and Delete turn "xy" into "y", and Ctrl+A selects it. Unlike Backspace, Delete does not
    // reach the filter, so the log keeps its two codes.
    QTest::keyClick(Form->edFilter, Qt::Key_Home);
    QTest::keyClick(Form->edFilter, Qt::Key_Delete);
    QTest::keyClick(Form->edFilter, Qt::Key_End);
    QTest::keyClick(Form->edFilter, Qt::Key_Left);
    QTest::keyClick(Form->edFilter, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Form->edFilter, Qt::Key_Escape);

    QCOMPARE(Form->keys, (QList<int>{0x78, 0x79}));
    QCOMPARE(Form->edFilter->text(), QStringLiteral("y"));
    QCOMPARE(Form->edFilter->selectedText(), QStringLiteral("y"));
}

void tst_Toolkit::inputMethodTextIsFiltered()
{
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    QInputMethodEvent Commit;
    // One event brings four characters, and each is treated as if typed: "a" becomes "b", "1" is
    // swallowed, "ж" passes as 0xE6, and "字" is dropped unseen.
    Commit.setCommitString(QStringLiteral("a1ж字"));
    QCoreApplication::sendEvent(Form->edFilter, &Commit);

    QCOMPARE(Form->keys, (QList<int>{0x61, 0x31, 0xE6}));
    QCOMPARE(Form->edFilter->text(), QStringLiteral("bж"));
}

void tst_Toolkit::textFromCodeIsNotFiltered()
{
    TProbeForm *Form = OpenProbe();
    QVERIFY(Form);
    Form->edFilter->setText(QStringLiteral("a123"));

    QCOMPARE(Form->edFilter->text(), QStringLiteral("a123"));
    QCOMPARE(Form->keys, QList<int>());
    // The change handler still runs for text set by code, once for the whole string; opening the
    // form has raised none.
    QCOMPARE(Form->changes, 1);
}

QTEST_MAIN(tst_Toolkit)
#include "tst_toolkit.moc"
