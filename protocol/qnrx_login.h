// The answer of the scanning server's check of a login to its resident monitor that stands for an
// accepted administrator: beside serving the connection, the monitor lets it stop, pause, resume
// and configure providers. 0 is an accepted login of any other account.
#pragma once
#include "platform/win/types.h"

inline constexpr u32 kQnrxLoginAdministrator = 1;
