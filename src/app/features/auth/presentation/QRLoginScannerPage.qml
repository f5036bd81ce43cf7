import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Reads a pasted login QR text or server address (there is no camera view)
// and acts on it: the server address goes back to the login page, a token
// signs in, a web login or another device's LAN authorisation is approved.
PageFrame {
    id: root

    objectName: "qr-login-scanner-page"
    title: "扫码登录"
    pushedPage: true

    QRLoginScannerPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onLanAuthorizationConfirmationRequested(deviceName, confirmCode, callbackHost, serverBaseUrl,
                                                         username) {
            lanDialog.askFor(deviceName, confirmCode, callbackHost, serverBaseUrl, username,
                             accepted => pageModel.answerDialog(accepted))
        }

        function onWebLoginConfirmationRequested(serverName, username) {
            webDialog.ask({ message: "目标服务：" + serverName + "\n当前授权账户：" + username },
                          accepted => pageModel.answerDialog(accepted))
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            spacing: 16

            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "qr_code_scanner"
                size: 96
                color: Theme.textSecondary
            }

            Label {
                objectName: "qr-scanner-instructions"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "当前环境不支持直接调用摄像头，请在下方粘贴从 Web 端或服务端复制的二维码文本或服务器地址："
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                Accessible.name: text
            }

            ScrollView {
                Layout.fillWidth: true
                // Grows with its text up to four lines, then scrolls.
                Layout.preferredHeight: Math.min(payloadField.implicitHeight,
                                                 fieldMetrics.lineSpacing * 4 + payloadField.topPadding
                                                 + payloadField.bottomPadding)

                TextArea {
                    id: payloadField
                    objectName: "qr-scanner-payload-field"
                    placeholderTextColor: Theme.placeholderText
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    selectByMouse: true
                    placeholderText: "{\"type\":\"velorune-mobile-login\", ...} 或 http://..."
                    Accessible.name: placeholderText
                }
            }

            FontMetrics {
                id: fieldMetrics
                font: payloadField.font
            }

            FilledButton {
                objectName: "qr-scanner-submit-button"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.controlHeight
                enabled: !pageModel.busy
                text: "解析并登录"
                icon.source: Theme.icon("login")
                Accessible.name: text
                onClicked: pageModel.handleScannedData(payloadField.text)
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 420
            spacing: 8

            AppBusyIndicator {
                objectName: "qr-scanner-progress"
                visible: pageModel.busy
                running: visible
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                Accessible.name: busyLabel.text
            }

            AppIcon {
                visible: !pageModel.busy && pageModel.errorText.length > 0
                name: "error"
                size: 20
                color: Theme.error
            }

            Label {
                id: busyLabel
                objectName: "qr-scanner-status"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: pageModel.busy ? "正在解析二维码并配置服务器连接…"
                    : pageModel.errorText.length > 0 ? pageModel.errorText
                    : "将摄像头对准 Web 端【移动端扫码登录】二维码或 TV 端登录码"
                color: !pageModel.busy && pageModel.errorText.length > 0 ? Theme.error : Theme.textSecondary
                font.pixelSize: Theme.bodyMedium
                Accessible.role: pageModel.errorText.length > 0 ? Accessible.AlertMessage : Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    LanAuthorizationDialog {
        id: lanDialog
    }

    ConfirmDialog {
        id: webDialog
        title: "允许设备登录？"
        cancelText: "取消"
        confirmText: "确认授权"
    }
}
