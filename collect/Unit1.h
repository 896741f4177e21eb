#pragma once

#include <QWidget>

class WebEngineBrowser;
class QWebEngineProfile;
struct AppState;

// The collector browser window, where the user browses the map service. Closing it only hides it;
// its browser keeps its page.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    TForm1(AppState& state, QWebEngineProfile* profile, QWidget* parent = nullptr);

    WebEngineBrowser* browser() const { return m_browser; }

private:
    AppState& m_state;
    WebEngineBrowser* m_browser;
};
