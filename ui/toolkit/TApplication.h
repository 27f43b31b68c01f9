#pragma once

#include "Exception.h"
#include "TForm.h"
#include "TSession.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QTranslator;
class TWaitBox;
class TWorkIndicator;

// The program's application object: the Qt application under it, the
// windows it owns, and the one place where failures meet the user.
//
//   TApplication Application;
//   Application.Initialize(argc, argv);   // Qt, Russian dialogs, the icon
//   Application.CreateForm(frmStudreg);   // built from its description
//   Application.Run();                    // until the main window closes
//
// The first form created is the main form. The application owns every form
// it creates and destroys them, last created first, when it is destroyed
// itself; the Qt application goes last, and only when Initialize made it.
class TApplication : public QObject
{
    Q_OBJECT

public:
    TApplication();
    ~TApplication() override;

    // Creates the Qt application unless one exists already, loads Qt's
    // Russian translations whatever the system's language (standard
    // buttons read "Да", "Нет"), and sets the program's icon, the resource
    // ":/icons/MAINICON.png" that the program links (its window's).
    void Initialize(int &argc, char **argv);

    // Creates a form of class T owned by the application, builds it from its
    // stored description and stores its address in Ref. A failure leaves
    // the call as an exception; the partly built form is destroyed and Ref
    // is left null.
    template <class T> void CreateForm(T *&Ref)
    {
        Ref = nullptr;
        std::unique_ptr<T> Form(new T(this));
        ReadForm(Form.get());
        Ref = Form.get();
        AddForm(Form.release(), [&Ref] { Ref = nullptr; });
    }

    TForm *MainForm() const { return m_mainForm; }

    // The fonts that stored descriptions name and a Linux desktop lacks are
    // shown in the nearest one it has; Initialize does this for the
    // program, Qt Designer's plugin for the forms it opens.
    static void SubstituteStoredFonts();

    // Shows the main form and dispatches events until it has been closed.
    void Run();

    // The standard error box: a modal box with the message text of E, for
    // as long as the user leaves it open. Without a Qt application the text
    // goes to the standard error stream instead.
    static void ShowException(const Exception &E);
    // How many error boxes the program has shown so far.
    static int ErrorBoxesShown();

    // Runs Fn as one event of the loop: an Exception escaping it is shown in
    // the standard error box, anything else thrown as an Exception with the
    // empty text. Nothing escapes; the loop goes on. True when Fn ran to its
    // end. While Fn runs (its questions and error boxes included), changes
    // made by other programs wait: tables are read again only between two
    // events.
    template <class F> static bool Dispatch(F &&Fn) noexcept
    {
        const CommandEnd End;   // after the hold: input held meanwhile is given back
        TChangeHold Hold;
        try {
            try {
                Fn();
                return true;
            } catch (const Exception &) {
                throw;
            } catch (...) {
                throw Exception(QString());
            }
        } catch (const Exception &E) {
            ShowFromDispatch(E);
        }
        return false;
    }

private:
    struct CommandEnd
    {
        ~CommandEnd();
    };
    static void ReadForm(TForm *Form);
    static void ShowFromDispatch(const Exception &E) noexcept;
    // An information box (a connection restored), modal like the error box.
    static void ShowInformation(const QString &Message) noexcept;
    void AddForm(TForm *Form, std::function<void()> Forget);
    TWorkIndicator &WorkIndicator();   // over the main form

    struct OwnedForm
    {
        QPointer<TForm> form;
        std::function<void()> forget;   // clears the caller's reference
    };
    std::vector<OwnedForm> m_forms;
    QPointer<TForm> m_mainForm;
    std::unique_ptr<QApplication> m_qtApplication;
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<TWorkIndicator> m_work;
    std::unique_ptr<TWaitBox> m_wait;
    const QWidget *m_workWindow = nullptr;
};
