// The locks two tvq runs in one folder share, as the real file_system
// takes them: turns at the name tvq.txt, and a tvq.txt written in place
// kept from a second run. run_locks_posix.cpp and run_locks_win32.cpp
// implement them; the system drops every one when its holder dies, so no
// lock outlives its run. The file_system's calls of the same names say
// what each does.
#pragma once

#include <string>

#include "system.h"

sys_result lock_folder(const std::string& folder, owned_file& lock);
sys_result lock_file(const owned_file& file);
bool written_in_place_elsewhere(const std::string& path);
