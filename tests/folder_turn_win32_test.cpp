// The folder's turn on Windows, with the system's own mutex semantics (run
// under Wine): a run that waits for the turn takes it as soon as the
// holder gives it back, though the holder's thread lives on. A mutex
// belongs to the thread that took it: closed without being released, it
// stays taken until that thread ends, and the waiter would wait for it.
// And a turn whose holder ended without giving it back (a run killed) is
// handed on: the next run takes it.
//
//   folder_turn_win32_test FOLDER   exit status 0 when the waiter took the
//                                   turn, 1 when it never did

#include <windows.h>

#include <cstdio>
#include <string>

#include "system.h"

namespace {

struct waiter {
    std::string folder;
    int tries = 0;
    bool taken = false;
    HANDLE waiting = nullptr;   // set once the first try found the turn held
};

// Takes the turn and ends, holding it, as a run killed in its turn.
DWORD WINAPI take_the_turn_and_end(void* argument)
{
    folder_lock turn;
    if (!real_file_system().lock_folder(*static_cast<std::string*>(argument), 0, turn).is_ok())
        return 1;
    turn.handle = -1;   // never given back
    return 0;
}

DWORD WINAPI wait_for_the_turn(void* argument)
{
    auto* mine = static_cast<waiter*>(argument);
    folder_lock turn;
    // Fifty slices of a tenth of a second: five seconds, far more than a
    // turn given back takes.
    for (; mine->tries < 50 && !mine->taken; ++mine->tries) {
        const sys_result result = real_file_system().lock_folder(mine->folder, 100, turn);
        mine->taken = result.is_ok();
        if (!mine->taken)
            SetEvent(mine->waiting);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: folder_turn_win32_test FOLDER\n");
        return 2;
    }
    waiter other{argv[1], 0, false, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    folder_lock held;
    if (!real_file_system().lock_folder(other.folder, 0, held).is_ok()) {
        std::fprintf(stderr, "the turn could not be taken at all\n");
        return 2;
    }
    // A handle of the mutex kept open throughout, as another run's that
    // waits for it: the mutex lives on when the holder's handle closes.
    HANDLE kept = nullptr;
    DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(held.handle), GetCurrentProcess(), &kept,
                    SYNCHRONIZE, FALSE, 0);
    const HANDLE thread = CreateThread(nullptr, 0, wait_for_the_turn, &other, 0, nullptr);
    WaitForSingleObject(other.waiting, INFINITE);   // the other thread waits for the turn now
    held = folder_lock();                          // given back; this thread lives on
    WaitForSingleObject(thread, INFINITE);
    std::printf("%s after %d tries\n", other.taken ? "taken" : "never taken", other.tries);
    CloseHandle(kept);
    if (!other.taken)
        return 1;

    // The holder's thread ends in its turn; its mutex, kept open here, is
    // abandoned, and the next to wait takes it.
    std::string folder = argv[1];
    const HANDLE ended = CreateThread(nullptr, 0, take_the_turn_and_end, &folder, 0, nullptr);
    WaitForSingleObject(ended, INFINITE);
    folder_lock after;
    const bool handed_on = real_file_system().lock_folder(folder, 1000, after).is_ok();
    std::printf("%s\n", handed_on ? "an abandoned turn is taken" : "an abandoned turn is never taken");
    return handed_on ? 0 : 1;
}
