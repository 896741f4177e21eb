#pragma once

#include <QByteArray>
#include <QString>

// The file version of a program file as "a.b.c.d": the fixed file information of a Windows PE file's
// version resource, or the version note of one of our ELF executables. "0.0.0.0" when there is none.
QString getFileVersion(const QString& path);
// The same, from a file's bytes.
QString fileVersionFromBytes(const QByteArray& bytes);

// The note our executables carry their version in: owner name and note type.
inline constexpr char kVersionNoteOwner[] = "Corvid";
inline constexpr unsigned kVersionNoteType = 1;
