pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorune

// The signed-in account and the server's addresses: saved accounts, sign-in
// to another account, the addresses, the NAS connection, QR sign-in
// confirmation, the libraries, hidden tracks, the administrator's password
// and sign-out. Signed out, it shows nothing. Chinese only.
PageFrame {
    id: root

    property var route: ({})

    objectName: "account-settings-page"
    title: "账户"
    fallbackLocation: "/settings"
    header.visible: pageModel.signedIn

    AccountSettingsPageModel {
        id: pageModel
    }

    Connections {
        target: pageModel

        function onMessageRequested(text, milliseconds) {
            messages.show(text, milliseconds)
        }
    }

    Flickable {
        id: flick
        objectName: "account-settings-list"
        anchors.fill: parent
        visible: pageModel.signedIn
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 32, 720)
            x: (flick.width - width) / 2
            y: 16
            spacing: 12

            SettingsCard {
                objectName: "account-card"
                Layout.fillWidth: true

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16

                    Rectangle {
                        width: 48
                        height: 48
                        radius: 24
                        color: Theme.primaryContainer
                        Accessible.ignored: true

                        AppIcon {
                            anchors.centerIn: parent
                            name: "person"
                            size: 28
                            color: Theme.textOnPrimaryContainer
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            objectName: "account-username"
                            Layout.fillWidth: true
                            text: pageModel.username
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.DemiBold
                            Accessible.name: text
                        }

                        Label {
                            objectName: "account-role-status"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: pageModel.roleAndStatus
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.name: text
                        }
                    }
                }
            }

            SettingsCard {
                objectName: "saved-accounts-section"
                Layout.fillWidth: true

                SettingsSectionTitle { text: "已保存的账户" }

                ProgressBar {
                    objectName: "saved-accounts-loading"
                    Layout.fillWidth: true
                    visible: pageModel.savedLoading
                    indeterminate: true
                    Accessible.name: "加载中..."
                }

                Label {
                    objectName: "saved-accounts-error"
                    Layout.fillWidth: true
                    visible: pageModel.savedError.length > 0
                    text: "无法读取已保存账户：" + pageModel.savedError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.error
                    Accessible.name: text
                }

                Label {
                    objectName: "saved-accounts-empty"
                    Layout.fillWidth: true
                    visible: !pageModel.savedLoading && pageModel.savedError.length === 0
                             && pageModel.savedAccounts.count === 0
                    text: "暂无其他已保存账户"
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    Accessible.name: text
                }

                Repeater {
                    model: pageModel.savedAccounts

                    delegate: ColumnLayout {
                        id: line

                        required property int index
                        required property bool header
                        required property string title
                        required property string subtitle
                        required property bool current

                        Layout.fillWidth: true
                        spacing: 0

                        RowLayout {
                            objectName: "saved-account-server-" + line.index
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            visible: line.header
                            spacing: 8

                            AppIcon {
                                name: "dns"
                                size: 18
                                color: Theme.textSecondary
                            }

                            Label {
                                objectName: "saved-account-server-title"
                                Layout.fillWidth: true
                                text: line.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.textSecondary
                                font.pixelSize: Theme.bodyMedium
                                Accessible.name: text
                            }

                            Label {
                                objectName: "saved-account-server-current"
                                visible: line.current
                                text: "当前"
                                textFormat: Text.PlainText
                                color: Theme.primary
                                font.pixelSize: Theme.labelMedium
                                font.weight: Font.DemiBold
                                Accessible.name: text
                            }
                        }

                        ItemDelegate {
                            id: accountRow
                            objectName: "saved-account-" + line.index
                            Layout.fillWidth: true
                            visible: !line.header
                            enabled: !line.current
                            text: line.title
                            Accessible.name: line.title
                            Accessible.description: line.subtitle
                            Accessible.checkable: true
                            Accessible.checked: line.current
                            onClicked: pageModel.switchAccount(line.index)

                            contentItem: RowLayout {
                                spacing: 12

                                AppIcon {
                                    name: line.current ? "radio_button_checked" : "radio_button_unchecked"
                                    size: 22
                                    color: line.current ? Theme.primary : Theme.textSecondary
                                }

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0

                                    Label {
                                        Layout.fillWidth: true
                                        text: line.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text
                                        font.pixelSize: Theme.bodyLarge
                                        Accessible.ignored: true
                                    }

                                    Label {
                                        Layout.fillWidth: true
                                        text: line.subtitle
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.textSecondary
                                        font.pixelSize: Theme.bodyMedium
                                        Accessible.ignored: true
                                    }
                                }

                                Item {
                                    Layout.preferredWidth: line.current ? 0 : 40
                                    Layout.preferredHeight: 40

                                    ToolButton {
                                        objectName: "saved-account-delete"
                                        anchors.centerIn: parent
                                        visible: !line.current
                                        icon.source: Theme.icon("delete_outline")
                                        icon.color: Theme.textSecondary
                                        ToolTip.text: "删除已保存账户"
                                        ToolTip.visible: hovered
                                        ToolTip.delay: Theme.toolTipDelay
                                        Accessible.name: ToolTip.text
                                        onClicked: removeDialog.askFor(line.index)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            FilledButton {
                objectName: "account-login-other"
                Layout.fillWidth: true
                text: "登录其他账户"
                icon.source: Theme.icon("person_add")
                onClicked: pageModel.loginOtherAccount()
            }

            SettingsCard {
                objectName: "server-section"
                Layout.fillWidth: true
                rowSpacing: 0

                SettingsSectionTitle { text: "服务器与账户" }

                SettingsLinkRow {
                    objectName: "account-internal-address"
                    iconName: "lan"
                    trailingIcon: "edit"
                    text: "内网访问地址"
                    subtitle: pageModel.internalAddress
                    onClicked: addressDialog.openIfLoaded()
                }

                SettingsLinkRow {
                    objectName: "account-fnos-address"
                    visible: pageModel.showFnosRow
                    iconName: "cloud"
                    trailingIcon: "edit"
                    text: "FNID连接 - " + pageModel.fnosId
                    onClicked: addressDialog.openIfLoaded()
                }

                SettingsLinkRow {
                    objectName: "account-external-address"
                    visible: pageModel.showExternalRow
                    iconName: "public"
                    trailingIcon: "edit"
                    text: "外网访问地址"
                    subtitle: pageModel.externalAddress
                    onClicked: addressDialog.openIfLoaded()
                }

                // A line to read, not a row to press: a row (ItemDelegate)
                // reads as a list item whatever role it is given.
                RowLayout {
                    objectName: "account-current-user"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "当前服务器账户 " + pageModel.username

                    AppIcon {
                        name: "account_circle"
                        size: 24
                        color: Theme.primary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            Layout.fillWidth: true
                            text: "当前服务器账户"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.text
                            font.pixelSize: Theme.bodyLarge
                            Accessible.ignored: true
                        }

                        Label {
                            Layout.fillWidth: true
                            text: pageModel.username
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.textSecondary
                            font.pixelSize: Theme.bodyMedium
                            Accessible.ignored: true
                        }
                    }
                }

                RowLayout {
                    objectName: "account-connection-type"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    visible: pageModel.showConnectionType
                    spacing: 16

                    AppIcon {
                        name: pageModel.connectionIcon
                        size: 24
                        color: Theme.primary
                    }

                    Label {
                        Layout.fillWidth: true
                        text: "连接类型"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.bodyLarge
                        Accessible.name: text
                    }

                    Rectangle {
                        radius: 10
                        color: Theme.secondaryContainer
                        implicitWidth: badge.implicitWidth + 16
                        implicitHeight: badge.implicitHeight + 6

                        Label {
                            id: badge
                            objectName: "account-connection-label"
                            anchors.centerIn: parent
                            text: pageModel.connectionLabel
                            textFormat: Text.PlainText
                            color: Theme.textOnSecondaryContainer
                            font.pixelSize: Theme.labelMedium
                            Accessible.name: text
                        }
                    }

                    ToolButton {
                        objectName: "account-connection-refresh"
                        enabled: !pageModel.refreshingConnection
                        icon.source: Theme.icon("refresh")
                        icon.color: Theme.primary
                        ToolTip.text: "测试并刷新最佳连接"
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        Accessible.name: ToolTip.text
                        onClicked: pageModel.refreshConnection()
                    }
                }
            }

            SettingsCard {
                objectName: "login-authorization-section"
                Layout.fillWidth: true
                rowSpacing: 0

                SettingsSectionTitle { text: "登录授权" }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    SettingsLinkRow {
                        objectName: "account-qr-confirm"
                        Layout.fillWidth: true
                        iconName: "qr_code_scanner"
                        text: "扫描并确认登录"
                        onClicked: App.pushPage("QRLoginConfirmationPage")
                    }

                    SettingHelpButton {
                        title: "扫描并确认登录"
                        helpText: "扫描其他设备显示的 Velorune 二维码并授权。"
                    }
                }
            }

            SettingsCard {
                objectName: "music-libraries-section"
                Layout.fillWidth: true
                visible: pageModel.musicLibraries.length > 0

                SettingsSectionTitle { text: "可访问的音乐库" }

                Repeater {
                    model: pageModel.musicLibraries

                    delegate: RowLayout {
                        required property string modelData

                        Layout.fillWidth: true
                        Layout.margins: 8
                        spacing: 12

                        AppIcon {
                            name: "library_music"
                            size: 22
                            color: Theme.primary
                        }

                        Label {
                            Layout.fillWidth: true
                            text: parent.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            Accessible.name: text
                        }
                    }
                }
            }

            SettingsCard {
                objectName: "audiobook-libraries-section"
                Layout.fillWidth: true
                visible: pageModel.audiobookLibraries.length > 0

                SettingsSectionTitle { text: "可访问的有声书库" }

                Repeater {
                    model: pageModel.audiobookLibraries

                    delegate: RowLayout {
                        required property string modelData

                        Layout.fillWidth: true
                        Layout.margins: 8
                        spacing: 12

                        AppIcon {
                            name: "menu_book"
                            size: 22
                            color: Theme.primary
                        }

                        Label {
                            Layout.fillWidth: true
                            text: parent.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.text
                            Accessible.name: text
                        }
                    }
                }
            }

            SettingsCard {
                objectName: "hidden-tracks-section"
                Layout.fillWidth: true
                rowSpacing: 0

                SettingsSectionTitle { text: "已隐藏的歌曲" }

                SettingsLinkRow {
                    objectName: "account-hidden-tracks"
                    iconName: "visibility_off"
                    text: "已隐藏歌曲"
                    subtitle: pageModel.hiddenTracksLine
                    onClicked: pageModel.openHiddenTracks()
                }
            }

            FilledButton {
                objectName: "account-change-password"
                Layout.fillWidth: true
                visible: pageModel.canChangePassword
                text: "修改密码"
                icon.source: Theme.icon("password")
                onClicked: passwordDialog.openEmpty()
            }

            FilledButton {
                objectName: "account-logout"
                Layout.fillWidth: true
                text: "退出登录"
                icon.source: Theme.icon("logout")
                onClicked: pageModel.logout()
            }
        }
    }

    ConfirmDialog {
        id: removeDialog

        // The account asked about, taken when the question opens: the rows
        // may change before the answer.
        function askFor(row) {
            const identity = pageModel.accountIdentity(row)
            if (identity.length !== 2)
                return
            const baseUrl = identity[0]
            const username = identity[1]
            removeDialog.ask({
                title: "删除已保存账户？",
                message: pageModel.removalText(baseUrl, username),
                confirmText: "删除",
                cancelText: "取消",
                destructive: true
            }, accepted => {
                if (accepted)
                    pageModel.removeAccount(baseUrl, username)
            })
        }
    }

    readonly property ColumnLayout addressContent: ColumnLayout {
        spacing: 12

        Label {
            text: "内网访问地址"
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            Accessible.ignored: true
        }

        TextField {
            id: internalField
            objectName: "address-dialog-internal"
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            placeholderText: pageModel.internalHint
            selectByMouse: true
            Accessible.name: "内网访问地址"
        }

        Label {
            text: pageModel.dialogExternalLabel
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            Accessible.ignored: true
        }

        TextField {
            id: externalField
            objectName: "address-dialog-external"
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            selectByMouse: true
            Accessible.name: pageModel.dialogExternalLabel
        }
    }

    readonly property ColumnLayout passwordContent: ColumnLayout {
        spacing: 8
        // Qt blanks a password field's name on the bridge: the group
        // around it carries the label.
        Accessible.role: Accessible.Grouping
        Accessible.name: "新密码"

        Label {
            text: "新密码"
            color: Theme.textSecondary
            font.pixelSize: Theme.labelMedium
            Accessible.ignored: true
        }

        TextField {
            id: passwordField
            objectName: "password-dialog-field"
            placeholderTextColor: Theme.placeholderText
            Layout.fillWidth: true
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            Accessible.name: "新密码"
        }
    }

    AppDialog {
        id: addressDialog
        objectName: "address-dialog"
        title: "编辑服务器地址"
        width: Math.min(460, root.width - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function openIfLoaded() {
            if (!pageModel.configLoaded)
                return
            internalField.text = pageModel.dialogInternal
            externalField.text = pageModel.dialogExternal
            addressDialog.open()
            internalField.forceActiveFocus()
        }

        contentItem: root.addressContent

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "address-dialog-cancel"
                text: "取消"
                flat: true
                Accessible.name: text
                onClicked: addressDialog.close()
            }
            Button {
                objectName: "address-dialog-save"
                text: "保存"
                flat: true
                Accessible.name: text
                onClicked: {
                    const internal = internalField.text
                    const external = externalField.text
                    addressDialog.close()
                    pageModel.saveAddresses(internal, external)
                }
            }
        }
    }

    AppDialog {
        id: passwordDialog
        objectName: "password-dialog"
        title: "修改密码"
        width: Math.min(420, root.width - 48)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        function openEmpty() {
            passwordField.text = ""
            passwordDialog.open()
            passwordField.forceActiveFocus()
        }

        contentItem: root.passwordContent

        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "password-dialog-cancel"
                text: "取消"
                flat: true
                Accessible.name: text
                onClicked: passwordDialog.close()
            }
            Button {
                objectName: "password-dialog-save"
                text: "保存"
                flat: true
                Accessible.name: text
                onClicked: {
                    const password = passwordField.text
                    passwordField.text = ""
                    passwordDialog.close()
                    pageModel.changePassword(password)
                }
            }
        }
    }

    MessageBar {
        id: messages
        objectName: "account-messages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
