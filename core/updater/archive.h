#pragma once

#include <QString>

#include <stdexcept>

// An update archive that cannot be read or holds an entry that would land outside its folder.
class ArchiveError : public std::runtime_error
{
public:
    explicit ArchiveError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Staging files with these extensions (any letter case) are update archives: .rar, .zip, .7z. All are read
// as ZIP archives.
bool isArchiveName(const QString& path);

// Extracts every entry below `targetDir`, overwriting existing files. Entries that are absolute, contain
// "..", are links or special files, would resolve outside `targetDir`, land on the same place as another
// entry, lie below a file entry, or meet a file where a folder goes (or a folder where a file goes) refuse
// the whole archive before anything is written; the message names the entry and the reason. Throws
// ArchiveError.
void extractArchive(const QString& archivePath, const QString& targetDir);
