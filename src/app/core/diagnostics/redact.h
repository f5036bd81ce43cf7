#pragma once

#include <QString>

namespace velorune {

// The text with tokens, passwords and the like replaced by "<redacted>", as
// the log writes them (a failure text shown on screen can quote a stream
// address with its token).
QString redactSecrets(const QString& text);

} // namespace velorune
