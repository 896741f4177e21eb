#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QPushButton;
struct Paths;

// The settings dialog: the proxy of the program's own map-search fetches and the choice of the fast e-mail
// pass (快速采集邮箱, off unless chosen), and the interface language (界面语言, taken at the next start), kept in
// app/app.ini.
// Closing it only hides it, and its fields keep unsaved edits.
class TForm5 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm5(const Paths& paths, QWidget* parent = nullptr);

    void saveBtnClick();
    void Label4Click();
    void Label5Click();

private:
    void FormCreate();

    const Paths& m_paths;
    QLineEdit* m_edit1;
    QLineEdit* m_edit2;
    QRadioButton* m_radioButton1;
    QRadioButton* m_radioButton2;
    QLabel* m_label4;
    QLabel* m_label5;
    QCheckBox* m_fastEmailBox;
    QCheckBox* m_checkDomainsBox;
    QComboBox* m_languageBox;
    QPushButton* m_saveBtn;
};
