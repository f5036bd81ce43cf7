pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The administrator's music libraries: a setup guide for a new server, the
// library catalog with its folder picker, the scanner status, automatic
// updates and the scans. Pulling the list down reads the status again.
PageFrame {
    id: page

    property var route: ({})

    objectName: "management-page"
    title: L10n.text["management.title"]
    fallbackLocation: "/tracks"

    ManagementPageModel {
        id: admin
        onMessageRequested: text => App.showMessage(text)
        onLibraryCreated: nameField.clear()
        onPickerChanged: {
            if (admin.picker)
                picker.open()
            else
                picker.close()
        }
    }

    // An error panel: a rounded box in the error container colour.
    component ErrorPanel: Rectangle {
        id: panel
        property string heading: ""
        property string message: ""
        Layout.fillWidth: true
        implicitHeight: panelRow.implicitHeight + 24
        radius: 12
        color: Theme.errorContainer

        RowLayout {
            id: panelRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12
            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "error_outline"
                color: Theme.textOnErrorContainer
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: panel.heading
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.weight: Font.Bold
                    color: Theme.textOnErrorContainer
                }
                Label {
                    Layout.fillWidth: true
                    text: panel.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textOnErrorContainer
                }
            }
        }
    }

    // A label at the start and its value at the end.
    component ValueRow: RowLayout {
        id: valueRow
        property string label: ""
        property string value: ""
        property bool selectable: false
        Layout.fillWidth: true
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: valueRow.label
            textFormat: Text.PlainText
            color: Theme.textSecondary
            elide: Text.ElideRight
        }
        TextEdit {
            Layout.maximumWidth: 360
            text: valueRow.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: valueRow.selectable
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignRight
            color: Theme.text
            selectedTextColor: Theme.textOnPrimary
            selectionColor: Theme.primary
            font.pixelSize: Theme.bodyMedium
            activeFocusOnTab: false
            Accessible.role: Accessible.StaticText
            Accessible.name: valueRow.label + " " + text
        }
    }

    component Card: Rectangle {
        default property alias cardContent: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 32
        radius: Theme.cardRadius
        color: Theme.card
        ColumnLayout {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 10
        }
    }

    component CardTitle: HeadingText {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.titleMedium
        font.weight: Font.DemiBold
    }

    component BodyText: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
    }

    Flickable {
        id: flick
        objectName: "management-list"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 2 * Theme.pageMargin
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        // Pulled down past the top and let go: the status is read again.
        onDragEnded: {
            if (contentY < -72)
                admin.refreshStatus()
        }
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: Theme.pageMargin
            y: Theme.pageMargin
            width: flick.width - 2 * Theme.pageMargin
            spacing: 16

            BodyText {
                objectName: "management-intro"
                text: L10n.text["management.intro"]
            }

            // Setup guide ----------------------------------------------------
            Card {
                objectName: "setup-guide"
                visible: admin.showSetupGuide
                CardTitle { text: "完成曲库设置" }
                BodyText { text: "按顺序完成一次设置，音乐就会出现在曲目页和按目录浏览中。" }
                Repeater {
                    model: [
                        { title: "挂载音乐目录", text: "先在 Docker 或飞牛应用中授权并挂载音乐目录。" },
                        { title: "创建曲库", text: "在下方创建第一个曲库。" },
                        { title: "添加目录", text: "打开曲库的添加目录窗口，选择一个或多个目录。" },
                        { title: "扫描音乐库", text: "完成目录分配后，开始一次完整扫描。" }
                    ]
                    delegate: RowLayout {
                        id: step
                        required property var modelData
                        required property int index
                        readonly property bool done: admin.setupStepsDone[step.index] === true
                        Layout.fillWidth: true
                        spacing: 12
                        AppIcon {
                            Layout.alignment: Qt.AlignTop
                            name: step.done ? "check_circle" : "radio_button_unchecked"
                            color: step.done ? Theme.primary : Theme.outline
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: (step.index + 1) + ". " + step.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text
                                font.weight: Font.DemiBold
                            }
                            BodyText { text: step.modelData.text }
                        }
                    }
                }
            }

            // Library catalog ------------------------------------------------
            Card {
                objectName: "library-catalog"
                CardTitle { text: "曲库管理" }
                BodyText { text: "管理曲库、挂载目录和曲目索引。" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    TextField {
                        id: nameField
                        objectName: "library-name-field"
                        placeholderTextColor: Theme.placeholderText
                        Layout.fillWidth: true
                        placeholderText: "曲库名称"
                        Accessible.name: "曲库名称"
                        onAccepted: admin.createLibrary(text)
                    }
                    FilledButton {
                        objectName: "create-library"
                        text: "创建曲库"
                        enabled: !admin.creating
                        busy: admin.creating
                        onClicked: admin.createLibrary(nameField.text)
                    }
                }
                Label {
                    objectName: "catalog-error"
                    Layout.fillWidth: true
                    visible: admin.catalogErrorText.length > 0
                    text: admin.catalogErrorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.error
                }
                Item {
                    visible: admin.librariesPhase === "loading"
                    Layout.preferredHeight: 8
                }
                Label {
                    objectName: "libraries-error"
                    Layout.fillWidth: true
                    visible: admin.librariesPhase === "error"
                    text: admin.librariesErrorText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.error
                }
                BodyText {
                    objectName: "no-libraries"
                    visible: admin.librariesPhase === "empty"
                    text: "暂无曲库。创建曲库后即可分配授权目录。"
                }
                // In a Column, not the layout: the libraries change (Qt 6.4 layouts can
                // keep a freed delegate).
                Column {
                    Layout.fillWidth: true
                    Repeater {
                        model: admin.libraries
                        delegate: ColumnLayout {
                            id: entry
                            required property string libraryId
                            required property string name
                            required property string subtitle
                            required property var directoryPaths
                            required property var directoryIds
                            required property bool expanded
                            width: parent ? parent.width : 0
                            spacing: 4
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                ToolButton {
                                    id: libraryExpand
                                    objectName: "library-expand"
                                    icon.source: Theme.icon(entry.expanded ? "expand_less" : "expand_more")
                                    icon.color: Theme.text
                                    ToolTip.visible: hovered
                                    ToolTip.delay: Theme.toolTipDelay
                                    ToolTip.text: entry.name
                                    // The status card lists the library too: read within its card.
                                    Accessible.name: L10n.text["common.inContext"].arg("曲库管理")
                                                                                  .arg(entry.name + " " + entry.subtitle)
                                    // Qt 6.4 has no expanded state in QML: a toggle, on while
                                    // open. Once a screen reader is on, Qt reads the button's
                                    // own state in place of what QML gives; both say the same.
                                    checkable: true
                                    checked: entry.expanded
                                    Accessible.checkable: true
                                    Accessible.checked: entry.expanded
                                    onClicked: {
                                        libraryExpand.checked = Qt.binding(() => entry.expanded)
                                        admin.setLibraryExpanded(entry.libraryId, !entry.expanded)
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.name
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text
                                        font.weight: Font.DemiBold
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.subtitle
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.labelMedium
                                    }
                                }
                                ToolButton {
                                    objectName: "library-browse"
                                    icon.source: Theme.icon("folder_open")
                                    ToolTip.visible: hovered
                                    ToolTip.delay: Theme.toolTipDelay
                                    ToolTip.text: "添加目录"
                                    Accessible.name: ToolTip.text + "：" + entry.name
                                    onClicked: admin.browse(entry.libraryId)
                                }
                                ToolButton {
                                    objectName: "library-rename"
                                    icon.source: Theme.icon("edit")
                                    ToolTip.visible: hovered
                                    ToolTip.delay: Theme.toolTipDelay
                                    ToolTip.text: "重命名"
                                    Accessible.name: ToolTip.text + "：" + entry.name
                                    onClicked: renameDialog.ask(entry.libraryId, entry.name)
                                }
                                ToolButton {
                                    objectName: "library-delete"
                                    icon.source: Theme.icon("delete")
                                    ToolTip.visible: hovered
                                    ToolTip.delay: Theme.toolTipDelay
                                    ToolTip.text: "删除"
                                    Accessible.name: ToolTip.text + "：" + entry.name
                                    onClicked: {
                                        // The answer may come after the row was built again.
                                        const libraryId = entry.libraryId
                                        confirm.ask({
                                            title: "删除曲库“" + entry.name + "”？",
                                            message: "仅移除曲库索引，不删除磁盘文件。",
                                            confirmText: "删除",
                                            cancelText: "取消",
                                            destructive: true
                                        }, accepted => { if (accepted) admin.deleteLibrary(libraryId) })
                                    }
                                }
                            }
                            BodyText {
                                Layout.leftMargin: 48
                                visible: entry.expanded && entry.directoryPaths.length === 0
                                text: "尚未挂载目录"
                            }
                            // In a Column, not the layout: the rows change (Qt 6.4 layouts can keep a
                            // freed delegate).
                            Column {
                                Layout.fillWidth: true
                                Repeater {
                                    model: entry.expanded ? entry.directoryPaths : []
                                    delegate: RowLayout {
                                        id: directoryRow
                                        required property string modelData
                                        required property int index
                                        width: parent ? parent.width - 48 : 0
                                        x: 48
                                        TextEdit {
                                            Layout.fillWidth: true
                                            text: directoryRow.modelData
                                            textFormat: TextEdit.PlainText
                                            readOnly: true
                                            selectByMouse: true
                                            wrapMode: TextEdit.WrapAnywhere
                                            color: Theme.text
                                            selectedTextColor: Theme.textOnPrimary
                                            selectionColor: Theme.primary
                                            font.pixelSize: Theme.bodyMedium
                                            activeFocusOnTab: false
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                        }
                                        ToolButton {
                                            objectName: "directory-remove"
                                            icon.source: Theme.icon("remove_circle_outline")
                                            ToolTip.visible: hovered
                                            ToolTip.delay: Theme.toolTipDelay
                                            ToolTip.text: "移除"
                                            Accessible.name: ToolTip.text + " " + directoryRow.modelData
                                            onClicked: {
                                                // The answer may come after the row was built again.
                                                const libraryId = entry.libraryId
                                                const directoryId = entry.directoryIds[directoryRow.index]
                                                confirm.ask({
                                                    title: "移除挂载目录？",
                                                    message: "仅移除曲库索引，不删除磁盘文件。",
                                                    confirmText: "移除",
                                                    cancelText: "取消",
                                                    destructive: true
                                                }, accepted => {
                                                    if (accepted)
                                                        admin.removeDirectory(libraryId, directoryId)
                                                })
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // Status ---------------------------------------------------------
            Card {
                objectName: "status-card"
                RowLayout {
                    Layout.fillWidth: true
                    CardTitle { text: L10n.text["management.statusTitle"] }
                    ToolButton {
                        objectName: "refresh-status"
                        icon.source: Theme.icon("refresh")
                        enabled: !admin.statusLoading
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: L10n.text["management.refresh"]
                        Accessible.name: ToolTip.text
                        onClicked: admin.refreshStatus()
                    }
                }
                ProgressBar {
                    Layout.fillWidth: true
                    visible: admin.statusPhase === "loading"
                    indeterminate: true
                    Accessible.name: L10n.text["common.loading"]
                }
                ErrorPanel {
                    objectName: "status-error"
                    visible: admin.statusPhase === "error"
                    heading: L10n.text["management.statusReadFailed"]
                    message: admin.statusErrorText
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: admin.statusPhase === "value"
                    spacing: 8
                    ProgressBar {
                        Layout.fillWidth: true
                        visible: admin.serverScanning
                        indeterminate: true
                        Accessible.name: L10n.text["management.scanning"]
                    }
                    ValueRow { label: "曲库总数"; value: String(admin.statusLibraryCount) }
                    ValueRow { label: "曲目总数"; value: admin.statusTrackCount }
                    ValueRow {
                        visible: admin.statusLibraryCount === 0 && admin.musicDirectory.length > 0
                        label: L10n.text["management.musicDirectory"]
                        value: admin.musicDirectory
                        selectable: true
                    }
                    // In a Column, not the layout: the libraries change.
                    Column {
                        Layout.fillWidth: true
                        Repeater {
                            model: admin.statusLibraries
                            delegate: ColumnLayout {
                                id: statusEntry
                                required property string name
                                required property string subtitle
                                required property var directoryPaths
                                required property bool expanded
                                width: parent ? parent.width : 0
                                spacing: 2
                                RowLayout {
                                    Layout.fillWidth: true
                                    ToolButton {
                                        id: statusExpand
                                        objectName: "status-library-expand"
                                        icon.source: Theme.icon(statusEntry.expanded ? "expand_less" : "expand_more")
                                        icon.color: Theme.text
                                        ToolTip.visible: hovered
                                        ToolTip.delay: Theme.toolTipDelay
                                        ToolTip.text: statusEntry.name
                                        Accessible.name: L10n.text["common.inContext"]
                                                             .arg(L10n.text["management.statusTitle"])
                                                             .arg(statusEntry.name + " " + statusEntry.subtitle)
                                        checkable: true
                                        checked: statusEntry.expanded
                                        Accessible.checkable: true
                                        Accessible.checked: statusEntry.expanded
                                        onClicked: {
                                            statusExpand.checked = Qt.binding(() => statusEntry.expanded)
                                            admin.setStatusLibraryExpanded(statusEntry.name, !statusEntry.expanded)
                                        }
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 0
                                        Label {
                                            Layout.fillWidth: true
                                            text: statusEntry.name
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            color: Theme.text
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: statusEntry.subtitle
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            color: Theme.textSecondary
                                            font.pixelSize: Theme.labelMedium
                                        }
                                    }
                                }
                                BodyText {
                                    Layout.leftMargin: 48
                                    visible: statusEntry.expanded && statusEntry.directoryPaths.length === 0
                                    text: "尚未挂载目录"
                                }
                                // In a Column, not the layout: the rows change.
                                Column {
                                    Layout.fillWidth: true
                                    Repeater {
                                        model: statusEntry.expanded ? statusEntry.directoryPaths : []
                                        delegate: TextEdit {
                                            required property string modelData
                                            width: parent ? parent.width - 48 : 0
                                            x: 48
                                            text: modelData
                                            textFormat: TextEdit.PlainText
                                            readOnly: true
                                            selectByMouse: true
                                            wrapMode: TextEdit.WrapAnywhere
                                            color: Theme.text
                                            selectedTextColor: Theme.textOnPrimary
                                            selectionColor: Theme.primary
                                            font.pixelSize: Theme.bodyMedium
                                            activeFocusOnTab: false
                                            Accessible.role: Accessible.StaticText
                                            Accessible.name: text
                                        }
                                    }
                                }
                            }
                        }
                    }
                    ValueRow {
                        objectName: "scanner-state"
                        label: L10n.text["management.scannerStatus"]
                        value: admin.serverScanning ? L10n.text["management.scanning"] : L10n.text["management.idle"]
                    }
                    ValueRow {
                        objectName: "last-scan"
                        label: L10n.text["management.lastScan"]
                        value: admin.lastScanText
                    }
                    ErrorPanel {
                        visible: admin.lastScanErrorText.length > 0
                        heading: L10n.text["management.lastScanError"]
                        message: admin.lastScanErrorText
                    }
                }
            }

            // Automatic updates ----------------------------------------------
            Card {
                objectName: "watch-card"
                CardTitle { text: L10n.text["management.watchTitle"] }
                BodyText { text: L10n.text["management.watchDescription"] }
                ProgressBar {
                    Layout.fillWidth: true
                    visible: admin.watchPhase === "loading"
                    indeterminate: true
                    Accessible.name: L10n.text["common.loading"]
                }
                ErrorPanel {
                    objectName: "watch-error"
                    visible: admin.watchPhase === "error"
                    heading: L10n.text["management.watchReadFailed"]
                    message: admin.watchErrorText
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: admin.watchPhase === "value"
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label {
                            Layout.fillWidth: true
                            text: L10n.text["management.watchSwitch"]
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                        }
                        Label {
                            objectName: "watcher-state"
                            Layout.fillWidth: true
                            text: admin.watcherActive ? L10n.text["management.watcherActive"]
                                                      : L10n.text["management.watcherInactive"]
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                        }
                    }
                    Switch {
                        objectName: "watch-switch"
                        checked: admin.watchEnabled
                        enabled: !admin.updatingWatch
                        Accessible.name: L10n.text["management.watchSwitch"]
                        onToggled: admin.setWatchEnabled(checked)
                    }
                }
                ErrorPanel {
                    visible: admin.watchPhase === "value" && admin.watchLastErrorText.length > 0
                    heading: L10n.text["management.watchError"]
                    message: admin.watchLastErrorText
                }
                ErrorPanel {
                    objectName: "watch-change-error"
                    visible: admin.watchChangeErrorText.length > 0
                    heading: L10n.text["management.watchUpdateFailed"]
                    message: admin.watchChangeErrorText
                }
            }

            // Scans ----------------------------------------------------------
            Card {
                objectName: "scan-card"
                CardTitle { text: L10n.text["management.scanTitle"] }
                BodyText { text: L10n.text["management.scanDescription"] }
                ProgressBar {
                    Layout.fillWidth: true
                    visible: admin.busy
                    indeterminate: true
                    Accessible.name: L10n.text["management.scanningLibrary"]
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 12
                    FilledButton {
                        objectName: "scan_full"
                        text: admin.busy ? L10n.text["management.scanningLibrary"] : L10n.text["management.fullScan"]
                        icon.source: admin.runningScan === "full" ? "" : Theme.icon("refresh")
                        busy: admin.runningScan === "full"
                        leftPadding: busy ? 44 : 16
                        enabled: !admin.busy
                        onClicked: admin.scan("full")
                    }
                    Button {
                        id: incremental
                        objectName: "scan_incremental"
                        text: admin.busy ? L10n.text["management.scanningLibrary"] : L10n.text["management.incrementalScan"]
                        icon.source: admin.runningScan === "incremental" ? "" : Theme.icon("update")
                        leftPadding: admin.runningScan === "incremental" ? 44 : 16
                        flat: true
                        enabled: !admin.busy
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                        // As tall as the filled button beside it.
                        background: Rectangle {
                            implicitHeight: incremental.Material.buttonHeight
                            radius: height / 2
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.outline
                        }
                        AppBusyIndicator {
                            objectName: "scan_incremental-spinner"
                            visible: admin.runningScan === "incremental"
                            running: visible
                            width: 22
                            height: 22
                            anchors.left: parent.left
                            anchors.leftMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.ignored: true
                        }
                    }
                }
                ErrorPanel {
                    objectName: "scan-error"
                    visible: admin.scanErrorText.length > 0
                    heading: L10n.text["management.scanRequestFailed"]
                    message: admin.scanErrorText
                }
            }

            // Last scan result -----------------------------------------------
            Card {
                objectName: "scan-result"
                visible: admin.hasLastScanResult
                RowLayout {
                    Layout.fillWidth: true
                    AppIcon { name: "check_circle"; color: Theme.primary }
                    CardTitle { text: L10n.text["management.latestScanResult"] }
                }
                ValueRow { objectName: "result-total"; label: L10n.text["management.totalTracks"]; value: admin.lastResultTotal }
                ValueRow {
                    objectName: "result-returned"
                    visible: admin.lastResultReturned.length > 0
                    label: L10n.text["management.returnedTracks"]
                    value: admin.lastResultReturned
                }
                ValueRow { label: L10n.text["management.completedAt"]; value: admin.lastResultCompletedAt }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "management-confirm"
    }

    // Held outside the dialogs: an id inside a popup's content would be set at once.
    readonly property TextField renameInput: TextField {
        id: renameField
        objectName: "rename-library-field"
        placeholderTextColor: Theme.placeholderText
        placeholderText: "曲库名称"
        Accessible.name: "曲库名称"
        onAccepted: renameDialog.finish(true)
    }

    // The directory picker's content: about 480 x 520 with the lines around the tree.
    readonly property ColumnLayout pickerContent: ColumnLayout {
            spacing: 8
            BodyText {
                Layout.preferredWidth: Math.min(480, page.width - 96)
                text: "展开授权根，可勾选多个任意层级目录后一次加入；也可直接加入授权根本身。"
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "picker-selected-count"
                    Layout.fillWidth: true
                    text: "已选 " + (picker.pickerModel ? picker.pickerModel.selectedCount : 0) + " 个目录"
                    textFormat: Text.PlainText
                    color: Theme.text
                }
                Button {
                    objectName: "picker-clear"
                    flat: true
                    text: "清空"
                    Accessible.name: text
                    enabled: picker.pickerModel !== null && !picker.pickerModel.adding
                             && picker.pickerModel.selectedCount > 0
                    onClicked: picker.pickerModel.clearSelection()
                }
            }
            ListView {
                id: tree
                objectName: "picker-tree"
                RowFocus.enabled: true
                Layout.fillWidth: true
                Layout.preferredWidth: Math.min(480, page.width - 96)
                Layout.preferredHeight: Math.max(160, Math.min(400, page.height - 320))
                clip: true
                reuseItems: true
                model: picker.pickerModel ? picker.pickerModel.rows : null
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: node
                    required property int index
                    required property string kind
                    required property string label
                    required property string stateText
                    required property bool occupied
                    required property bool expanded
                    required property bool expandable
                    required property bool loading
                    required property bool selected
                    required property bool selectable
                    required property bool isRoot
                    required property int indent
                    width: ListView.view.width
                    implicitHeight: kind === "folder" ? 52 : 28
                    ListView.onPooled: node.visible = false
                    ListView.onReused: node.visible = true

                    ProgressBar {
                        visible: node.kind === "loading"
                        x: node.indent
                        width: parent.width - node.indent
                        anchors.verticalCenter: parent.verticalCenter
                        indeterminate: true
                        Accessible.name: L10n.text["common.loading"]
                    }
                    Label {
                        visible: node.kind === "empty"
                        x: node.indent
                        anchors.verticalCenter: parent.verticalCenter
                        text: "该目录下无子目录"
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                    }
                    RowLayout {
                        visible: node.kind === "folder"
                        x: node.indent
                        width: parent.width - node.indent
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        ToolButton {
                            objectName: "picker-expand"
                            Layout.preferredWidth: 36
                            icon.source: Theme.icon(node.expanded ? "expand_more"
                                                                  : (node.expandable || node.isRoot ? "chevron_right" : "remove"))
                            enabled: !node.loading && (node.expandable || node.isRoot)
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: node.expanded ? "收起目录" : "展开目录"
                            Accessible.name: ToolTip.text + " " + node.label
                            onClicked: picker.pickerModel.toggle(node.index)
                        }
                        CheckBox {
                            objectName: "picker-check"
                            checked: node.selected
                            enabled: node.selectable
                            Accessible.name: node.label + " " + node.stateText
                            onToggled: picker.pickerModel.toggleSelection(node.index)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                Layout.fillWidth: true
                                text: node.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                            }
                            Label {
                                Layout.fillWidth: true
                                text: node.stateText
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: node.occupied ? Theme.error : Theme.textSecondary
                                font.pixelSize: Theme.labelMedium
                            }
                        }
                        Button {
                            objectName: "picker-add-one"
                            flat: true
                            text: node.isRoot ? "加入根目录" : "加入"
                            enabled: node.selectable
                            Accessible.name: text + " " + node.label
                            onClicked: picker.pickerModel.addOne(node.index)
                        }
                    }
                }
            }
            Label {
                objectName: "picker-error"
                Layout.fillWidth: true
                visible: picker.pickerModel !== null && picker.pickerModel.errorText.length > 0
                text: picker.pickerModel ? picker.pickerModel.errorText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.error
            }
        }

    // Rename ------------------------------------------------------------------
    AppDialog {
        id: renameDialog
        objectName: "rename-library-dialog"

        property string libraryId: ""
        property bool answered: true

        function ask(id, name) {
            libraryId = id
            renameField.text = name
            answered = false
            open()
            renameField.forceActiveFocus()
        }
        function finish(save) {
            if (answered)
                return
            answered = true
            close()
            if (save && renameField.text.trim().length > 0)
                admin.renameLibrary(libraryId, renameField.text.trim())
        }

        title: "重命名曲库"
        width: Math.min(420, page.width - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: finish(false)

        contentItem: page.renameInput

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "rename-cancel"
                flat: true
                text: "取消"
                Accessible.name: text
                onClicked: renameDialog.finish(false)
            }
            Button {
                objectName: "rename-save"
                flat: true
                text: "保存"
                Accessible.name: text
                onClicked: renameDialog.finish(true)
            }
        }
    }

    // Directory picker ----------------------------------------------------------
    AppDialog {
        id: picker
        objectName: "directory-picker"

        readonly property var pickerModel: admin.picker

        title: pickerModel ? pickerModel.title : ""
        closePolicy: Popup.CloseOnEscape
        onClosed: admin.closePicker()

        Connections {
            target: picker.pickerModel
            function onFinished() { picker.close() }
        }

        contentItem: page.pickerContent

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "picker-close"
                flat: true
                text: "关闭"
                Accessible.name: text
                onClicked: picker.close()
            }
            FilledButton {
                objectName: "picker-add-selected"
                text: picker.pickerModel && picker.pickerModel.adding
                      ? "正在加入…" : "加入已选 (" + (picker.pickerModel ? picker.pickerModel.selectedCount : 0) + ")"
                enabled: picker.pickerModel !== null && !picker.pickerModel.adding && picker.pickerModel.selectedCount > 0
                onClicked: picker.pickerModel.addSelected()
            }
        }
    }
}
