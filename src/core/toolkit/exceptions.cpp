/*
 * Builds the program's exceptions and turns caught ones into text for an error box. A message and
 * its detail travel separately, so the box can punctuate the first and put the second on its own
 * line. CatchAll hands on whatever was thrown as a std::exception, which the text functions here
 * accept.
 */
#include "toolkit/exceptions.h"

// The parameters are moved from, so utf8_ is built from the members; it must stay declared after
// them.
Exception::Exception(QString message, QString detail)
    : message_(std::move(message)), detail_(std::move(detail)),
      utf8_((detail_.isEmpty() ? message_ : message_ + QLatin1Char('\n') + detail_).toUtf8())
{
}

void RaiseStreamReadError(const QString& detail)
{
    throw EReadError(QStringLiteral("Stream read error"), detail);
}

void RaiseStreamWriteError(const QString& detail)
{
    throw EWriteError(QStringLiteral("Stream write error"), detail);
}

void RaiseListIndexError(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString FileNamed(const QString& path)
{
    return QStringLiteral("«%1»").arg(path);
}

QString HeldFileAdvice()
{
    return QStringLiteral("Файл открыт в другой программе. Закройте его там и повторите.");
}

QString FileFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("%1: %2").arg(FileNamed(path), reason);
}

QString ExceptionMessage(const std::exception& e)
{
    // The own type is read directly because its what() is UTF-8 and includes the detail.
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    return QString::fromLocal8Bit(e.what());
}

QString ExceptionDetail(const std::exception& e)
{
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->Detail();
    return QString();
}

QString ErrorBoxText(const QString& message)
{
    // Letters, digits, "?" and "»" sort after "." and get one; "!" and ")" sort before it and do
    // not.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ErrorBoxText(const std::exception& e)
{
    const QString detail = ExceptionDetail(e);
    const QString first = ErrorBoxText(ExceptionMessage(e));
    return detail.isEmpty() ? first : first + QLatin1Char('\n') + detail;
}

void CatchAll(const std::function<void()>& fn, const std::function<void(const std::exception&)>& onFailure)
{
    try {
        fn();
    } catch (const std::exception& e) {
        // The reference is good only during this call; onFailure must copy what it keeps.
        onFailure(e);
    } catch (...) {
        onFailure(Exception(QStringLiteral("Unknown exception")));
    }
}
