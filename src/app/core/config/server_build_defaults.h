#pragma once

// Build-time defaults of the server settings. A build sets its own values with
// compile definitions; these fallbacks point nowhere real: relay domains under
// the reserved ".invalid" domain, and no default server URL (so the loopback
// default applies).

#ifndef VELORUNE_RELAY_DOMAIN_PRIMARY
#define VELORUNE_RELAY_DOMAIN_PRIMARY "relay-primary.invalid"
#endif

#ifndef VELORUNE_RELAY_DOMAIN_SECONDARY
#define VELORUNE_RELAY_DOMAIN_SECONDARY "relay-secondary.invalid"
#endif

#ifndef VELORUNE_DEFAULT_SERVER_URL
#define VELORUNE_DEFAULT_SERVER_URL ""
#endif
