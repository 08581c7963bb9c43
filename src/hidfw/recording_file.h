#pragma once
// A recording file as hidfw's commands open and read it.

#include <QFile>
#include <QString>

#include <optional>

#include "recording/recording_reader.h"

namespace hidfw {

// A recording opened as a regular file, not too large; false with why.
bool openRecording(QFile &f, const QString &path, QString &why);

// The recording, read whole and checked, a chunk at a time (the file is
// never held whole beside its lines); nothing with why when it cannot be.
std::optional<recording::parsed> readRecording(const QString &path, QString &why);

}  // namespace hidfw
