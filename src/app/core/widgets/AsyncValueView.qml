import QtQuick
import Velorune

// Shows an asynchronous value: its data through `dataComponent`, a loading
// placeholder, or the error panel. `asyncValue` is an AsyncValueState or a
// plain object {loading, hasValue, error, refreshing, reloading}; the data
// component reads the data from the page's view-model.
// A refresh keeps the data (or the error) on screen; a reload caused by a
// changed dependency shows loading; an error wins over earlier data.
Item {
    id: root

    property var asyncValue: null
    // Built while there is data to show.
    property Component dataComponent: null
    property bool showRetry: false

    signal retryRequested()

    readonly property string errorText: asyncValue && asyncValue.error ? String(asyncValue.error) : ""
    // "loading", "error" or "data".
    readonly property string phase: pick(asyncValue)

    function pick(v) {
        if (!v)
            return "loading"
        const hasError = !!v.error
        if (v.loading) {
            if (!v.refreshing || v.reloading)
                return "loading"
            if (hasError)
                return "error"
            return v.hasValue ? "data" : "loading"
        }
        if (hasError)
            return "error"
        return v.hasValue ? "data" : "loading"
    }

    LoadingState {
        objectName: "async-value-loading"
        anchors.fill: parent
        visible: root.phase === "loading"
    }

    ErrorState {
        objectName: "async-value-error"
        anchors.fill: parent
        visible: root.phase === "error"
        message: root.errorText
        showRetry: root.showRetry
        onRetryRequested: root.retryRequested()
    }

    Loader {
        objectName: "async-value-data"
        anchors.fill: parent
        active: root.phase === "data" && root.dataComponent !== null
        sourceComponent: root.dataComponent
    }
}
