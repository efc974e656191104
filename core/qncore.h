// QnCore's whole C interface. Programs and modules include this one header.
#pragma once
#include "core/checksums.h"
