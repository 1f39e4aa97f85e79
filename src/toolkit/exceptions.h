#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

// The kinds of failure the program raises. The toolkit's own texts stay English, to the letter;
// the program's own texts are Russian.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

class EFOpenError : public Exception { using Exception::Exception; };
class EReadError : public Exception { using Exception::Exception; };
class EWriteError : public Exception { using Exception::Exception; };
class EInOutError : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };
class EListError : public Exception { using Exception::Exception; };
class EThread : public Exception { using Exception::Exception; };

// The toolkit's fixed failures, each with its one text.
[[noreturn]] void RaiseStreamReadError();
[[noreturn]] void RaiseStreamWriteError();
[[noreturn]] void RaiseListIndexError(int index);

// The message of any exception, ours or the standard library's.
QString ExceptionMessage(const std::exception& e);
