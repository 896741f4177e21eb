#pragma once

#include "core/email/emailHarvester.h"

#include <QWidget>

class Domain;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableView;
struct AppState;

// The main window: record grid, filters, counters and the buttons that start everything else. It shows the
// domain it is given and is the e-mail passes' view; the e-mail button's clicks it hands on. Closing it ends the
// program.
class TForm2 : public QWidget, public EmailPassView
{
    Q_OBJECT
public:
    explicit TForm2(Domain& domain, QWidget* parent = nullptr);
    ~TForm2() override;

    // The windows the buttons open; set once they exist.
    void setCollectorWindow(QWidget* window) { m_collectorWindow = window; }
    void setSettingsDialog(QWidget* dialog) { m_settingsDialog = dialog; }

    // One listing through intake with the window's filter choices.
    void addRowToTable(const QString& title, const QString& pMobile, const QString& website, const QString& address,
                       const QString& xlabel);
    // Empties statusLabel, statusLabel2 and statusLabel3.
    void clearStatusLabels();

    // What the e-mail passes write here: the progress log, the status lines (statusLabel2 and statusLabel3
    // say what each lane is visiting). Their empty-store box belongs to the collector window.
    void log(const QString& text) override;
    void setStatus(const QString& text) override;
    void setLaneStatus(int lane, const QString& text) override;
    void showEmptyStoreBox(const QString& text) override;
    // The e-mail button's caption: "停止采集" while a pass runs, else "采集邮箱".
    void showEmailPassRunning(bool running);

    void Button2Click();
    void Button6Click();
    void Button5Click();
    void clearBtnClick();
    void RadioButton1Click();
    void StringGrid1DblClickCell(int gridRow, int column);
    void Label6Click();

    // The window's height on a screen of this height: 500 on screens under 750 pixels.
    static int heightForScreen(int screenHeight, int designedHeight);

Q_SIGNALS:
    void closed();
    // "采集邮箱" was clicked and the store is open: start or stop an e-mail pass.
    void emailButtonClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildControls();
    void FormCreate();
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
};
