/*
 * Runs incoming text one character at a time through the KeyPress handlers and hands what is left
 * to QLineEdit, which does the editing itself. Typed keys are rebuilt as single key events by
 * Type; commits, pastes and drops pass through FilterText and reach the box as one string. Both
 * ways meet in Filter, which converts to the code page and asks the handlers. A handler's verdict
 * is read back from the variable it was given, so handlers must be connected directly, not queued.
 */
#include "TEdit.h"

#include <memory>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace {

constexpr AnsiChar Backspace = 0x08;
constexpr AnsiChar Return = 0x0D;

bool IsTypedCharacter(char32_t Ch)
{
    return Ch == Backspace || Ch == Return || QChar::isPrint(Ch);
}

} // namespace

TEdit::TEdit(QWidget *Parent)
    : QLineEdit(Parent)
{
    connect(this, &QLineEdit::textChanged, this, &TEdit::Change);
}

AnsiChar TEdit::Filter(char32_t Ch)
{
    // A result of zero or less means no usable code: the character is dropped before a handler
    // sees it.
    const int Code = Win1251::FromUnicode(Ch);
    if (Code <= 0)
        return 0;
    AnsiChar Key = AnsiChar(Code);
    Q_EMIT KeyPress(Key);
    return Key;
}

QString TEdit::FilterText(const QString &Text)
{
    QString Accepted;
    for (uint Ch : Text.toUcs4()) {
        // Tested before the handlers, so that they are not asked about line breaks: "a\nb" gives
        // "ab".
        if (!QChar::isPrint(Ch))
            continue;
        const AnsiChar Key = Filter(Ch);
        const char32_t Out = Win1251::ToUnicode(Key);
        // Tested again, because a handler may have put a control code such as 0x08 in place of the
        // character.
        if (Key != 0 && QChar::isPrint(Out))
            Accepted += QString::fromUcs4(&Out, 1);
    }
    return Accepted;
}

void TEdit::PasteFiltered(QClipboard::Mode Mode)
{
    // QLineEdit::insert changes a read-only box too, so the check has to be made here.
    if (isReadOnly())
        return;
    const QString Text = QGuiApplication::clipboard()->text(Mode);
    if (!Text.isEmpty())
        insert(FilterText(Text));
}

void TEdit::keyPressEvent(QKeyEvent *Event)
{
    if (Event == QKeySequence::Paste) {
        PasteFiltered(QClipboard::Clipboard);
        Event->accept();
        return;
    }
    const QString Text = Event->text();
    const bool Shortcut = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QList<uint> Chars = Text.toUcs4();
    // The empty test is needed because all_of is true for no characters, as with an arrow key.
    const bool Typed = !Chars.isEmpty() && !Shortcut && Event->key() != Qt::Key_Delete
        && std::all_of(Chars.begin(), Chars.end(), [](uint Ch) { return IsTypedCharacter(Ch); });
    if (!Typed) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // Stays true for swallowed characters, so that they do not go on to the parent.
    bool Accepted = true;
    for (uint Ch : Chars) {
        const AnsiChar Key = Filter(Ch);
        // Type stands first in the condition, so that characters after an unused Return are still
        // typed.
        if (Key != 0)
            Accepted = Type(Key, Event->modifiers()) && Accepted;
    }
    Event->setAccepted(Accepted);
}

// Delivers one filtered character as the key press that types it: the box
// edits, and a Return that the box leaves unused (false) goes on to its
// parent, as an unfiltered Return would.
bool TEdit::Type(AnsiChar Key, Qt::KeyboardModifiers Modifiers)
{
    Modifiers &= ~Qt::KeypadModifier;
    if (Key == Backspace) {
        QKeyEvent Press(QEvent::KeyPress, Qt::Key_Backspace, Modifiers, QString(QChar(Backspace)));
        QLineEdit::keyPressEvent(&Press);
    } else if (Key == Return) {
        QKeyEvent Press(QEvent::KeyPress, Qt::Key_Return, Modifiers, QString(QChar(Return)));
        QLineEdit::keyPressEvent(&Press);
        return Press.isAccepted();
    } else {
        const char32_t Ch = Win1251::ToUnicode(Key);
        if (!QChar::isPrint(Ch))
            return true;
        const QString Text = QString::fromUcs4(&Ch, 1);
        // Qt's key codes for letters are those of the capitals: "a" (0x61) gives 0x41, Qt::Key_A.
        // Text of two UTF-16 units gets 0, no known key.
        const int KeyCode = Text.size() == 1 ? Text.at(0).toUpper().unicode() : 0;
        QKeyEvent Press(QEvent::KeyPress, KeyCode, Modifiers, Text);
        QLineEdit::keyPressEvent(&Press);
    }
    return true;
}

void TEdit::inputMethodEvent(QInputMethodEvent *Event)
{
    const QString Commit = Event->commitString();
    if (Commit.isEmpty()) {
        QLineEdit::inputMethodEvent(Event);
        return;
    }
    QInputMethodEvent Filtered(Event->preeditString(), Event->attributes());
    // Sent even when nothing is left of the commit, so that the box still updates its preedit text
    // and replacement range.
    Filtered.setCommitString(FilterText(Commit), Event->replacementStart(), Event->replacementLength());
    QLineEdit::inputMethodEvent(&Filtered);
}

// The standard menu, its Paste going through the filter. The entry is known
// by its name where Qt gives one, else by the paste shortcut in its text.
void TEdit::contextMenuEvent(QContextMenuEvent *Event)
{
    std::unique_ptr<QMenu> Menu(createStandardContextMenu());
    const QString PasteKeys = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction *Action : Menu->actions())
        if (Action->objectName() == QLatin1String("edit-paste") || Action->text().endsWith(PasteKeys)) {
            // Drops Qt's own connection, which would paste the text unfiltered as well.
            Action->disconnect();
            connect(Action, &QAction::triggered, this, [this] { PasteFiltered(QClipboard::Clipboard); });
        }
    Menu->exec(Event->globalPos());
}

// The middle button pastes the selection (X11), filtered.
void TEdit::mouseReleaseEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            // Without this the insertion would replace the selection instead of going in at the
            // click.
            deselect();
            setCursorPosition(cursorPositionAt(Event->position().toPoint()));
            PasteFiltered(QClipboard::Selection);
        }
        Event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(Event);
}

// Dropped text is filtered before the box places it at the drop position.
void TEdit::dropEvent(QDropEvent *Event)
{
    QMimeData Filtered;
    if (Event->mimeData()->hasText())
        Filtered.setText(FilterText(Event->mimeData()->text()));
    QDropEvent Drop(Event->position(), Event->possibleActions(), &Filtered, Event->buttons(), Event->modifiers(),
                    Event->type());
    Drop.setDropAction(Event->dropAction());
    QLineEdit::dropEvent(&Drop);
    // The action goes back to the original event, since the drag's source learns from it whether
    // the text was copied or moved.
    Event->setDropAction(Drop.dropAction());
    Event->setAccepted(Drop.isAccepted());
}
