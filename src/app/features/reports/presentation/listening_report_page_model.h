#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/view_model.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/reports/domain/listening_report.h"
#include "features/reports/presentation/listening_report_view.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;

// The music listening report of the current year (taken when the page is
// made): loading, only a retry after a failure, or the shared report view
// filled from the report. A ranking row plays its track and opens the player.
class ListeningReportPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(velorune::ListeningReportViewState* view READ view CONSTANT)
    Q_PROPERTY(velorune::LibraryTrackWorkflow* actions READ actions CONSTANT)
    Q_PROPERTY(int year READ year CONSTANT)

public:
    explicit ListeningReportPageModel(QObject* parent = nullptr);
    ~ListeningReportPageModel() override;

    AsyncValueState* state() { return &m_state; }
    ListeningReportViewState* view() { return &m_view; }
    LibraryTrackWorkflow* actions() { return &m_actions; }
    int year() const { return m_year; }

    // Fetches the year's report again.
    Q_INVOKABLE void retry();

    // The view's contents for a report.
    ListeningReportView viewOf(const ListeningReport& report);

protected:
    void onAttached() override;

private:
    void showReport(const AsyncValue<ListeningReport>& value);
    // Invalidates the year's report and waits until it has loaded again.
    static QCoro::Task<void> reloadReport(QPointer<ListeningReportPageModel> self);

    int m_year = 0;
    std::optional<ListeningReport> m_report;
    AsyncValueState m_state;
    ListeningReportViewState m_view;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
