pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velorune

// The sleep timer sheet: while a timer is active, its countdown and a cancel
// button; otherwise the form that starts one, for a number of minutes or
// until a time of day, pausing at once or after the current track. The
// form's choices start afresh each time the sheet opens.
Popup {
    id: root

    // A player's own words for the current item ("" keeps the song's).
    property string afterCurrentLabel: ""
    property string waitingLabel: ""
    // Over the audiobook player's own timer.
    property bool audiobook: false

    readonly property string effectiveAfterCurrentLabel: afterCurrentLabel.length > 0 ? afterCurrentLabel
        : L10n.text["sleepTimer.pauseAfterCurrent"]
    readonly property string effectiveWaitingLabel: waitingLabel.length > 0 ? waitingLabel
        : L10n.text["sleepTimer.waitingForCurrent"]

    // The form: 0 the custom field, else the preset's minutes. It opens on
    // the 30-minute preset (the custom field holds 30 too).
    property int presetMinutes: 0
    property bool endTimeMode: false
    property bool afterCurrentTrack: false
    property int endHour: -1
    property int endMinute: -1
    readonly property bool hasEndTime: endHour >= 0 && endMinute >= 0
    // How far a focus ring reaches beyond its control.
    readonly property int ringRoom: 6

    function reset() {
        presetMinutes = 30
        durationField.text = "30"
        endTimeMode = false
        afterCurrentTrack = false
        immediateRadio.checked = true
        const end = timer.defaultEndMinuteOfDay()
        endHour = Math.floor(end / 60)
        endMinute = end % 60
    }

    function start() {
        let error = ""
        if (!endTimeMode)
            error = timer.startFor(presetMinutes, durationField.text, afterCurrentTrack)
        else if (!hasEndTime)
            error = L10n.text["sleepTimer.selectEndTime"]
        else
            error = timer.startUntil(endHour, endMinute, afterCurrentTrack)
        if (error.length > 0)
            App.showMessage(error)
        else
            close()
    }

    objectName: "sleep-timer-sheet"
    parent: Overlay.overlay
    modal: true
    // Escape closes a popup only while it holds the focus.
    focus: true
    width: parent ? parent.width : 0
    height: Math.min(content.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.9 : 0)
    x: 0
    y: parent ? parent.height - height : 0
    // 20 to the content: the rest lies inside the scrolling area, room for
    // the rings of the controls at its sides.
    leftPadding: 20 - ringRoom
    rightPadding: 20 - ringRoom
    topPadding: 12
    bottomPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: ModalDim {}
    onAboutToShow: reset()

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.foreground: Theme.text

    background: Rectangle {
        color: Theme.card
        radius: 28
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
        // The drag handle.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 32
            height: 4
            radius: 2
            color: Theme.outline
            opacity: 0.6
        }
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: root.parent ? root.parent.height : 0; duration: Theme.animationDuration }
    }

    SleepTimerModel {
        id: timer
        audiobook: root.audiobook
    }

    PopupName { popup: root; name: L10n.text["sleepTimer.heading"] }

    // A choice among its row: a radio button, so a screen reader hears which
    // one is made (Qt 6.4 reads a button by its own state whatever it is
    // given). A press chooses it; `selected` says whether it is chosen.
    component Chip: RadioButton {
        id: chip
        property bool selected: false
        autoExclusive: false
        checked: selected
        indicator: null
        leftPadding: 14
        rightPadding: 14
        topPadding: 14
        bottomPadding: 14
        topInset: 6
        bottomInset: 6
        Accessible.name: text
        onClicked: chip.checked = Qt.binding(() => chip.selected)
        contentItem: Label {
            text: chip.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: chip.selected ? Theme.textOnPrimaryContainer : Theme.text
            font.pixelSize: Theme.bodyMedium
            font.weight: chip.selected ? Font.DemiBold : Font.Normal
        }
        background: Rectangle {
            implicitHeight: 36
            radius: 10
            color: chip.selected ? Theme.primaryContainer : "transparent"
            border.width: 1
            border.color: chip.selected ? Theme.primary : Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, 0.7)
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.text
                opacity: chip.pressed ? 0.1 : chip.hovered ? 0.05 : 0
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: root.ringRoom
            width: scroller.width - 2 * root.ringRoom
            spacing: 12

            HeadingText {
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: L10n.text["sleepTimer.heading"]
                color: Theme.text
                font.pixelSize: Theme.titleLarge
                font.weight: Font.DemiBold
            }

            // While a timer runs.
            ColumnLayout {
                objectName: "sleep-timer-active"
                Layout.fillWidth: true
                visible: timer.active
                spacing: 16

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    Rectangle {
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Theme.primaryContainer
                        AppIcon {
                            anchors.centerIn: parent
                            name: "timer"
                            size: 24
                            color: Theme.textOnPrimaryContainer
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "sleep-timer-status"
                            Layout.fillWidth: true
                            text: timer.waiting ? root.effectiveWaitingLabel
                                : L10n.text["sleepTimer.remaining"].arg(timer.remaining)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Medium
                            Accessible.name: text
                        }
                        Label {
                            objectName: "sleep-timer-stop-mode"
                            Layout.fillWidth: true
                            text: timer.afterCurrentTrack ? root.effectiveAfterCurrentLabel
                                                          : L10n.text["sleepTimer.pauseImmediately"]
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.name: text
                        }
                    }
                }

                Button {
                    objectName: "sleep-timer-cancel"
                    Layout.fillWidth: true
                    flat: true
                    text: L10n.text["sleepTimer.cancelTimer"]
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    onClicked: timer.cancel()
                    background: Rectangle {
                        implicitHeight: 44
                        radius: 22
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.outline
                    }
                }
            }

            // The start form.
            ColumnLayout {
                objectName: "sleep-timer-form"
                Layout.fillWidth: true
                visible: !timer.active
                spacing: 10

                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Chip {
                        objectName: "sleep-timer-duration-mode"
                        text: L10n.text["sleepTimer.duration"]
                        selected: !root.endTimeMode
                        onClicked: root.endTimeMode = false
                    }
                    Chip {
                        objectName: "sleep-timer-end-time-mode"
                        text: L10n.text["sleepTimer.endTime"]
                        selected: root.endTimeMode
                        onClicked: root.endTimeMode = true
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    visible: !root.endTimeMode
                    spacing: 8
                    Repeater {
                        model: [15, 20, 30, 45]
                        delegate: Chip {
                            required property int modelData
                            objectName: "sleep-timer-preset-" + modelData
                            text: L10n.text["sleepTimer.presetMinutes"].arg(modelData)
                            selected: root.presetMinutes === modelData
                            onClicked: root.presetMinutes = modelData
                        }
                    }
                    Chip {
                        objectName: "sleep-timer-preset-custom"
                        text: L10n.text["sleepTimer.custom"]
                        selected: root.presetMinutes === 0
                        onClicked: root.presetMinutes = 0
                    }
                }

                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    visible: durationField.visible
                    text: durationField.placeholderText
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.ignored: true
                }

                // Kept while the sheet is open, whatever is chosen meanwhile.
                TextField {
                    id: durationField
                    objectName: "sleep-timer-duration-input"
                    placeholderTextColor: Theme.placeholderText
                    Layout.fillWidth: true
                    visible: !root.endTimeMode && root.presetMinutes === 0
                    text: "30"
                    placeholderText: L10n.text["sleepTimer.durationHint"]
                    rightPadding: suffix.implicitWidth + 24
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                    selectByMouse: true
                    Accessible.name: placeholderText
                    onAccepted: root.start()

                    Label {
                        id: suffix
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: L10n.text["sleepTimer.minutesUnit"]
                        color: Theme.textSecondary
                        Accessible.ignored: true
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    visible: root.endTimeMode
                    spacing: 6

                    Button {
                        objectName: "sleep-timer-end-time-picker"
                        Layout.fillWidth: true
                        flat: true
                        icon.source: Theme.icon("schedule")
                        icon.color: Theme.primary
                        text: root.hasEndTime ? timer.clockText(root.endHour, root.endMinute)
                                              : L10n.text["sleepTimer.selectEndTime"]
                        Accessible.name: text
                        onClicked: {
                            const start = root.hasEndTime ? root.endHour * 60 + root.endMinute : timer.defaultEndMinuteOfDay()
                            timeDialog.openAt(Math.floor(start / 60), start % 60)
                        }
                        background: Rectangle {
                            implicitHeight: 44
                            radius: 22
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.outline
                        }
                    }
                    Label {
                        objectName: "sleep-timer-end-time-hint"
                        Layout.fillWidth: true
                        visible: root.hasEndTime
                        text: root.hasEndTime && root.visible ? timer.endTimeHint(root.endHour, root.endMinute) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.textSecondary
                        font.pixelSize: Theme.labelMedium
                        Accessible.name: text
                    }
                }

                HeadingText {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    text: L10n.text["sleepTimer.whenEnds"]
                    color: Theme.text
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.Medium
                }

                RadioButton {
                    id: immediateRadio
                    objectName: "sleep-timer-stop-immediately"
                    text: L10n.text["sleepTimer.pauseImmediately"]
                    checked: true
                    Accessible.name: text
                    onCheckedChanged: root.afterCurrentTrack = !checked
                }
                RadioButton {
                    objectName: "sleep-timer-stop-after-current"
                    text: root.effectiveAfterCurrentLabel
                    Accessible.name: text
                }

                FilledButton {
                    objectName: "sleep-timer-start"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: L10n.text["sleepTimer.start"]
                    onClicked: root.start()
                }
            }
        }
    }

    SleepTimerTimeDialog {
        id: timeDialog
        onChosen: (hour, minute) => {
            if (root.visible) {
                root.endHour = hour
                root.endMinute = minute
            }
        }
    }
}
