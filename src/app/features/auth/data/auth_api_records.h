#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace velorune {

// The answers of the server's authentication endpoints. Each reader takes the
// decoded body and throws ApiError (no status) with the server-facing text the
// sign-in screens show when the body does not have the expected form.

// One library the server grants a user; `permission` and `kind` may be empty.
struct AuthLibraryIdentity {
    QString id;
    QString name;
    QString permission;
    QString kind;

    bool operator==(const AuthLibraryIdentity&) const = default;

    // None unless the element is an object whose trimmed "id" and "name" are
    // not empty. Numbers and other values are taken in their text form.
    static std::optional<AuthLibraryIdentity> fromJson(const QJsonValue& json);
};

// Who a token belongs to. `role` and `status` may be empty.
struct AuthIdentity {
    QString id;
    QString username;
    QString role;
    QString status;
    QList<AuthLibraryIdentity> libraries;
    bool transcodingAvailable = true;

    bool operator==(const AuthIdentity&) const = default;

    // Reads the object itself, or its "user" member when that is an object.
    // Throws ApiError when it is not an object ("服务器返回了无效的账户信息") or when
    // the id ("id", else "user_id"; text only) or the user name is missing
    // ("服务器返回的账户缺少 ID 或用户名").
    static AuthIdentity fromJson(const QJsonValue& json);
};

// The server's set-up state, as seen with or without a session.
struct AuthStatus {
    bool initialized = false;
    bool authenticated = false;
    std::optional<QString> username;

    bool operator==(const AuthStatus&) const = default;

    // "initialized" (or an alias) must be a boolean, else ApiError
    // "服务器返回了无效的初始化状态".
    static AuthStatus fromJson(const QJsonValue& json);
};

// A successful password sign-in.
struct AuthResult {
    QString token;
    QString username;
    std::optional<AuthIdentity> identity;

    bool operator==(const AuthResult&) const = default;

    // `submittedUsername` stands in when the answer names no user. Throws
    // ApiError "服务器返回了无效的登录会话" for a body that is not an object and
    // "服务器未返回登录令牌" when it holds no usable token. An identity that
    // does not read leaves `identity` empty.
    static AuthResult fromJson(const QJsonValue& json, const QString& submittedUsername);
};

// What a QR sign-in asks the signed-in user to confirm; both may be empty.
struct QRLoginConfirmation {
    QString serverName;
    QString serverUrl;

    bool operator==(const QRLoginConfirmation&) const = default;

    // Throws ApiError "二维码登录请求无效" for a body that is not an object and
    // "二维码登录确认信息无效" when its target or identity is not an object.
    static QRLoginConfirmation fromJson(const QJsonValue& json);
};

// The trimmed "token" of a media token answer; ApiError "媒体访问令牌无效"
// when it is missing or blank.
QString readMediaToken(const QJsonValue& json);

} // namespace velorune
