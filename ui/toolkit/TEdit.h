#pragma once

#include "Win1251.h"

#include <QClipboard>
#include <QLineEdit>

// A one-line edit box with two events:
//
//   Change    its text changed, by the user or by code (setText)
//   KeyPress  one character is about to be typed into it
//
// KeyPress sees every typed character, whether it comes as a key press or
// as the commit string of an input method, one character at a time, as its
// Windows-1251 code. A handler swallows the character by setting Key to 0,
// or replaces it by setting another code; a character that the code page
// lacks never reaches the box. Backspace (0x08) and Return (0x0D) are typed
// characters too; keys without text (arrows, Delete, Home, function keys),
// other control characters and Ctrl, Alt or Meta shortcuts are not, and
// pass unfiltered. Text set by code is not filtered.
//
// Pasted and dropped text (Ctrl+V, Shift+Insert, the context menu, the
// middle button, drag and drop) is judged by the same KeyPress handlers,
// character by character, as if typed; the characters they swallow are
// left out, and so is every control character (a paste never deletes).
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *Parent = nullptr);

Q_SIGNALS:
    void Change();
    void KeyPress(AnsiChar &Key);

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void inputMethodEvent(QInputMethodEvent *Event) override;
    void contextMenuEvent(QContextMenuEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;

private:
    // What of Text the KeyPress handlers let through, character by
    // character; control characters are left out.
    QString FilterText(const QString &Text);
    // Inserts the clipboard's text (or the selection's) as filtered.
    void PasteFiltered(QClipboard::Mode Mode);
    // The character after the KeyPress handlers, or 0 when swallowed.
    AnsiChar Filter(char32_t Ch);
    bool Type(AnsiChar Key, Qt::KeyboardModifiers Modifiers);
};
