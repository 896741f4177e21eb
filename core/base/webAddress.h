#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A website text that came from outside (the map service) as an address a web browser may open:
// http and https addresses as they stand, a bare host name with "http://" in front. Anything else
// (a local path, file:, javascript:, a program name) gives nothing, so it never reaches the desktop's opener.
std::optional<QUrl> webAddressFromText(const QString& text);
