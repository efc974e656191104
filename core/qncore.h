// QnCore's whole C interface. Programs and modules include this one header.
#pragma once
#include "core/checksums.h"
#include "core/threads.h"
#include "core/binlog.h"
#include "core/initlog.h"
#include "core/duplicate_string.h"
#include "core/bintype.h"
#include "core/qdf.h"
#include "core/version_info.h"
#include "core/ini.h"
#include "core/temp_files.h"
