#pragma once

#include <QString>

namespace platform {

// The session's own proxy setting, as its text stands (a scheme, credentials or a trailing slash
// may be part of it), or empty text when the session has none. Never fails.
//
// Linux: the first non-empty of the proxy variables that libcurl and Qt read (https_proxy,
// http_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY); without any, GNOME's manual proxy setting as
// "host:port" (HTTPS first, then HTTP).
QString readSessionProxy();

// The variable part alone.
QString proxyFromEnvironment();
// The GNOME part alone: empty unless gsettings answers mode 'manual' with a host.
QString proxyFromGnomeSettings();

} // namespace platform
