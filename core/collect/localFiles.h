#pragma once

#include <QByteArray>
#include <QString>

// The answer to a request of the `local` scheme, which serves files of this machine by path.
struct LocalReply
{
    int status = 404;
    QByteArray mimeType;
    QByteArray body;
};

// A path naming a file answers the file with its MIME type from the system's MIME database
// (else application/octet-stream); a folder answers an HTML listing; anything else 404 "Not found".
LocalReply serveLocalPath(const QString& path);
