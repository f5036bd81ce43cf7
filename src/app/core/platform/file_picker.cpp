/*
 * Shows a file dialog without blocking and hands its outcome to a waiting coroutine. The dialog's
 * signals fill a shared outcome, and pickFile() resumes with the chosen path or with nothing.
 */
#include "core/platform/file_picker.h"

#include "core/async/shared_outcome.h"
#include "core/diagnostics/diag_log.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace velorune {

namespace {

class DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile() override { return pickFile(QStringList()); }

    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList nameFilters) override
    {
        // The dialog is a widget: only a widget application can show it.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            DiagLog::warn(QStringLiteral("platform"), QStringLiteral("file_picker_unavailable"));
            co_return std::nullopt;
        }
        // It has no parent: WA_DeleteOnClose is what frees it, and that deletion also ends the
        // wait below.
        QPointer<QFileDialog> dialog = new QFileDialog();
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (!nameFilters.isEmpty())
            dialog->setNameFilters(nameFilters);
        SharedOutcome<std::optional<QString>> chosen;
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [chosen](const QString& path) mutable { chosen.setValue(path); });
        // Covers cancelling and any other way the dialog goes. It also fires after a choice, so
        // the path set first has to be the one that counts.
        QObject::connect(dialog, &QObject::destroyed, [chosen]() mutable { chosen.setValue(std::nullopt); });
        dialog->open();
        auto waiting = chosen.wait();
        const std::optional<QString> path = co_await waiting;
        if (!path || path->isEmpty())
            co_return std::nullopt;
        co_return PickedFile{QFileInfo(*path).fileName(), *path};
    }
};

} // namespace

// Drops the filters and calls the subclass's pickFile(). A subclass that forwards the other way,
// as DialogFilePicker does, must override this one too, or the two would call each other
// endlessly.
QCoro::Task<std::optional<PickedFile>> FilePicker::pickFile(QStringList)
{
    return pickFile();
}

const Provider<std::shared_ptr<FilePicker>> filePickerProvider(
    QStringLiteral("filePickerProvider"), [](Ref&) -> std::shared_ptr<FilePicker> {
        return std::make_shared<DialogFilePicker>();
    });

} // namespace velorune
