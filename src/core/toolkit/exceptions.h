#pragma once

#include <QString>
#include <QByteArray>
#include <exception>
#include <functional>

// The kinds of failure the program raises. The toolkit's own texts stay English, to the letter;
// the program's own texts are Russian.
class Exception : public std::exception {
public:
    // `detail`: which file failed and the system's reason, where the message names neither.
    explicit Exception(QString message, QString detail = QString());
    const QString& Message() const noexcept { return message_; }
    const QString& Detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString detail_;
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
[[noreturn]] void RaiseStreamReadError(const QString& detail);
[[noreturn]] void RaiseStreamWriteError(const QString& detail);
[[noreturn]] void RaiseListIndexError(int index);

// The line that names a file that failed and why: «path»: reason; and the file alone, where the
// message is the reason already.
QString FileFailure(const QString& path, const QString& reason);
QString FileNamed(const QString& path);

// What a box adds where the system says another program has the file open (a sharing violation,
// a lock): what the user can do about it.
QString HeldFileAdvice();

// The message of any exception, ours or the standard library's, and its detail (empty for
// none).
QString ExceptionMessage(const std::exception& e);
QString ExceptionDetail(const std::exception& e);

// The text of the error box: the message with "." appended when its last character sorts after
// ".", then the detail, if any, on a line of its own.
QString ErrorBoxText(const QString& message);
QString ErrorBoxText(const std::exception& e);

// Runs fn; what it raises goes to onFailure, anything that is not a std::exception as
// "Unknown exception". Nothing escapes.
void CatchAll(const std::function<void()>& fn, const std::function<void(const std::exception&)>& onFailure);
