// Every program reads secure session tickets through the server layer's reader.
#include "server/secureticket.h"

namespace {

const bool installed = (securesessionticket::install(), true);

}  // namespace
