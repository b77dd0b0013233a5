// The FIPS mode of the crypto library (OpenSSL 3): the FIPS provider with the default properties
// "fips=yes".
//
// cryptofuncs::setfipsmode changes the mode only when it differs from the last one asked for. A
// library that refuses the change ends the process with exit code 1 after reporting it on standard
// error, the user-message channel and the debug log: a process that asked for FIPS never goes on
// without it. After a change the algorithms fetched before it (SHA-1) are fetched again. The one
// caller switches once per process, before the socket library starts; any thread may call.
#pragma once

namespace cryptofuncs {
void setfipsmode(bool on, const char* caller, bool verbose);
// The mode last asked for.
bool fipsmode();
}  // namespace cryptofuncs

void fipslibinit(bool verbose);
void fipslibfinal(bool verbose);
