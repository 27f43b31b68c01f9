#pragma once

#include "Win1251.h"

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

private:
    // The character after the KeyPress handlers, or 0 when swallowed.
    AnsiChar Filter(char32_t Ch);
    bool Type(AnsiChar Key, Qt::KeyboardModifiers Modifiers);
};
