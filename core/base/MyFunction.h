#pragma once

#include <QString>

#include <utility>

// Small operations that several parts of the program share. None keeps state between calls.
namespace MyFunction {

// Trims spaces and control characters (everything up to U+0020) at both ends, nothing else.
QString trimControls(const QString& text);

// The text without any apostrophe.
QString stripQuotes(const QString& text);

// Creates the folder (one level). True only when it was created here.
bool ensureFolder(const QString& path);

// The edition of this build, `corvid` or `wrenfold` (CMake's CORVID_EDITION; defined in buildSettings.cpp).
QString editionId();

// Calls a hook that may be left empty (a std::function nobody set); an empty one does nothing.
template <typename Hook, typename... Args> void callIfSet(const Hook& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

// Branding texts, kept as base64 of their GBK bytes.
QString productTitle();
QString vendorWebAddress(); // without a scheme
QString vendorNameLine();
QString vendorContactLine();

} // namespace MyFunction
