import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Lets the signed-in user approve, from this device, a web login of the
// server it is connected to, or another device's LAN authorisation, from a
// pasted QR text. The page stays open; its message tells the outcome.
PageFrame {
    id: root

    objectName: "qr-login-confirmation-page"
    title: "确认网页登录"
    pushedPage: true

    QRLoginConfirmationPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onLanAuthorizationConfirmationRequested(deviceName, confirmCode, callbackHost, serverBaseUrl,
                                                         username) {
            lanDialog.askFor(deviceName, confirmCode, callbackHost, serverBaseUrl, username,
                             accepted => pageModel.answerDialog(accepted))
        }

        function onWebLoginConfirmationRequested(serverName, serverUrl, username, role) {
            let lines = ["目标服务器：" + serverName, serverUrl, "当前账户：" + username]
            if (role.length > 0)
                lines.push("角色：" + role)
            webDialog.ask({ message: lines.join("\n") }, accepted => pageModel.answerDialog(accepted))
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 16

            Pane {
                objectName: "qr-login-account-card"
                Layout.fillWidth: true
                padding: 16
                background: Rectangle {
                    color: Theme.card
                    radius: Theme.cardRadius
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 16

                    AppIcon {
                        name: "account_circle"
                        size: 40
                        color: Theme.primary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Label {
                            objectName: "qr-login-account-name"
                            Layout.fillWidth: true
                            text: pageModel.signedIn ? pageModel.username : "未登录"
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Medium
                            Accessible.name: text
                        }

                        Label {
                            objectName: "qr-login-account-server"
                            Layout.fillWidth: true
                            text: "当前服务器：" + (pageModel.signedIn ? pageModel.serverBaseUrl : "-")
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.name: text
                        }
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "粘贴从网页二维码复制的文本。"
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                Accessible.name: text
            }

            ScrollView {
                Layout.fillWidth: true
                // Four lines at least, eight at most; scrolls beyond that.
                Layout.preferredHeight: Math.max(fieldMetrics.lineSpacing * 4,
                                                 Math.min(payloadField.contentHeight, fieldMetrics.lineSpacing * 8))
                                        + payloadField.topPadding + payloadField.bottomPadding

                TextArea {
                    id: payloadField
                    objectName: "qr-login-payload-field"
                    placeholderTextColor: Theme.placeholderText
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    selectByMouse: true
                    placeholderText: "{\"type\":\"velorune-login\", ...}"
                    Accessible.name: placeholderText
                }
            }

            FontMetrics {
                id: fieldMetrics
                font: payloadField.font
            }

            FilledButton {
                objectName: "qr-login-review-button"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.controlHeight
                enabled: !pageModel.busy
                text: "查看登录请求"
                icon.source: Theme.icon("content_paste")
                Accessible.name: text
                onClicked: pageModel.handlePayload(payloadField.text)
            }

            AppBusyIndicator {
                objectName: "qr-login-progress"
                Layout.alignment: Qt.AlignHCenter
                visible: pageModel.busy
                running: visible
                Accessible.name: "加载中..."
            }

            Label {
                objectName: "qr-login-message"
                Layout.fillWidth: true
                visible: pageModel.message.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: pageModel.message
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }

    LanAuthorizationDialog {
        id: lanDialog
    }

    ConfirmDialog {
        id: webDialog
        title: "允许网页登录？"
        cancelText: "取消"
        confirmText: "确认登录"
    }
}
