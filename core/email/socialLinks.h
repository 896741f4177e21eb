#pragma once

#include "core/store/placeExtras.h"

#include <QString>
#include <QUrl>

namespace socialLinks {

// The profile a link points at, or empty text when it is none: share and like buttons, intents, posts,
// videos, the networks' own home, help and login pages and their link redirectors are not profiles.
// `link` is absolute or relative to `page`; only http(s) counts.
QString profileOf(const QString& link, const QUrl& page, QString* network = nullptr);

// The first profile per network among the page's link targets (href of a and link elements, in page order).
SocialProfiles fromHtml(const QString& html, const QUrl& page);

} // namespace socialLinks
