// The whole wire protocol of the suite's messages in one include.
#pragma once
#include "protocol/login_body.h"
#include "protocol/message.h"
#include "protocol/message_ids.h"
#include "protocol/peer_address.h"
#include "protocol/result_codes.h"
