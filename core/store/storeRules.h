#pragma once

#include <QString>

#include <functional>

// Which stored records count as duplicates of a new one.
enum class DedupeRule
{
    SameWebsite,         // same `url`, byte for byte (the empty text too)
    SameTitleAndAddress, // same title and same address once apostrophes are removed
};

// A record the e-mail pass took, with its website exactly as stored; record 0 when none was pending.
struct TakenWebsite
{
    qint64 record = 0;
    QString url;
};

// Receives the status text the e-mail pass shows in the main window's status line.
using StatusSink = std::function<void(const QString&)>;
