import QtQuick
import QtQuick.Controls
import Velorune

// The music listening report of the current year: a spinner while it loads,
// only a retry after a failure, else the shared report view. A ranking row
// plays its track and opens the player.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    readonly property bool showsReport: reportModel.state.hasValue && !reportModel.state.hasError
    readonly property bool failed: reportModel.state.hasError && !reportModel.state.loading

    objectName: "report-page"
    // Its name for a screen reader (a page reads as a named tab).
    title: L10n.text["page.report"]
    background: Rectangle { color: Theme.scaffold }

    ListeningReportPageModel {
        id: reportModel
    }

    AppBusyIndicator {
        objectName: "report-loading"
        anchors.centerIn: parent
        visible: !page.showsReport && !page.failed
        running: visible
        Accessible.name: L10n.text["common.loading"]
    }

    FilledButton {
        objectName: "report-retry"
        anchors.centerIn: parent
        visible: page.failed
        text: L10n.text["common.retry"]
        icon.source: Theme.icon("refresh")
        onClicked: reportModel.retry()
    }

    ListeningReportView {
        objectName: "report-content"
        anchors.fill: parent
        visible: page.showsReport
        report: reportModel.view
    }

    TrackWorkflowDialogs {
        anchors.fill: parent
        ui: reportModel.actions.ui
    }
}
