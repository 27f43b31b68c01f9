#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

// Plays the user in front of the program's modal message boxes: whenever
// one is shown, its text is recorded and it is answered with Answer (or
// with its escape button when it has no such button); Answer NoButton
// presses Enter on it, which answers with its default button.
class MessageBoxAnswerer : public QObject
{
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton Answer = QMessageBox::Ok)
        : m_answer(Answer)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::Answer);
        m_timer.start();
    }

    QStringList texts;                       // in the order shown
    QList<QMessageBox::Icon> icons;
    QStringList buttons;                     // the button texts of each box, joined by "|"

private:
    void Answer()
    {
        for (QWidget *W : QApplication::topLevelWidgets()) {
            auto *Box = qobject_cast<QMessageBox *>(W);
            if (!Box || !Box->isVisible() || Box->property("answered").toBool())
                continue;
            Box->setProperty("answered", true);
            texts << Box->text();
            icons << Box->icon();
            QStringList Names;
            for (QAbstractButton *B : Box->buttons())
                Names << B->text();
            buttons << Names.join(QLatin1Char('|'));
            if (m_answer == QMessageBox::NoButton) {
                QTest::keyClick(Box, Qt::Key_Return);
                continue;
            }
            QAbstractButton *B = Box->button(m_answer);
            if (!B)
                B = Box->escapeButton();
            if (B)
                B->click();
            else
                Box->reject();
        }
    }

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};
