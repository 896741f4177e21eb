#pragma once

#include <QSet>
#include <QString>

// The word and domain tables address labelling reads (core/email/addressLabels.h), apart from its rules. The
// provider lists are files of their own (core/email/lists/).
namespace addressLabels::words {

// Local parts that name a function rather than a person, in the languages of the pages the program reads.
const QSet<QString>& roleWords();
// Sample addresses of forms and templates: the whole domain, or a domain it lies under.
const QSet<QString>& placeholderDomains();
// Local parts of sample addresses, junk only at a placeholder domain.
const QSet<QString>& placeholderLocalParts();
// Where error trackers and site builders take reports.
const QSet<QString>& trackerDomains();
// Endings of file names that are no top-level domain.
const QSet<QString>& fileEndings();

} // namespace addressLabels::words
