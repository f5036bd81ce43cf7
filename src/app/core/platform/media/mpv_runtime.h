#pragma once

// libmpv is opened on first use, not linked: it brings the whole of FFmpeg
// and the audio servers' libraries with it, which a start of the program
// need not load or keep resident. The mpv_* functions of <mpv/client.h> are
// defined here and forward to the library once it is open.

#include <QString>

namespace velorune {

// Opens libmpv (once; later calls return the first outcome). Empty on
// success, else why it could not be opened.
QString loadMpvRuntime();

} // namespace velorune
