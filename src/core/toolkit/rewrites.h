#pragma once

#include <QString>
#include <QStringList>

// A file that only a rewrite in place could keep (other names, another owner) has its whole new
// bytes in a kept temporary until the rewrite is flushed, and a record of it in the user's own
// folder. A rewrite cut short (a kill, a closed window) is finished from there the next time the
// program starts or a job runs; what cannot be finished is said, Russian words naming the file and
// where its whole new content is. Nothing on Windows, which replaces every file by a rename.
QStringList FinishLeftRewrites();

// The user's own folder ("state": for what the program keeps between runs, the records above;
// "cache": for the temporary of a file in a folder the user may not write), made private where it
// is missing and `make` says so; empty where there is none.
QString UserFolder(const QString& kind, bool make = true);
