#pragma once

#include <QStringList>
#include <optional>

// What a join takes from the window, copied at the launch.
struct JoinJob {
    QStringList InputPaths;
    std::optional<QString> OutputPath; // none when the save dialog's list was empty
};
