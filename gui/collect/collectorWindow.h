#pragma once

#include "core/collect/dituGoogle.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QWebEngineProfile;
class WebEngineBrowser;
struct AppState;
struct Paths;

// The collector browser window, where the user browses the map service. While "自动采集数据" is ticked,
// every map-search request the page makes is fetched again and taken in. Closing it only hides it; its
// browser keeps its page.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    TForm1(AppState& state, const Paths& paths, QWebEngineProfile* profile, TOBJGoogle& tobjGoogle,
           QWidget* parent = nullptr);

    WebEngineBrowser* browser() const { return m_browser; }
    bool autoCollect() const;
    bool autoPaging() const;

    void BitBtn1Click();
    void Button2Click();
    void Button5Click();
    void Button6Click();

Q_SIGNALS:
    // "进入map" starts collecting: the main window's status lines are emptied.
    void collectionStarting();
    // A line for the main window's status line.
    void statusText(const QString& text);

private:
    void FormCreate();
    void Chromium1LoadEnd();
    void Chromium1ResourceResponse(const QUrl& url);
    void serviceRefused(ServiceRefusal refusal, const QString& reason);

    AppState& m_state;
    const Paths& m_paths;
    TOBJGoogle& m_tobjGoogle;
    WebEngineBrowser* m_browser;
    QCheckBox* m_caijiCheckBox;
    QCheckBox* m_fanyeCheckBox;
    QLineEdit* m_edit1;
};
