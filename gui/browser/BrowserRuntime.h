#pragma once

#include <QObject>

class QWebEngineProfile;
struct Paths;

// The browser engine's process-wide set-up: the custom scheme `local`, and two persistent profiles that
// share nothing but that set-up. The collector's profile keeps its cache and cookies in the browser cache folder
// (the working folder's "cache", an installed program's in the user's cache folder); the hidden loader's, in its
// "loader", so that the websites the e-mail pass visits
// (and the bad certificates it passes over for them) never reach the collector, and the collector's
// cookies never go to those websites. Every page of either profile receives the page bridge.
class BrowserRuntime : public QObject
{
    Q_OBJECT
public:
    // Must run before the application object exists: schemes are fixed when the engine starts.
    static void registerSchemes();

    explicit BrowserRuntime(const Paths& paths, QObject* parent = nullptr);
    // The profiles of another program that runs beside the window (`role` names it, e.g. "batch"): kept in
    // "cache/<role>" and "cache/<role>-loader", so that two programs never write one profile's files.
    BrowserRuntime(const Paths& paths, const QString& role, QObject* parent = nullptr);
    ~BrowserRuntime() override;

    QWebEngineProfile* collectorProfile() const { return m_collectorProfile; }
    QWebEngineProfile* loaderProfile() const { return m_loaderProfile; }

private:
    QWebEngineProfile* makeProfile(const QString& name, const QString& storage);

    QWebEngineProfile* m_collectorProfile;
    QWebEngineProfile* m_loaderProfile;
};
