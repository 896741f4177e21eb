#pragma once

#include "core/store/DBlite.h"

#include <QLoggingCategory>
#include <QWidget>

#include <functional>
#include <memory>

class GridDuplicateIndex;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class RecordGridModel;
class RecordIntake;
class TOBJGoogle;
struct AppState;
struct Paths;

// Progress texts of collection and the e-mail pass; off unless QT_LOGGING_RULES="corvid.progress=true".
Q_DECLARE_LOGGING_CATEGORY(corvidProgress)

// The main window: record grid, filters, counters and the buttons that start everything else.
// Closing it ends the program.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    // Starts the background update check with the manifest address and the running version.
    using UpdateCheckStarter = std::function<void(const QString& manifestUrl, const QString& version)>;

    TForm2(AppState& state, const Paths& paths, UpdateCheckStarter startUpdateCheck = {}, QWidget* parent = nullptr);
    ~TForm2() override;

    // The windows the buttons open; set once they exist.
    void setCollectorWindow(QWidget* window) { m_collectorWindow = window; }
    void setSettingsDialog(QWidget* dialog) { m_settingsDialog = dialog; }
    // What one tick of Timer1 does in the e-mail pass (workMode 2).
    void setEmailTick(std::function<void()> tick) { m_emailTick = std::move(tick); }
    // What "采集邮箱" does (starts or stops the e-mail pass).
    void setEmailButtonHandler(std::function<void()> handler) { m_emailButton = std::move(handler); }
    // What one tick of Timer1 does during map collection (workMode 1).
    void setPagingTick(std::function<void()> tick) { m_pagingTick = std::move(tick); }

    RecordGridModel& grid() { return *m_grid; }
    DBconn& dbconn() { return m_dbconn; }
    TOBJGoogle& tobjGoogle() { return *m_tobjGoogle; }
    QTimer* timer() const { return m_timer1; }

    void addRowToTable(const QString& title, const QString& pMobile, const QString& website, const QString& address,
                       const QString& xlabel);
    void log(const QString& text);
    void setStatus(const QString& text);
    // Empties statusLabel, statusLabel2 and statusLabel3.
    void clearStatusLabels();

    // The lines the e-mail pass writes: what each lane is visiting, and the caption of its button.
    void setStatus2(const QString& text);
    void setStatus3(const QString& text);
    void setEmailButtonCaption(const QString& caption);

    void Button2Click();
    void Button6Click();
    void Button5Click();
    void clearBtnClick();
    void RadioButton1Click();
    void StringGrid1DblClickCell(int gridRow, int column);
    void Label6Click();
    void Timer1Timer();

    // The window's height on a screen of this height: 500 on screens under 750 pixels.
    static int heightForScreen(int screenHeight, int designedHeight);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildControls();
    void FormCreate(const UpdateCheckStarter& startUpdateCheck);
    void InitDataTable();
    void FormActivate();
    // Opens the store and restores the grid from it the first time that works. A store that cannot be
    // opened is reported in the standard error box and left untouched; whatever needs the store asks again.
    bool ensureStore();
    bool openStore(QString& failure);

    AppState& m_state;
    const Paths& m_paths;
    DBconn m_dbconn;
    bool m_storeReady = false;
    std::unique_ptr<RecordGridModel> m_grid;
    std::unique_ptr<GridDuplicateIndex> m_index;
    std::unique_ptr<RecordIntake> m_intake;
    TOBJGoogle* m_tobjGoogle;
    QWidget* m_collectorWindow = nullptr;
    QWidget* m_settingsDialog = nullptr;
    std::function<void()> m_emailTick;
    std::function<void()> m_pagingTick;
    std::function<void()> m_emailButton;

    QCheckBox* m_checkBox1;
    QCheckBox* m_checkBox2;
    QRadioButton* m_radioButton1;
    QRadioButton* m_radioButton2;
    QPushButton* m_button6;
    QTableView* m_stringGrid1;
    QLabel* m_statusLabel;
    QLabel* m_statusLabel2;
    QLabel* m_statusLabel3;
    QLabel* m_resultCountLabel;
    QLabel* m_label1;
    QLabel* m_label2;
    QLabel* m_label5;
    QLabel* m_label6;
    QLabel* m_label7;
    QTimer* m_timer1;
};
