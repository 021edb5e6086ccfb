// Room on the disk: whether tvq.txt will fit, asked before a line is
// made, and what the real file system tells of it. disk_room.cpp weighs
// the room; disk_room_posix.cpp and disk_room_win32.cpp look.
#pragma once

#include <optional>
#include <string>

#include "numbers.h"
#include "output_file.h"
#include "system.h"

// True when `bytes` fit where tvq.txt goes, with an allowance for the file
// system's own records, counting what removing the earlier tvq.txt frees:
// nothing while another name or another program keeps it. Also true for a
// FIFO or a device, or where the system does not say. Otherwise the state
// says why not.
bool check_room(output_file& output, wide_count bytes);

// The system's own looks behind file_system's room_on_disk and
// blocks_given_back, which say what each tells.
std::optional<disk_room> room_on_disk(const std::string& folder);
blocks_back blocks_given_back(const std::string& path, const file_facts& seen, bool emptied);
