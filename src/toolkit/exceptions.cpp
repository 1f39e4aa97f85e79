/*
 * Keeps an exception's text both as a QString and as UTF-8 bytes, so what() can hand out a pointer
 * without converting anything.
 */
#include "toolkit/exceptions.h"

Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8())
{
}

void RaiseStreamReadError()
{
    throw EReadError(QStringLiteral("Stream read error"));
}

void RaiseStreamWriteError()
{
    throw EWriteError(QStringLiteral("Stream write error"));
}

void RaiseListIndexError(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString ExceptionMessage(const std::exception& e)
{
    // what() of these is UTF-8, which fromLocal8Bit could garble under another locale.
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}
