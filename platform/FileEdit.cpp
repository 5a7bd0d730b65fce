/*
 * Joins a line edit and a button into one file name field. The line edit's text is the only copy
 * of the name: typing, setFileName() and an accepted dialog all change it, and its textChanged
 * signal is passed on as fileNameChanged. The button runs browse(), which starts the dialog from
 * the current text and writes the choice back.
 */
#include "FileEdit.h"

#include "Application.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace pay {

FileEdit::FileEdit(Mode mode, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    lay->addWidget(m_edit);
    lay->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    m_button->setToolTip(QStringLiteral("浏览"));
    setFocusProxy(m_edit);
    // An exception must not escape into Qt's signal delivery, so the click runs browse() inside
    // Guard.
    connect(m_button, &QToolButton::clicked, this, [this] { Guard([this] { browse(); }); });
    connect(m_edit, &QLineEdit::textChanged, this, &FileEdit::fileNameChanged);
}

QString FileEdit::fileName() const
{
    return m_edit->text().trimmed();
}

void FileEdit::setFileName(const QString& name)
{
    m_edit->setText(name);
}

bool FileEdit::browse()
{
    QFileDialog dlg(this, m_caption.isEmpty() ? (m_mode == Save ? QStringLiteral("保存文件") : QStringLiteral("打开文件"))
                                              : m_caption);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(m_mode == Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(m_mode == Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!m_filter.isEmpty())
        dlg.setNameFilters(m_filter.split(QStringLiteral(";;")));
    if (!m_suffix.isEmpty())
        dlg.setDefaultSuffix(m_suffix);
    const QFileInfo current(fileName());
    // The name "/data/pay.dbf" opens the dialog in /data with pay.dbf selected; a relative name is
    // resolved against the working directory.
    if (!fileName().isEmpty()) {
        dlg.setDirectory(current.absolutePath());
        dlg.selectFile(current.fileName());
    }
    Application* app = Application::instance();
    const int r = app ? app->showModal(&dlg) : dlg.exec();
    if (r != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    setFileName(QDir::toNativeSeparators(dlg.selectedFiles().first()));
    return true;
}

} // namespace pay
