#pragma once

// Choosing one file of the user's. Pages ask this interface, never a dialog
// of their own, so that tests replace it with a fake.

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

struct PickedFile {
    QString name; // the file's name, without its folder
    QString path; // where to read it
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // One file, any type; none when the user cancels.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile() = 0;
    // One file, the kinds offered as the dialog lists them ("Playlists
    // (*.m3u *.m3u8)"), the first chosen at the start. A picker that cannot
    // filter offers every file.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QStringList nameFilters);
};

// The desktop's open-file dialog (none without a widget application).
extern const Provider<std::shared_ptr<FilePicker>> filePickerProvider;

} // namespace velorune
