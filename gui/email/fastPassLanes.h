#pragma once

#include "core/email/fastEmailPass.h"

#include <QObject>

class QWebEngineProfile;

// The browsers of the fast e-mail pass's lanes: each in a window that is never shown, laid out at the hidden
// loader's size, in one private profile of their own that keeps nothing on disk (no cookies shared with the
// collector or the hidden loader). Like the hidden loader's browser they pass over certificate errors and never
// show dialogs. Outlive every browser made here (destroy the pass first).
class HiddenBrowserLanes : public QObject
{
    Q_OBJECT
public:
    explicit HiddenBrowserLanes(QObject* parent = nullptr);
    ~HiddenBrowserLanes() override;

    BrowserFactory factory();

private:
    QWebEngineProfile* m_profile;
};
