/*
 * Puts typed characters through the KeyPress handlers before QLineEdit edits with them. Key
 * presses and input method commits are split into Unicode characters, and Filter offers each one
 * to the handlers as its Windows-1251 code. What the handlers leave is turned back into Unicode
 * and given to QLineEdit's own handlers in a newly built event. A press that is not typed text
 * goes to QLineEdit as it came.
 */
#include "TEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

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
    const int Code = Win1251::FromUnicode(Ch);
    // The handlers are not asked about a character without a usable code; the caller sees the same
    // 0 as for a swallowed one.
    if (Code <= 0)
        return 0;
    AnsiChar Key = AnsiChar(Code);
    Q_EMIT KeyPress(Key);
    return Key;
}

void TEdit::keyPressEvent(QKeyEvent *Event)
{
    const QString Text = Event->text();
    const bool Shortcut = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QList<uint> Chars = Text.toUcs4();
    // A single character that is not typed, such as the 0x1B of Escape, sends the whole press on
    // unfiltered.
    const bool Typed = !Chars.isEmpty() && !Shortcut && Event->key() != Qt::Key_Delete
        && std::all_of(Chars.begin(), Chars.end(), [](uint Ch) { return IsTypedCharacter(Ch); });
    if (!Typed) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    bool Accepted = true;
    for (uint Ch : Chars) {
        const AnsiChar Key = Filter(Ch);
        // Type stands before && so that it still runs after an earlier character was left unused.
        // A swallowed character leaves the press accepted, so it does not go on to the parent.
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
        // A handler may have put in a control code: nothing is typed, but the press counts as
        // used.
        if (!QChar::isPrint(Ch))
            return true;
        const QString Text = QString::fromUcs4(&Ch, 1);
        // For example, "a" gives 0x41, which is Qt::Key_A.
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
    QString Accepted;
    for (uint Ch : Commit.toUcs4()) {
        if (!IsTypedCharacter(Ch))
            continue;
        const AnsiChar Key = Filter(Ch);
        const char32_t Out = Win1251::ToUnicode(Key);
        // Backspace and Return in a commit reach the handlers but are not inserted, as neither is
        // printable.
        if (Key != 0 && QChar::isPrint(Out))
            Accepted += QString::fromUcs4(&Out, 1);
    }
    QInputMethodEvent Filtered(Event->preeditString(), Event->attributes());
    // The replacement range is kept even if Accepted is empty, so the text being replaced still
    // goes.
    Filtered.setCommitString(Accepted, Event->replacementStart(), Event->replacementLength());
    QLineEdit::inputMethodEvent(&Filtered);
}
