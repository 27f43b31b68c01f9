#include "TApplication.h"

#include "Dialogs.h"
#include "Engines.h"
#include "TForm.h"
#include "TSession.h"
#include "TInputHold.h"
#include "TWaitBox.h"
#include "TWorkIndicator.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>

// A form that is a window is a frame to screen readers, named by its
// caption (Qt's own gives a plain widget the role of a client area).
static QAccessibleInterface *FormAccessible(const QString &, QObject *Object)
{
    auto *Form = qobject_cast<TForm *>(Object);
    return Form && Form->isWindow() ? new QAccessibleWidget(Form, QAccessible::Window) : nullptr;
}

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    for (auto It = m_forms.rbegin(); It != m_forms.rend(); ++It) {
        delete It->form.data();
        It->forget();
    }
    m_forms.clear();
    m_work.reset();
    m_wait.reset();
    // The tables are gone with the forms; their connections go before Qt.
    TSession::Default().CloseAll();
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
    m_translator.reset();
    m_qtApplication.reset();
}

void TApplication::Initialize(int &argc, char **argv)
{
    if (!QCoreApplication::instance())
        m_qtApplication = std::make_unique<QApplication>(argc, argv);
    RegisterEngines();
    static bool FormsAccessible = false;
    if (!FormsAccessible) {
        QAccessible::installFactory(FormAccessible);
        FormsAccessible = true;
    }

    if (!m_translator) {
        auto Translator = std::make_unique<QTranslator>();
        if (Translator->load(QStringLiteral("qtbase_ru"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(Translator.get());
            m_translator = std::move(Translator);
        }
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON.png")));
    SubstituteStoredFonts();
    // A handler that keeps the database busy longer than a moment shows the
    // busy cursor until it ends, and a record-by-record loop its progress.
    const QPointer<TApplication> Self(this);
    TSession::SetBusyIndicator([Self](bool Busy) {
        if (Self)
            Self->WorkIndicator().Busy(Busy);
    });
    TSession::SetProgressIndicator([Self](int Done, int Total, bool Removing) {
        if (Self)
            Self->WorkIndicator().Progress(Done, Total, Removing);
    });
    // A fault the database layer finds between commands is shown as a
    // command's failure would be.
    TSession::SetNoticeHandler([](const QString &Message, bool Information) {
        TChangeHold Hold;
        if (Information)
            ShowInformation(Message);
        else
            ShowFromDispatch(EDatabaseError(Message));
    });
    // While an engine waits, the window lives and can stop the wait.
    if (!m_wait)
        m_wait = std::make_unique<TWaitBox>(m_mainForm.data());
}

TWorkIndicator &TApplication::WorkIndicator()
{
    if (!m_work || m_workWindow != m_mainForm.data()) {
        m_work = std::make_unique<TWorkIndicator>(m_mainForm.data());
        m_workWindow = m_mainForm.data();
    }
    return *m_work;
}

void TApplication::SubstituteStoredFonts()
{
    // The window's stored font, "MS Sans Serif", is not on a Linux desktop:
    // Liberation Sans keeps its proportions closest, so that every text fits
    // the place the description gives it.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans")});
}

void TApplication::ReadForm(TForm *Form)
{
    Form->ReadDescription();
}

void TApplication::AddForm(TForm *Form, std::function<void()> Forget)
{
    m_forms.push_back({Form, std::move(Forget)});
    if (!m_mainForm) {
        m_mainForm = Form;
        if (m_wait)
            m_wait->SetWindow(Form);
    }
}

void TApplication::Run()
{
    if (!m_mainForm)
        return;
    QEventLoop Loop;
    connect(m_mainForm, &TForm::Closed, &Loop, &QEventLoop::quit);
    connect(m_mainForm, &QObject::destroyed, &Loop, &QEventLoop::quit);
    m_mainForm->show();
    if (m_mainForm && m_mainForm->isVisible())
        Loop.exec();
}

namespace {
int errorBoxes = 0;
}

TApplication::CommandEnd::~CommandEnd()
{
    TInputHold::Instance().CommandEnded();
}

int TApplication::ErrorBoxesShown()
{
    return errorBoxes;
}

void TApplication::ShowException(const Exception &E)
{
    ++errorBoxes;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s\n", E.Message().toLocal8Bit().constData());
        return;
    }
    QMessageBox Box(QMessageBox::Critical, QCoreApplication::applicationName(), E.Message(),
                    QMessageBox::Ok, QApplication::activeWindow());
    Box.setTextFormat(Qt::PlainText);
    ExecModal(Box);
}

void TApplication::ShowInformation(const QString &Message) noexcept
{
    try {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
            std::fprintf(stderr, "%s\n", Message.toLocal8Bit().constData());
            return;
        }
        QMessageBox Box(QMessageBox::Information, QCoreApplication::applicationName(), Message, QMessageBox::Ok,
                        QApplication::activeWindow());
        Box.setTextFormat(Qt::PlainText);
        ExecModal(Box);
    } catch (...) {
    }
}

void TApplication::ShowFromDispatch(const Exception &E) noexcept
{
    try {
        ShowException(E);
    } catch (...) {
        // The error box itself failed; there is nobody left to tell.
    }
}
