#pragma once

// The shared body of the yearly reports: a headline figure, metric tiles, a
// one-year heatmap of daily activity and ranking sections. It knows nothing
// of music or audiobooks: a report page fills a ListeningReportView and
// hands it to the ListeningReportViewState it owns, which the QML view
// ListeningReportView shows.

#include "core/widgets/list_model.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velorune {

struct ReportMetric {
    QString icon;    // an icon name of the theme
    QString label;
    QString value;   // already formatted
};

// Only the day counts.
struct ReportHeatPoint {
    QDate date;
    qint64 count = 0;
};

// What a ranking row shows in its square of 36 logical pixels: a track's
// artwork (trackId set, with its placeholder) or an icon.
struct ReportRankLeading {
    QString trackId;
    QString placeholderText;
    QString placeholderInitial;
    int placeholderTone = 0;
    QString icon;
};

struct ReportRankItem {
    QString title;
    QString subtitle;
    QString trailing;
    ReportRankLeading leading;
    std::function<void()> onTap;   // empty: the row does nothing
};

struct ReportRankSection {
    QString title;
    QList<ReportRankItem> items;   // in rank order
};

struct ListeningReportView {
    QString heroLabel;
    QString heroValue;
    QList<ReportMetric> metrics;
    QList<ReportHeatPoint> heatPoints;
    QList<ReportRankSection> sections;
    bool isEmpty = false;
    // Pull to refresh: the indicator stays until it completes.
    std::function<QCoro::Task<void>()> onRefresh;
    // The year the heatmap draws; points of other years are left out. None:
    // the year of the first point, or the current year without points.
    std::optional<int> year;
};

// Clock text of a duration's whole seconds (limited to 0..2^31): "m:ss"
// below an hour, "h:mm:ss" from an hour on (0:00, 0:59, 59:59, 1:00:00).
QString formatReportDuration(std::chrono::milliseconds duration);

// One day of the heatmap.
struct ReportHeatCell {
    QDate date;
    qint64 count = 0;
    // Where between the empty-day colour's container tone (0.15) and the
    // primary colour (1.0) the day lies; -1 for the empty-day colour.
    double level = -1;
    int column = 0;   // weeks from 1 January, in columns of seven days
    int row = 0;
    QString tooltip;  // "2024-03-01 · 5"
};

struct ReportHeatmap {
    int year = 0;
    qint64 maximum = 0;
    int columns = 0;
    QList<ReportHeatCell> cells;   // every day of the year, 1 January first
};

// The heatmap of `points`: a later point for the same day replaces an
// earlier one; with `year` the points of other years are neither drawn nor
// counted in the maximum.
ReportHeatmap layoutReportHeatmap(const QList<ReportHeatPoint>& points, std::optional<int> year,
                                  QDate today = QDate::currentDate());

// A ranking section as QML sees it: its title and its rows.
struct ReportSectionRow {
    QString title;
    ListModelBase* items = nullptr;
};

// What ListeningReportView.qml binds to; owned by a report page's view-model.
// Roles of metrics: icon, label, value. Of heatCells: column, row, level,
// tooltip. Of sections: title, items (a model whose roles are title,
// subtitle, trailing, trackId, placeholderText, placeholderInitial,
// placeholderTone, leadingIcon, tappable).
class ListeningReportViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a report page's view-model.")
    Q_PROPERTY(QString heroLabel READ heroLabel NOTIFY changed)
    Q_PROPERTY(QString heroValue READ heroValue NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(int heatmapYear READ heatmapYear NOTIFY changed)
    Q_PROPERTY(int heatmapColumns READ heatmapColumns NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* metrics READ metrics CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* heatCells READ heatCells CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* sections READ sections CONSTANT)
    // The base URL of the rows' track artwork.
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // A pull to refresh is running.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit ListeningReportViewState(QObject* parent = nullptr);
    ~ListeningReportViewState() override;

    void show(ListeningReportView view);
    void setServerBaseUrl(const QString& base);

    QString heroLabel() const { return m_view.heroLabel; }
    QString heroValue() const { return m_view.heroValue; }
    bool isEmpty() const { return m_view.isEmpty; }
    int heatmapYear() const { return m_heatmap.year; }
    int heatmapColumns() const { return m_heatmap.columns; }
    const ReportHeatmap& heatmap() const { return m_heatmap; }
    ListModelBase* metrics() { return &m_metrics; }
    ListModelBase* heatCells() { return &m_heatCells; }
    ListModelBase* sections() { return &m_sections; }
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    bool refreshing() const { return m_refreshing; }

    // Runs the view's refresh once (a second pull while one runs is ignored).
    Q_INVOKABLE void refresh();
    // The tooltip of the heatmap's cell at `index` ("2024-03-01 · 5").
    Q_INVOKABLE QString heatTooltip(int index) const;
    // A ranking row was tapped.
    Q_INVOKABLE void activate(int section, int row);

Q_SIGNALS:
    void changed();
    void serverBaseUrlChanged();
    void refreshingChanged();

private:
    QCoro::Task<void> runRefresh(std::function<QCoro::Task<void>()> refresh);

    ListeningReportView m_view;
    ReportHeatmap m_heatmap;
    ListModel<ReportMetric> m_metrics;
    ListModel<ReportHeatCell> m_heatCells;
    ListModel<ReportSectionRow> m_sections;
    std::vector<std::unique_ptr<ListModel<ReportRankItem>>> m_sectionItems;
    QString m_serverBaseUrl;
    bool m_refreshing = false;
};

} // namespace velorune
