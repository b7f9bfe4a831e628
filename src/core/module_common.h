#pragma once
// Everything a measurement module needs of the measurement core.

#include "board/board_recovery.h"
#include "board/config.h"
#include "core/create_class_super.h"
#include "core/io_thread_super.h"
#include "core/link_errors.h"
#include "core/result_table.h"
#include "core/serial_link.h"
#include "text/value_error.h"
