#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QRadioButton;
class QPushButton;
struct Paths;

// The settings dialog: the proxy of the program's own map-search fetches, kept in app/app.ini.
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
    QPushButton* m_saveBtn;
};
