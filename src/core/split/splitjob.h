#pragma once

#include <QString>
#include <QStringList>
#include <optional>

enum class TSizeUnit { Bytes, KBytes, MBytes };

// What a split takes from the window, copied at the launch.
struct SplitJob {
    TSizeUnit Unit = TSizeUnit::Bytes;
    QString PartSizeText;
    std::optional<QString> SourcePath; // none when the open dialog's list was empty
    QString BareName;
    QString TargetDir;
    // An earlier split's parts of the same name numbered above this one's (bare names), which it
    // removes once it has succeeded.
    QStringList StaleParts;
    // The user said that files bearing this split's part names are replaced.
    bool ReplaceParts = false;
};
