// The clock the peer waits on: the clock all peers share (peers/common/shared_clock.h).
#pragma once

#include "shared_clock.h"

namespace serverpeer {

using peerkit::clock;
using peerkit::default_clock;
using peerkit::manual_clock;
using peerkit::real_clock;

}  // namespace serverpeer
