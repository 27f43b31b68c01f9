#pragma once

#include <QLabel>

// A one-line caption that is always as wide as its text: every change of
// the text (from the stored description or from code) or of the font
// resizes its width; left, top and height stay where they were put.
//
// The text property is redeclared here so that the stored description and
// code both reach the resizing setter; a call through a plain QLabel
// pointer would bypass it.
class TLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit TLabel(QWidget *Parent = nullptr);

    void setText(const QString &Text);

protected:
    void changeEvent(QEvent *Event) override;

private:
    void FitWidth();
};
