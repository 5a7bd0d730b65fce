#pragma once
#include "PayGlobal.h"

#include <QWidget>

class QLineEdit;
class QToolButton;
class QFileDialog;

namespace pay {

// A file name field with a browse button. The browse dialog is Qt's own (not
// the desktop's) and is shown through pay::Application, so scripted tests can
// drive it.
class PAY_PLATFORM_EXPORT FileEdit : public QWidget {
    Q_OBJECT
public:
    enum Mode { Open, Save };

    explicit FileEdit(Mode mode = Open, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    // A QFileDialog name filter, e.g. "DBF 表 (*.dbf);;Excel 文件 (*.xls)".
    void setFilter(const QString& filter) { m_filter = filter; }
    QString filter() const { return m_filter; }
    void setDefaultSuffix(const QString& suffix) { m_suffix = suffix; }
    void setDialogCaption(const QString& caption) { m_caption = caption; }

    QString fileName() const;
    void setFileName(const QString& name);
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_button; }

public slots:
    // Opens the dialog; the chosen file replaces the text. False when cancelled.
    bool browse();

signals:
    void fileNameChanged(const QString& name);

private:
    Mode m_mode;
    QString m_filter;
    QString m_suffix;
    QString m_caption;
    QLineEdit* m_edit;
    QToolButton* m_button;
};

} // namespace pay
