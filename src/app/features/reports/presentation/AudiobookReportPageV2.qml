import QtQuick
import QtQuick.Controls
import Velorune

// The audiobook listening report of the current year in the shared report
// view: a spinner while it loads, only a reload button after a failure. The
// year is taken again each time the page comes on stage.
Page {
    id: page

    property var route: ({})
    property string initialQuery: ""

    objectName: "audiobook-report-page"
    title: "听书报告"
    background: Rectangle { color: Theme.scaffold }

    onVisibleChanged: {
        if (visible)
            reportModel.takeYear()
    }

    AudiobookReportPageModel {
        id: reportModel
    }

    AudiobookLoading {
        anchors.centerIn: parent
        visible: reportModel.phase === "loading"
    }

    AudiobookRetry {
        anchors.centerIn: parent
        visible: reportModel.phase === "error"
        onRetryRequested: reportModel.retry()
    }

    ListeningReportView {
        objectName: "audiobook-report-content"
        anchors.fill: parent
        visible: reportModel.phase === "ready"
        report: reportModel.view
    }
}
