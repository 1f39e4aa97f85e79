/*
 * Converts the text to UTF-8, writes it and flushes before returning, ignoring the caption.
 */
#include "toolkit/terminal.h"

#include <cstdio>

void WriteToTerminal(const QString& text, bool error, const QString&)
{
    FILE* stream = error ? stderr : stdout;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
