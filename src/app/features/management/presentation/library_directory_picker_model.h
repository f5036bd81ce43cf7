#pragma once

#include "core/widgets/list_model.h"
#include "features/management/domain/library_admin_records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>

namespace velorune {

class LibraryManagementApi;

// One row of the folder tree: a folder (a root is one too), or what shows
// below an expanded folder: its listing loading, or that it has none.
struct DirectoryPickerRow {
    enum class Kind { folder, loading, noSubfolders };
    Kind kind = Kind::folder;
    QString rootId;
    QString path;
    // The key of the folder it is listed under; empty for a root.
    QString parentKey;
    int depth = 0;
    bool isRoot = false;
    bool hasChildren = false;
    QString label;
    bool occupied = false;
    std::optional<QString> libraryName;
    bool expanded = false;
    bool loading = false;
    bool selected = false;
    bool selectable = false;

    QString key() const;
    friend bool operator==(const DirectoryPickerRow&, const DirectoryPickerRow&) = default;
};

// The directory picker of one library: the authorised roots as a tree read
// one folder at a time, shown as one flat list. A folder's key is its
// root's id, U+0000 and its path; a listing once read is kept while the
// picker is open. A folder listed in several places (a server that resolves
// links lists one folder under several others) is open in one place only,
// where it was opened last. The chosen folders keep the order they were
// chosen in.
// Roles: kind ("folder", "loading", "empty"), label, stateText, occupied,
// expanded, expandable, loading, selected, selectable, isRoot, indent
// (16 px times the depth, added up over the levels: 16, 48, 96, ...).
class LibraryDirectoryPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The management page opens it.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* rows READ rows CONSTANT)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(bool adding READ adding NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    LibraryDirectoryPickerModel(std::shared_ptr<LibraryManagementApi> api, LibrarySummary library,
                                QList<LibraryRoot> roots, QObject* parent = nullptr);
    ~LibraryDirectoryPickerModel() override;

    static QString nodeKey(const QString& rootId, const QString& path);
    static int indentFor(int depth);

    QString title() const;
    ListModelBase* rows() { return &m_rows; }
    const ListModel<DirectoryPickerRow>& rowModel() const { return m_rows; }
    int selectedCount() const { return int(m_selected.size()); }
    const QStringList& selectedKeys() const { return m_selected; }
    bool adding() const { return m_adding; }
    QString errorText() const;

    Q_INVOKABLE void toggle(int row);
    Q_INVOKABLE void toggleSelection(int row);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void addOne(int row);
    Q_INVOKABLE void addSelected();

    // The picker's own reads and adds, for tests.
    QCoro::Task<void> load(QString rootId, QString path);
    QCoro::Task<void> addFolder(QString rootId, QString path);
    QCoro::Task<void> addAllSelected();

Q_SIGNALS:
    void changed();
    void messageRequested(const QString& text);
    // Something was added: the dialog closes.
    void finished(bool added);

private:
    void rebuild();
    struct TreeWalk {
        QSet<QString> onPath; // the folders above the one being placed
        QSet<QString> opened; // the folders already shown open
    };
    void appendFolder(QList<DirectoryPickerRow>& rows, DirectoryPickerRow folder, TreeWalk& walk) const;
    DirectoryPickerRow rootRow(const LibraryRoot& root) const;
    void setError(std::exception_ptr error);

    std::shared_ptr<LibraryManagementApi> m_api;
    LibrarySummary m_library;
    QList<LibraryRoot> m_roots;
    QHash<QString, LibraryRootBrowse> m_listings;
    // The open folders, each with the key of the folder it is open under.
    QHash<QString, QString> m_expanded;
    QSet<QString> m_loading;
    QStringList m_selected;
    std::exception_ptr m_error;
    bool m_adding = false;
    ListModel<DirectoryPickerRow> m_rows;
};

} // namespace velorune
