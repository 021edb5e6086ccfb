// Room on the disk: whether tvq.txt will fit, asked before a line is
// made. The file system's looks behind it are file_system's room_on_disk
// and blocks_given_back (disk_room_linux.cpp, disk_room_win32.cpp).
#pragma once

#include "numbers.h"
#include "output_file.h"
#include "system.h"

// True when `bytes` fit where tvq.txt goes, with an allowance for the file
// system's own records, counting what removing the earlier tvq.txt frees:
// nothing while another name or another program keeps it. Also true for a
// FIFO or a device, or where the system does not say. Otherwise the state
// says why not.
bool check_room(output_file& output, wide_count bytes);
