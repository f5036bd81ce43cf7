import QtQuick
import QtQuick.Controls
import Velorune

// "确认授权新设备登录": the device that asks to be signed in, the code both
// devices show, where the session would go, and the server and account it
// would get.
ConfirmDialog {
    id: root

    property string deviceName: ""
    property string confirmCode: ""
    property string callbackHost: ""
    property string serverBaseUrl: ""
    property string username: ""

    title: "确认授权新设备登录"
    cancelText: "取消"
    confirmText: "确认授权"

    // Shows the request and calls back once with the answer.
    function askFor(deviceName, confirmCode, callbackHost, serverBaseUrl, username, callback) {
        root.deviceName = deviceName
        root.confirmCode = confirmCode
        root.callbackHost = callbackHost
        root.serverBaseUrl = serverBaseUrl
        root.username = username
        root.ask({}, callback)
    }

    extraContent: [
        Label {
            objectName: "lan-authorization-device"
            width: parent ? parent.width : 0
            text: "设备名：" + root.deviceName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        },
        Row {
            spacing: 0

            Label {
                text: "确认码："
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                Accessible.name: text
            }
            Label {
                objectName: "lan-authorization-code"
                text: root.confirmCode
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.bodyMedium
                font.bold: true
                Accessible.name: "确认码：" + text
            }
        },
        Label {
            objectName: "lan-authorization-callback"
            width: parent ? parent.width : 0
            text: "回调地址：" + root.callbackHost
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        },
        Label {
            objectName: "lan-authorization-server"
            width: parent ? parent.width : 0
            text: "目标服务：" + root.serverBaseUrl
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        },
        Label {
            objectName: "lan-authorization-account"
            width: parent ? parent.width : 0
            text: "授权账户：" + root.username
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.bodyMedium
            Accessible.name: text
        }
    ]
}
