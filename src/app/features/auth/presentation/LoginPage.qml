pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// Sign-in (or registration of the first administrator) on one card: the
// server's LAN and public addresses, the account, and the ways to fill them
// in from the LAN or another device.
Rectangle {
    id: root

    property var route: ({})

    objectName: "login-page"
    color: Theme.scaffold

    LoginPageModel {
        id: model
        onDiscoveredServersReady: root.discoverySheet().open()
        onQrDialogRequested: (qrText, confirmCode) => {
            const dialog = root.qrDialog()
            dialog.unavailableReason = ""
            dialog.qrText = qrText
            dialog.confirmCode = confirmCode
            dialog.open()
        }
        onQrDialogUnavailable: reason => {
            const dialog = root.qrDialog()
            dialog.qrText = ""
            dialog.confirmCode = ""
            dialog.unavailableReason = reason
            dialog.open()
        }
        onQrDialogCloseRequested: root.madeQrDialog?.close()
    }

    // The popups are made on first open: made hidden at start, their texts
    // would still be laid out (and their fonts loaded) before the first frame.
    property BottomSheet madeDiscoverySheet: null
    property AppDialog madeQrDialog: null
    function discoverySheet(): BottomSheet {
        if (!madeDiscoverySheet)
            madeDiscoverySheet = discoverySheetComponent.createObject(root)
        return madeDiscoverySheet
    }
    function qrDialog(): AppDialog {
        if (!madeQrDialog)
            madeQrDialog = qrDialogComponent.createObject(root)
        return madeQrDialog
    }

    readonly property bool busy: model.submitting

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.implicitHeight + 64)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Rectangle {
            id: card
            objectName: "login-card"
            width: Math.min(460, scroller.width - 32)
            implicitHeight: form.implicitHeight + 64
            height: implicitHeight
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(32, (scroller.height - height) / 2)
            radius: 20
            color: Theme.card
            border.color: Theme.surfaceContainerHighest
            border.width: Theme.dark ? 0 : 1

            ColumnLayout {
                id: form
                anchors.fill: parent
                anchors.margins: 28
                spacing: 10

                Image {
                    objectName: "login-logo"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: 52
                    Layout.preferredWidth: 52
                    source: "qrc:/Velorune/assets/branding/velorune-logo.png"
                    sourceSize.width: 104
                    sourceSize.height: 104
                    fillMode: Image.PreserveAspectFit
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Velorune"
                }

                HeadingText {
                    objectName: "login-title"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: model.registration ? L10n.text["login.registrationTitle"]
                                             : L10n.text["login.title"]
                    color: Theme.text
                    font.pixelSize: Theme.titleLarge + 2
                    font.weight: Font.DemiBold
                }

                Label {
                    objectName: "login-subtitle"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 6
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: model.registration
                          ? L10n.text["login.registrationSubtitle"]
                          : L10n.text["login.subtitle"]
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodyMedium
                    Accessible.name: text
                }

                // Why the page opened: the server ended the session.
                Rectangle {
                    objectName: "login-session-ended"
                    visible: model.sessionEnded
                    Layout.fillWidth: true
                    implicitHeight: endedRow.implicitHeight + 20
                    radius: 10
                    color: Theme.secondaryContainer
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: endedText.text

                    RowLayout {
                        id: endedRow
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 8
                        AppIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "info"
                            size: 18
                            color: Theme.textOnSecondaryContainer
                        }
                        Label {
                            id: endedText
                            objectName: "login-session-ended-text"
                            Layout.fillWidth: true
                            text: L10n.text["login.sessionEnded"]
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.textOnSecondaryContainer
                            font.pixelSize: Theme.bodyMedium
                            Accessible.ignored: true
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FormField {
                        id: lanField
                        Layout.fillWidth: true
                        key: "auth-server-field"
                        label: L10n.text["login.lanAddress"]
                        hint: "192.168.1.100:8080"
                        iconName: "home"
                        text: model.lanAddress
                        error: model.lanAddressError
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                        onEdited: value => model.lanAddress = value
                    }
                    HttpsBox {
                        objectName: "auth-server-https"
                        checked: model.lanHttps
                        onToggled: model.lanHttps = checked
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FormField {
                        id: publicField
                        Layout.fillWidth: true
                        key: "auth-external-server-field"
                        label: L10n.text["login.publicAddress"]
                        hint: "xxx." + model.relayDomain + "/app/velorune"
                        iconName: "language"
                        text: model.publicAddress
                        error: model.publicAddressError
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                        onEdited: value => model.publicAddress = value
                    }
                    HttpsBox {
                        objectName: "auth-external-server-https"
                        checked: model.publicHttps
                        onToggled: model.publicHttps = checked
                    }
                }

                TextButton {
                    id: discoverButton
                    objectName: "auth-discover-lan-button"
                    Layout.alignment: Qt.AlignRight
                    enabled: !root.busy && !model.discovering
                    busy: model.discovering
                    text: model.discovering ? "正在发现局域网服务器…" : "发现局域网服务器"
                    icon.source: model.discovering ? "" : Theme.icon("explore")
                    leftPadding: model.discovering ? 30 : padding
                    onClicked: model.discoverLanServers()
                }

                FormField {
                    id: usernameField
                    Layout.fillWidth: true
                    key: "auth-username-field"
                    label: L10n.text["login.username"]
                    iconName: "person"
                    text: model.username
                    error: model.usernameError
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: value => model.username = value
                    onAccepted: passwordField.focusInput()
                }

                FormField {
                    id: passwordField
                    Layout.fillWidth: true
                    key: "auth-password-field"
                    label: L10n.text["login.password"]
                    secret: true
                    iconName: "lock_outline"
                    text: model.password
                    error: model.passwordError
                    echoMode: model.passwordShown ? TextInput.Normal : TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    trailingIcon: model.passwordShown ? "visibility_off" : "visibility"
                    trailingTip: model.passwordShown ? L10n.text["login.hidePassword"]
                                                     : L10n.text["login.showPassword"]
                    trailingKey: "auth-password-visibility"
                    onEdited: value => model.password = value
                    onTrailingClicked: model.passwordShown = !model.passwordShown
                    onAccepted: model.submit()
                }

                Rectangle {
                    objectName: "auth-error-box"
                    visible: model.errorText.length > 0
                    Layout.fillWidth: true
                    implicitHeight: errorRow.implicitHeight + 20
                    radius: 10
                    color: Theme.errorContainer
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: model.errorText

                    RowLayout {
                        id: errorRow
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 8
                        AppIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "error"
                            size: 18
                            color: Theme.textOnErrorContainer
                        }
                        Label {
                            objectName: "auth-error-text"
                            Layout.fillWidth: true
                            text: model.errorText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.textOnErrorContainer
                            font.pixelSize: Theme.bodyMedium
                        }
                    }
                }

                FilledButton {
                    id: submitButton
                    objectName: "auth-submit-button"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.preferredHeight: Theme.controlHeight + 4
                    enabled: !root.busy
                    busy: root.busy
                    text: root.busy ? L10n.text["login.connecting"]
                                    : model.registration ? L10n.text["login.registerAdmin"]
                                                         : L10n.text["login.logIn"]
                    icon.source: root.busy ? "" : Theme.icon(model.registration ? "admin_panel_settings" : "login")
                    onClicked: model.submit()
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    TextButton {
                        objectName: "auth-qr-login-button"
                        Layout.fillWidth: true
                        enabled: !root.busy
                        text: "二维码登录"
                        icon.source: Theme.icon("qr_code")
                        onClicked: model.showQrLogin()
                    }
                    TextButton {
                        objectName: "auth-qr-scanner-button"
                        Layout.fillWidth: true
                        enabled: !root.busy
                        text: "扫描其他设备二维码"
                        icon.source: Theme.icon("qr_code_scanner")
                        onClicked: App.pushPage("QRLoginScannerPage", {}, result => model.applyScannedAddress(result))
                    }
                }

                Label {
                    objectName: "login-footer"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: L10n.text["login.verifyNote"]
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }
        }
    }

    Component {
        id: discoverySheetComponent

        BottomSheet {
            id: discoverySheet
            objectName: "lan-discovery-sheet"
            title: "选择局域网服务器"
            // Read here: inside the Repeater, "model" is its own property.
            readonly property var servers: model.discoveredServers

            Repeater {
                model: discoverySheet.servers
                delegate: ItemDelegate {
                    id: serverRow
                    required property string serverUrl
                    required property string serverName
                    required property int index
                    objectName: "lan-discovery-server-" + index
                    width: parent ? parent.width : 0
                    Accessible.name: serverUrl
                    onClicked: {
                        model.chooseDiscoveredServer(serverUrl)
                        discoverySheet.close()
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        AppIcon {
                            name: "dns"
                            size: 22
                            color: Theme.primary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: serverRow.serverUrl
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.text
                                font.pixelSize: Theme.bodyLarge
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: serverRow.serverName.length > 0
                                text: serverRow.serverName
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.textSecondary
                                font.pixelSize: Theme.bodyMedium
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: qrDialogComponent

        AppDialog {
            id: qrDialog
            objectName: "qr-login-dialog"
            property string qrText: ""
            property string confirmCode: ""
            // Set when no code can be offered, saying why.
            property string unavailableReason: ""
            readonly property bool available: unavailableReason.length === 0

            width: Math.min(360, root.width - 32)
            title: "扫码授权登录"
            closePolicy: Popup.CloseOnEscape
            onClosed: model.qrDialogClosed()

            contentItem: ColumnLayout {
                spacing: 12

                Label {
                    objectName: "qr-login-unavailable"
                    visible: !qrDialog.available
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qrDialog.unavailableReason
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.bodyMedium
                    Accessible.name: text
                }

                Rectangle {
                    visible: qrDialog.available
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 236
                    Layout.preferredHeight: 236
                    radius: 12
                    color: "#FFFFFF"
                    QrCodeView {
                        objectName: "qr-login-code"
                        anchors.centerIn: parent
                        width: 220
                        height: 220
                        text: qrDialog.qrText
                        Accessible.name: "扫码授权登录"
                    }
                }

                Label {
                    objectName: "qr-login-confirm-code"
                    visible: qrDialog.available
                    Layout.alignment: Qt.AlignHCenter
                    text: "确认码：" + qrDialog.confirmCode
                    font.bold: true
                    font.pixelSize: Theme.titleMedium
                    color: Theme.text
                    Accessible.name: text
                }
                Label {
                    visible: qrDialog.available
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "请使用已登录的 Velorune 设备扫描此二维码。"
                    color: Theme.text
                    font.pixelSize: Theme.bodyMedium
                    Accessible.name: text
                }
                Label {
                    visible: qrDialog.available
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "二维码 120 秒后失效。"
                    color: Theme.textSecondary
                    font.pixelSize: Theme.labelMedium
                    Accessible.name: text
                }
            }

            footer: DialogButtonBox {
                // The dialog's own rounded background shows through.
                background: Item {}
                TextButton {
                    objectName: "qr-login-close"
                    text: "关闭"
                    onClicked: qrDialog.close()
                }
            }
        }
    }

    component HttpsBox: CheckBox {
        text: "HTTPS"
        enabled: !root.busy
        Accessible.name: text
    }

    // A labelled text field with a leading icon, an optional trailing icon
    // button and its check message underneath.
    component FormField: ColumnLayout {
        id: formField
        property string key: ""
        property string label: ""
        property string hint: ""
        property string iconName: ""
        property string text: ""
        property string error: ""
        property int echoMode: TextInput.Normal
        property int inputMethodHints: Qt.ImhNone
        property string trailingIcon: ""
        property string trailingTip: ""
        property string trailingKey: ""
        // A password: Qt does not pass a password field's own name on to a
        // screen reader, so the field sits in a group that carries its label.
        property bool secret: false

        signal edited(string value)
        signal accepted()
        signal trailingClicked()

        function focusInput() { input.forceActiveFocus() }

        spacing: 4
        Accessible.ignored: !secret
        Accessible.role: Accessible.Grouping
        Accessible.name: label
        Accessible.description: error

        Label {
            text: formField.label
            color: formField.error.length > 0 ? Theme.error : Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            font.weight: Font.Medium
            Accessible.ignored: true
        }

        TextField {
            id: input
            objectName: formField.key
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            enabled: !root.busy
            text: formField.text
            placeholderText: formField.hint
            echoMode: formField.echoMode
            inputMethodHints: formField.inputMethodHints
            selectByMouse: true
            leftPadding: 40
            rightPadding: formField.trailingIcon.length > 0 ? 44 : 12
            font.pixelSize: Theme.bodyLarge
            Accessible.name: formField.label
            Accessible.description: formField.error
            onTextEdited: formField.edited(text)
            onAccepted: formField.accepted()

            AppIcon {
                anchors.left: parent.left
                anchors.leftMargin: 10
                // Level with the text, which sits below the field's middle.
                y: input.topPadding + (input.height - input.topPadding - input.bottomPadding - height) / 2
                name: formField.iconName
                size: 20
                color: input.activeFocus ? Theme.primary : Theme.textSecondary
            }

            ToolButton {
                objectName: formField.trailingKey
                visible: formField.trailingIcon.length > 0
                enabled: !root.busy
                anchors.right: parent.right
                y: input.topPadding + (input.height - input.topPadding - input.bottomPadding - height) / 2
                icon.source: formField.trailingIcon.length > 0 ? Theme.icon(formField.trailingIcon) : ""
                icon.color: Theme.textSecondary
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: formField.trailingTip
                Accessible.name: formField.trailingTip
                onClicked: formField.trailingClicked()
            }
        }

        Label {
            objectName: formField.key + "-error"
            visible: formField.error.length > 0
            Layout.fillWidth: true
            text: formField.error
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.labelMedium
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
