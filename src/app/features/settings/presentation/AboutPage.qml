import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The application's name, logo, version and tagline, the release check and
// the diagnostics export, and the release page when the build names one.
PageFrame {
    id: root

    property var route: ({})

    objectName: "about-page"
    title: L10n.text["about.title"]
    fallbackLocation: "/settings"

    AboutPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onMessageRequested(text) {
            messages.show(text)
        }

        function onUpdateAvailable(version) {
            updateDialog.ask({
                title: L10n.text["about.updateTitle"],
                message: L10n.text["about.updateText"].arg(version),
                confirmText: L10n.text["about.openDownload"],
                cancelText: L10n.text["common.cancel"]
            }, accepted => {
                pageModel.updateDialogClosed()
                if (accepted)
                    pageModel.openUpdatePage()
            })
        }
    }

    Flickable {
        id: flick
        objectName: "about-list"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 32, 420)
            x: (flick.width - width) / 2
            y: 24
            spacing: 12

            Image {
                objectName: "about-logo"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 136
                Layout.preferredHeight: 136
                source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                sourceSize.width: 272
                sourceSize.height: 272
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: L10n.text["common.appName"]
            }

            HeadingText {
                objectName: "about-name"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["common.appName"]
                color: Theme.text
                font.pixelSize: Theme.titleLarge * 1.4
                font.weight: Font.DemiBold
            }

            Label {
                objectName: "about-version"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["about.version"].arg(pageModel.version)
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }

            Label {
                objectName: "about-tagline"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: L10n.text["about.tagline"]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.bodyLarge
                Accessible.name: text
            }

            SettingsCard {
                Layout.fillWidth: true
                Layout.topMargin: 12
                rowSpacing: 0

                SettingsLinkRow {
                    objectName: "about-check-updates"
                    iconName: "system_update"
                    busy: pageModel.checking
                    enabled: !pageModel.checking && pageModel.updateCheckAvailable
                    trailingIcon: ""
                    text: L10n.text["about.checkUpdates"]
                    subtitle: pageModel.updateCheckAvailable ? L10n.text["about.checkUpdatesSubtitle"]
                                                             : L10n.text["about.noUpdateCheck"]
                    onClicked: pageModel.checkForUpdates()
                }

                MenuSeparator { Layout.fillWidth: true }

                SettingsLinkRow {
                    objectName: "about-export-diagnostic-log"
                    iconName: "bug_report"
                    // Busy, not disabled: a disabled row would hand the
                    // focus to the page around it and have it back after.
                    // Pressed again meanwhile, it does nothing.
                    busy: pageModel.exporting
                    trailingIcon: ""
                    text: "Export diagnostic log"
                    subtitle: "Export recent playback and background logs for troubleshooting."
                    onClicked: pageModel.exportDiagnostics()
                }

                MenuSeparator {
                    Layout.fillWidth: true
                    visible: pageModel.releasePageUrl.length > 0
                }

                SettingsLinkRow {
                    objectName: "about-release-page"
                    visible: pageModel.releasePageUrl.length > 0
                    iconName: "new_releases"
                    trailingIcon: "open_in_new"
                    text: L10n.text["about.releasePage"]
                    subtitle: pageModel.releasePageUrl
                    onClicked: pageModel.openReleasePage()
                }
            }
        }
    }

    ConfirmDialog {
        id: updateDialog
    }

    MessageBar {
        id: messages
        objectName: "about-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
