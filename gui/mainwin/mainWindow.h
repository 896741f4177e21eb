#pragma once

#include "core/email/emailHarvester.h"

#include <QWidget>

#include <functional>
#include <memory>

class Domain;
class FastEmailButton;
class HiddenBrowserLanes;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
struct AppState;

// The main window: record grid, filters, counters and the buttons that start everything else. It shows the
// domain it is given and is the e-mail pass's view. Closing it ends the program.
class TForm2 : public QWidget, public EmailPassView
{
    Q_OBJECT
public:
    // Starts the background update check with the manifest address and the running version.
    using UpdateCheckStarter = std::function<void(const QString& manifestUrl, const QString& version)>;

    explicit TForm2(Domain& domain, UpdateCheckStarter startUpdateCheck = {}, QWidget* parent = nullptr);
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

    QTimer* timer() const { return m_timer1; }
    // The fast e-mail pass once "采集邮箱" has run it (else null).
    FastEmailButton* fastEmailButton() const { return m_fastEmail.get(); }

    // One listing through intake with the window's filter choices.
    void addRowToTable(const QString& title, const QString& pMobile, const QString& website, const QString& address,
                       const QString& xlabel);
    // Empties statusLabel, statusLabel2 and statusLabel3.
    void clearStatusLabels();

    // What the e-mail pass writes here: the progress log, the status lines (statusLabel2 and statusLabel3
    // say what each lane is visiting), the caption of its button, Timer1's interval. Its empty-store box
    // belongs to the collector window.
    void log(const QString& text) override;
    void setStatus(const QString& text) override;
    void setLaneStatus(int lane, const QString& text) override;
    QString emailButtonCaption() const override;
    void setEmailButtonCaption(const QString& caption) override;
    void setTimerInterval(int milliseconds) override;
    void showEmptyStoreBox(const QString& text) override;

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
    // Whatever needs the store asks for it here: a store that cannot be opened is reported in the standard
    // error box and left untouched, and is tried again on the next request.
    bool ensureStore();
    void applyIntakeChoices();

    Domain& m_domain;
    AppState& m_state;
    QWidget* m_collectorWindow = nullptr;
    QWidget* m_settingsDialog = nullptr;
    std::function<void()> m_emailTick;
    std::function<void()> m_pagingTick;
    std::function<void()> m_emailButton;
    // The fast e-mail pass, made when the settings first choose it; its lanes' profile outlives it.
    std::unique_ptr<HiddenBrowserLanes> m_fastLanes;
    std::unique_ptr<FastEmailButton> m_fastEmail;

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
