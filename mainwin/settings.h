#pragma once

#include <QWidget>

struct AppState;
struct Paths;

// The settings dialog: the proxy of the program's own map-search fetches.
class TForm5 : public QWidget
{
    Q_OBJECT
public:
    TForm5(AppState& state, const Paths& paths, QWidget* parent = nullptr);

private:
    AppState& m_state;
    const Paths& m_paths;
};
