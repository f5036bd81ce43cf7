#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"
#include "features/reports/presentation/listening_report_view.h"

#include <QDate>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velorune {

template<class T>
class AsyncValue;
struct AudiobookReport;

// The shared report view's contents for a year's audiobook listening
// (without its refresh).
ListeningReportView audiobookReportView(const AudiobookReport& report, int year);

// The audiobook listening report of the current local year, the year taken
// again each time the page is shown and at each retry or refresh: a spinner
// while it loads, only a retry after a failure, else the shared report view.
class AudiobookReportPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading" (first load), "error" or "ready".
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(velorune::ListeningReportViewState* view READ view CONSTANT)
    Q_PROPERTY(int year READ year NOTIFY phaseChanged)

public:
    explicit AudiobookReportPageModel(QObject* parent = nullptr);
    ~AudiobookReportPageModel() override;

    QString phase() const { return m_phase; }
    ListeningReportViewState* view() { return &m_view; }
    int year() const { return m_year; }

    // The page is shown: this year's report.
    Q_INVOKABLE void takeYear();
    Q_INVOKABLE void retry();

    // Where "today" comes from (tests move it).
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

Q_SIGNALS:
    void phaseChanged();

protected:
    void onAttached() override;

private:
    void followYear(int year);
    void showReport(const AsyncValue<AudiobookReport>& value);
    static QCoro::Task<void> reloadReport(QPointer<AudiobookReportPageModel> self);

    std::function<QDate()> m_today = [] { return QDate::currentDate(); };
    int m_year = 0;
    QString m_phase = QStringLiteral("loading");
    ListeningReportViewState m_view;
    ProviderSubscription m_report;
};

} // namespace velorune
