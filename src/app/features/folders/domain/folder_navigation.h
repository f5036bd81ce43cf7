#pragma once

// Where the folders page is in a library's tree and how it moves: into a
// folder, one level back, the breadcrumb steps; the folder artwork address;
// and the header that hides while the content is dragged toward its end.

#include "core/widgets/chrome_auto_hide.h"
#include "features/folders/domain/library_browse_page.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

struct FolderSelection {
    QString libraryId;
    // Shown as the only breadcrumb step when the server sends none.
    QString libraryName;
    // None at the library's root.
    std::optional<qint64> mountId;
    // Inside the mount, segments joined by "/"; "" at its root.
    QString path;

    bool operator==(const FolderSelection&) const = default;

    // The same library and mount, one folder deeper.
    FolderSelection entered(const QString& folderName) const;
    // One level up: the path cut before its last "/", then the mount's root,
    // then the library's root; none from the library's root (the libraries
    // list).
    std::optional<FolderSelection> back() const;
};

// The answer's breadcrumb, or, when it has none, one step named after the
// library with the answer's mount id and an empty path.
QList<FolderBreadcrumb> breadcrumbSteps(const LibraryBrowsePage& page, const FolderSelection& selection);

// A child folder's artwork: the base (trailing slashes dropped) followed by
// the server-relative URL, "size" set to `size`, the media token added.
// None for an absent or empty URL, and for one that is not a path on the
// server ("/..." without a scheme, a host, "//" or a backslash), so the
// token never goes anywhere else.
std::optional<QString> folderArtworkUrl(const QString& serverBaseUrl, const QString& relativeUrl, int size = 128);

// The pixel size a folder artwork URL asks for: its "size" parameter, 128
// when absent or not a number.
int folderArtworkSize(const QString& url);

// The folders page's header hides as library pages' headers do.
using FolderChromeAutoHide = ChromeAutoHide;

} // namespace velorune
