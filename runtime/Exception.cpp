/*
 * Encodes the message once, so what() only hands out stored bytes.
 */
#include "Exception.h"

Exception::Exception(const QString &Msg)
    : m_message(Msg), m_utf8(Msg.toUtf8())
{
}
