#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.hpp"

namespace zarn::desktop {

/// Copies the finished bytes of a download in `temporary` to `target` with the same atomic
/// replacement as the page's own saves. Any thread: the downloads run it on the pool, since a
/// large file takes a while to copy and sync, and the window must not freeze meanwhile.
///
/// `release_partial` runs once the bytes are mapped and before `target` is written: the
/// partial file can go then (the mapping keeps its bytes), so that nobody who looks at the
/// folder sees the finished file beside its partial one. A failed save has nothing to keep it
/// for either: its download has ended.
[[nodiscard]] Result<void> save_download(const std::string& temporary, const std::string& target,
                                         const std::function<void()>& release_partial);

/// Whether `target` is a pipe, device or socket: a save there writes into it in place, and may
/// wait as long as the other end takes to read (a pipe with no reader waits for one), so the
/// exit does not wait for it. Nothing is left beside such a target if the save is cut off.
[[nodiscard]] bool is_special_file(const std::string& target);

/// The saves under way on the pool. The exit waits for them: cut off, a save would leave its
/// temporary file beside the user's files, and a transfer that completed would be lost.
class SavesInFlight {
public:
    [[nodiscard]] static SavesInFlight& shared();

    void begin();
    void end();
    /// Returns once no save is under way. A counted save is a bounded local copy (one into a
    /// special file is not counted), so the wait is not bounded.
    void wait_for_all();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_count = 0;
};

/// Counts one save from its start on the main thread until the pool is done with it, also when
/// the task never runs to its end.
class SaveInFlight {
public:
    SaveInFlight() { SavesInFlight::shared().begin(); }
    ~SaveInFlight() { SavesInFlight::shared().end(); }
    SaveInFlight(const SaveInFlight&) = delete;
    SaveInFlight& operator=(const SaveInFlight&) = delete;
};

}  // namespace zarn::desktop
