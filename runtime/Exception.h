#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program's one family of failures. Every failure that the user must see
// is an Exception (or derived from it) carrying a Russian message; it is
// caught in exactly one place: the toolkit's dispatch of an event handler,
// which shows the standard error box, or the shell's clauses at start-up.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &Msg);

    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;   // what() must outlive the call; kept beside the text
};

// A text that is not the number it should be (StrToInt, a grid cell).
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// Any failure of the table layer or of an engine below it.
class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// A lock that another connection holds outlasted the bound of the wait
// for it; the work can be tried again once it is let go.
class EDatabaseBusy : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

// A record refused because another record holds its key already.
class EKeyViolation : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};
