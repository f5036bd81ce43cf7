#pragma once

// Where the folders page is in a library's tree and how it moves: into a
// folder, one level back, the breadcrumb steps; the folder artwork address;
// and the header that hides while the content is dragged toward its end.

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

// Hides the header after 24 px of dragging toward the end of the content
// and shows it after 36 px back or at the top; each change blocks the next
// for 220 ms. Times are in milliseconds of a monotonic clock.
class FolderChromeAutoHide {
public:
    static constexpr double hideDistance = 24;
    static constexpr double showDistance = 36;
    static constexpr double minimumDelta = 3;
    static constexpr qint64 lockMs = 220;

    bool hidden() const { return m_hidden; }
    // A new folder: shown, nothing summed.
    void reset();
    // One scroll update: the offset from the top, the change (positive
    // toward the end) and whether a drag caused it. True when the header
    // changed.
    bool update(double offset, double delta, bool fromDrag, qint64 nowMs);

private:
    bool m_hidden = false;
    double m_accumulator = 0;
    qint64 m_lockedUntilMs = 0;
};

} // namespace velorune
