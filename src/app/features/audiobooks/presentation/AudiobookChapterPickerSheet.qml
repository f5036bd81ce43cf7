pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The chapters of a found book to queue for download: a sheet that opens at
// three quarters of the window and can be dragged by its handle between 40 %
// and 95 %. It follows its picker: open while the picker is shown, and a
// sheet closed by the user closes the picker.
Popup {
    id: sheet

    property AudiobookChapterPickerModel picker: null
    // Share of the window's height.
    property real heightShare: 0.75

    objectName: "audiobook-chapter-picker"
    parent: Overlay.overlay
    modal: true
    focus: true
    width: parent ? parent.width : 0
    height: parent ? parent.height * heightShare : 0
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: ModalDim {}

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text

    readonly property bool pickerShown: picker !== null && picker.shown
    onPickerShownChanged: {
        if (pickerShown) {
            heightShare = 0.75;
            open();
        } else {
            close();
        }
    }
    onClosed: {
        if (picker)
            picker.close();
    }

    background: Rectangle {
        color: Theme.card
        radius: 16
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Drag handle: the sheet's height follows the pointer.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 24

            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 4
                radius: 2
                color: Theme.textSecondary
                opacity: 0.5
            }

            DragHandler {
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                property real startShare: 0.75
                onActiveChanged: {
                    if (active)
                        startShare = sheet.heightShare;
                }
                onTranslationChanged: {
                    if (!active || !sheet.parent || sheet.parent.height <= 0)
                        return;
                    const share = startShare - translation.y / sheet.parent.height;
                    sheet.heightShare = Math.max(0.4, Math.min(0.95, share));
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 8

            Column {
                Layout.fillWidth: true
                spacing: 2

                HeadingText {
                    objectName: "audiobook-chapter-picker-title"
                    width: parent.width
                    text: sheet.picker ? sheet.picker.title : ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.weight: Font.Bold
                    color: Theme.text
                }
                Label {
                    objectName: "audiobook-chapter-picker-counts"
                    width: parent.width
                    text: sheet.picker ? "共 " + sheet.picker.chapters.count + " 章 · 已选 "
                                         + sheet.picker.selectedCount + " 章" : ""
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }

            TextButton {
                objectName: "audiobook-chapter-picker-all"
                text: sheet.picker && sheet.picker.allSelected ? "取消全选" : "全选"
                onClicked: sheet.picker.toggleAll()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: 1
            color: Theme.outline
            opacity: 0.4
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            AudiobookLoading {
                anchors.fill: parent
                visible: sheet.picker !== null && sheet.picker.loading
            }

            Label {
                objectName: "audiobook-chapter-picker-error"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                visible: sheet.picker !== null && !sheet.picker.loading && sheet.picker.errorText !== ""
                text: sheet.picker ? sheet.picker.errorText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.error
                Accessible.name: text
            }

            ListView {
                objectName: "audiobook-chapter-picker-list"
                RowFocus.enabled: true
                anchors.fill: parent
                visible: sheet.picker !== null && !sheet.picker.loading && sheet.picker.errorText === ""
                clip: true
                model: sheet.picker ? sheet.picker.chapters : null
                ScrollBar.vertical: ScrollBar {}

                delegate: CheckDelegate {
                    id: chapterRow
                    required property int index
                    required property string label
                    required property string length
                    required property bool selected

                    objectName: "audiobook-chapter-picker-row-" + index
                    width: ListView.view ? ListView.view.width : 0
                    checked: selected
                    text: label
                    Accessible.name: length !== "" ? label + "，" + length : label
                    onToggled: sheet.picker.toggle(index)

                    contentItem: Column {
                        rightPadding: chapterRow.indicator ? chapterRow.indicator.width + chapterRow.spacing : 0
                        Label {
                            width: parent.width - parent.rightPadding
                            text: chapterRow.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.text
                        }
                        Label {
                            visible: chapterRow.length !== ""
                            text: chapterRow.length
                            color: Theme.textSecondary
                            font.pixelSize: Theme.labelMedium
                        }
                    }
                }
            }
        }

        FilledButton {
            objectName: "audiobook-chapter-picker-download"
            Layout.fillWidth: true
            Layout.margins: 16
            enabled: sheet.picker !== null && sheet.picker.selectedCount > 0 && !sheet.picker.submitting
            busy: sheet.picker !== null && sheet.picker.submitting
            text: "下载已选 " + (sheet.picker ? sheet.picker.selectedCount : 0) + " 个章节"
            onClicked: sheet.picker.submit()
        }
    }
}
